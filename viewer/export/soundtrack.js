// A clip's sound track: its animation's sound laid at the start of each of the clip's cycles and
// cut at the cycle's end, silence between, as the window plays it on the animation's clock; in
// what the export service takes (src/export/exports.hpp): 48 kHz, 32-bit floats with their
// channels interleaved, in parts of at most 4 MiB.

const RATE = 48000;
const MAX_CHANNELS = 2;
const PART_BYTES = 4 << 20;

// `sound`: an AudioBuffer; the clip's `frames` at `fps`, a cycle every `cycleFrames`. Resolves
// to { channels, samples (Float32Array) }.
export async function soundTrack(sound, { frames, cycleFrames, fps }) {
  const channels = Math.min(MAX_CHANNELS, sound.numberOfChannels);
  const context = new OfflineAudioContext(channels, Math.round((frames / fps) * RATE), RATE);
  const cycle = cycleFrames / fps;
  for (let frame = 0; frame < frames; frame += cycleFrames) {
    const source = context.createBufferSource();
    source.buffer = sound;
    source.connect(context.destination);
    source.start(frame / fps, 0, Math.min(cycle, sound.duration));
  }
  const rendered = await context.startRendering();
  const samples = new Float32Array(rendered.length * channels);
  for (let channel = 0; channel < channels; channel++) {
    const data = rendered.getChannelData(channel);
    for (let i = 0; i < data.length; i++) samples[i * channels + channel] = data[i];
  }
  return { channels, samples };
}

// The track's samples in the parts the service takes, each a whole number of samples of every channel.
export function* trackParts({ channels, samples }) {
  const step = Math.floor(PART_BYTES / (4 * channels)) * channels;
  for (let at = 0; at < samples.length; at += step) yield samples.subarray(at, at + step);
}
