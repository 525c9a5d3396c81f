// A Live2D motion's sound, on the scene's clock: it lies on the motion's time line from its
// time 0, so that at time t of the motion the sound's second t is heard and its loudness there
// opens the mouth (lip-sync.js), in the window as in an export. What lies past the motion's
// end is not heard. Playing faster or slower, it is resampled (pitch and all) rather than
// muted: the voice stays with the mouth. Standing still (paused, ended, an export holding the
// clock), it is silent.
import { readLocalFile } from "../../local-files.js";
import { logError } from "../../shell.js";

// The sound heard and the clock may part by this much before the sound is started anew where
// the clock is: the display's frames and the audio device keep time apart.
const DRIFT_SECONDS = 0.1;
// The loudness is measured over blocks this long.
const BLOCK_SECONDS = 0.02;

// The loudness of each block of a sound (`channels`: each channel's samples at `sampleRate`),
// 0 to 1 of its loudest: the root mean square of its channels mixed, so that any recording
// level opens the mouth as wide.
export function loudnessEnvelope(channels, sampleRate) {
  const size = Math.max(1, Math.round(BLOCK_SECONDS * sampleRate));
  const length = channels[0]?.length ?? 0;
  const blocks = new Float32Array(Math.ceil(length / size));
  for (let block = 0; block < blocks.length; block++) {
    let sum = 0;
    const end = Math.min(length, (block + 1) * size);
    for (let i = block * size; i < end; i++) {
      let mixed = 0;
      for (const channel of channels) mixed += channel[i];
      mixed /= channels.length;
      sum += mixed * mixed;
    }
    blocks[block] = Math.sqrt(sum / (end - block * size));
  }
  const loudest = blocks.reduce((a, b) => Math.max(a, b), 0);
  if (loudest > 0) for (let block = 0; block < blocks.length; block++) blocks[block] /= loudest;
  return { blocks, seconds: size / sampleRate };
}

// `output`: the page's sound output (sound-output.js).
export class MotionSound {
  #output;
  // path -> promise of { buffer, envelope }, or of undefined for a sound that cannot be read.
  #decoded = new Map();
  // The path of the chosen motion's sound, its decoding once done, and whether it is still
  // being decoded.
  #chosen;
  #ready;
  #loading = false;
  // What plays: { source, buffer, at (the context's time of its start), offset, rate }.
  #playing;
  #disposed = false;

  constructor(output) {
    this.#output = output;
  }

  // The sound of the motion chosen, by its path (undefined: none); it is read as it is chosen
  // and heard from the next follow() once decoded.
  choose(path) {
    this.#stop();
    this.#chosen = path;
    this.#ready = undefined;
    this.#loading = path !== undefined;
    if (path === undefined) return;
    this.#decode(path).then((sound) => {
      if (this.#chosen !== path || this.#disposed) return;
      this.#ready = sound;
      this.#loading = false;
    });
  }

  // Whether the chosen sound is still being decoded: its motion waits for it, so that the two
  // start together.
  get loading() {
    return this.#loading;
  }

  // The chosen sound, decoded: { buffer, envelope }; undefined with none. Rejects with an
  // Error naming a file that cannot be read or decoded.
  async sound() {
    if (this.#chosen === undefined) return undefined;
    const sound = await this.#decode(this.#chosen);
    if (!sound) throw new Error(`the sound ${this.#chosen} could not be read`);
    return sound;
  }

  #decode(path) {
    if (!this.#decoded.has(path)) {
      const decoding = readLocalFile(path)
        .then((response) => response.arrayBuffer())
        .then((bytes) => this.#output.decode(bytes))
        .then((buffer) => ({
          buffer,
          envelope: loudnessEnvelope(
            Array.from({ length: buffer.numberOfChannels }, (_, channel) => buffer.getChannelData(channel)),
            buffer.sampleRate,
          ),
        }))
        .catch((error) => {
          logError(`Live2D sound not played: ${path}:`, error);
          return undefined;
        });
      this.#decoded.set(path, decoding);
    }
    return this.#decoded.get(path);
  }

  // How loud the sound is at `time` seconds of the motion, 0 to 1: 0 before it has decoded and
  // past its end.
  loudness(time) {
    const envelope = this.#ready?.envelope;
    if (!envelope || !(time >= 0)) return 0;
    return envelope.blocks[Math.floor(time / envelope.seconds)] ?? 0;
  }

  // The sound where the motion is, `time` seconds in, its clock running at `rate` (0: it
  // stands still, and the sound is silent).
  follow(time, rate) {
    const buffer = this.#ready?.buffer;
    if (!buffer || !(rate > 0) || time >= buffer.duration) return this.#stop();
    if (!this.#output.running()) return;
    const playing = this.#playing;
    const { context } = this.#output;
    if (playing && playing.buffer === buffer && playing.rate === rate) {
      const heard = playing.offset + (context.currentTime - playing.at) * rate;
      if (Math.abs(heard - time) < DRIFT_SECONDS) return;
    }
    this.#stop();
    const source = context.createBufferSource();
    source.buffer = buffer;
    source.playbackRate.value = rate;
    source.connect(this.#output.input);
    source.start(0, Math.max(0, time));
    this.#playing = { source, buffer, at: context.currentTime, offset: Math.max(0, time), rate };
  }

  #stop() {
    if (!this.#playing) return;
    const { source } = this.#playing;
    this.#playing = undefined;
    source.stop();
    source.disconnect();
  }

  dispose() {
    this.#disposed = true;
    this.#stop();
    this.#decoded.clear();
    this.#ready = undefined;
  }
}
