// One clip, frame-exact: frame i shows the animation at i / fps, the scene stepped by exactly
// 1 / fps from frame to frame and drawn into an offscreen target, whatever the display does
// meanwhile. Every frame goes to the export service as drawn. A few are read back while the next
// ones are drawn, and a few travel at once, each in the array it was read into.
import { invoke, mark, postExportFrame, postExportSound } from "../shell.js";
import { trackParts } from "./soundtrack.js";

const MAX_IN_FLIGHT = 4;
const MAX_READS_AHEAD = 2;
// Frames in flight are copied on their way (the shell, the service's queue): very large ones
// go fewer at a time.
const MAX_BYTES_IN_FLIGHT = 160 << 20;

// Steps `scene` through `frames` frames at `fps`, starting the animation again every
// `cycleFrames`, with the sound `track` (soundtrack.js; undefined for none), which goes first;
// with `settle`, frame 0 is the cycle's start as the loop brings it there (seek(0): physics
// settled over one unseen cycle), as the window shows it there, else the animation starts from
// the pose on show. `target` draws each frame, over its background or, with `alpha`, over
// nothing. Calls `guard()` before each frame and before the end (it throws to stop), and
// `progress(fraction)` as frames are taken. Resolves to the path the service wrote; on any
// failure the export is cancelled, leaving nothing, and the failure rejects. With the shell's
// timing on, the export's start and end are marks on the diagnostic log (the export benchmark
// reads them).
export async function exportClip({ scene, target, settings, name, guard, progress }) {
  mark(`export ${name} begun`);
  const { format, quality, width, height, fps, alpha, frames, cycleFrames, settle, track } = settings;
  const sound = track?.channels ?? 0;
  const { id } = await invoke("export_start", { format, width, height, fps, alpha, sound, name, quality });
  const step = 1 / fps;
  const inFlight = Math.max(1, Math.min(MAX_IN_FLIGHT, Math.floor(MAX_BYTES_IN_FLIGHT / (width * height * 4))));
  // Frames drawn whose pixels are on their way back, in order: { frame, pixels (a promise) }.
  const reading = [];
  const flights = new Set();
  let failure;
  let taken = 0;

  async function sendOldest() {
    const { frame, pixels } = reading.shift();
    const flight = postExportFrame(id, frame, await pixels).then(
      () => progress(++taken / frames),
      (error) => (failure ??= error),
    );
    flights.add(flight);
    flight.finally(() => flights.delete(flight));
    while (flights.size >= inFlight && !failure) await Promise.race(flights);
    if (failure) throw failure;
  }

  try {
    if (track) for (const part of trackParts(track)) await postExportSound(id, part);
    await scene.restart();
    if (settle) scene.seek(0);
    for (let frame = 0; frame < frames; frame++) {
      if (frame === 0) scene.update(0);
      else if (frame % cycleFrames === 0) {
        await scene.restart();
        scene.update(0);
      } else scene.update(step);
      guard();
      reading.push({ frame, pixels: target.capture() });
      if (reading.length > Math.min(MAX_READS_AHEAD, inFlight - 1)) await sendOldest();
    }
    while (reading.length > 0) await sendOldest();
    await Promise.all(flights);
    if (failure) throw failure;
    // Cancel may have come while the last frames travelled.
    guard();
    const path = await invoke("export_finish", { id });
    mark(`export ${name} written`);
    return path;
  } catch (error) {
    // The target is released once its reads are done.
    await Promise.allSettled(reading.map(({ pixels }) => pixels));
    await Promise.all(flights);
    await invoke("export_cancel", { id }).catch(() => {});
    throw error;
  }
}
