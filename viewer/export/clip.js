// One clip, frame-exact: frame i shows the animation at i / fps, the scene stepped by exactly
// 1 / fps from frame to frame and drawn into an offscreen target, whatever the display does
// meanwhile. Every frame goes to the export service as drawn; a few travel at once while the
// next one is drawn, which roughly halves the cost of their transfer.
import { invoke, postExportFrame } from "../shell.js";

const MAX_IN_FLIGHT = 4;
// Frames in flight are copied on their way (the page, the shell, the service's queue): very
// large ones go fewer at a time.
const MAX_BYTES_IN_FLIGHT = 160 << 20;

// Steps `scene` through `frames` frames at `fps`, starting the animation again every
// `cycleFrames`; with `settle`, one cycle runs unseen first, so that physics starts from
// where the loop leaves it. `target` draws each frame and `backdrop` goes under it. Calls
// `guard()` before each frame and before the end (it throws to stop), and
// `progress(fraction)` as frames are taken. Resolves to the path the service wrote; on any failure the export is cancelled,
// leaving nothing, and the failure rejects.
export async function exportClip({ scene, target, backdrop, settings, name, guard, progress }) {
  const { format, quality, width, height, fps, frames, cycleFrames, settle } = settings;
  const alpha = !backdrop.opaque;
  const { id } = await invoke("export_start", { format, width, height, fps, alpha, name, quality });
  const step = 1 / fps;
  const pixels = new Uint8Array(width * height * 4);
  const inFlight = Math.max(1, Math.min(MAX_IN_FLIGHT, Math.floor(MAX_BYTES_IN_FLIGHT / pixels.length)));
  const flights = new Set();
  let failure;
  let taken = 0;
  try {
    await scene.restart();
    if (settle) {
      for (let i = 0; i < cycleFrames; i++) scene.update(step);
      await scene.restart();
    }
    for (let frame = 0; frame < frames; frame++) {
      if (frame === 0) scene.update(0);
      else if (frame % cycleFrames === 0) {
        await scene.restart();
        scene.update(0);
      } else scene.update(step);
      guard();
      target.draw(pixels);
      backdrop.compose(pixels);
      // The body is copied as the request starts, so the buffer is free for the next frame.
      const flight = postExportFrame(id, frame, pixels).then(
        () => progress(++taken / frames),
        (error) => (failure ??= error),
      );
      flights.add(flight);
      flight.finally(() => flights.delete(flight));
      while (flights.size >= inFlight && !failure) await Promise.race(flights);
      if (failure) throw failure;
    }
    await Promise.all(flights);
    if (failure) throw failure;
    // Cancel may have come while the last frames travelled.
    guard();
    return await invoke("export_finish", { id });
  } catch (error) {
    await Promise.all(flights);
    await invoke("export_cancel", { id }).catch(() => {});
    throw error;
  }
}
