// The page's one way out for sound: one audio context, made with the first sound heard, and
// the volume every sound goes through. Sounds are decoded apart from it, at the rate exports
// take, so that a page without an audio device (a command-line job's) still decodes them.
import { logError } from "./shell.js";

const DECODING_RATE = 48000;

export function createSoundOutput() {
  let context;
  let volume;
  let decoder;
  let level = 1;
  let failed = false;

  // The context and its volume, or undefined where none can be made (said once on the log).
  function made() {
    if (!context && !failed) {
      try {
        context = new AudioContext();
        volume = context.createGain();
        volume.gain.value = level;
        volume.connect(context.destination);
      } catch (error) {
        failed = true;
        logError("No sound is heard: the page has no audio output:", error);
      }
    }
    return context;
  }

  return {
    // The audio context, which plays the sounds; undefined where there is none.
    get context() {
      return made();
    },

    // Where a sound goes to be heard.
    get input() {
      made();
      return volume;
    },

    // Resolves to the AudioBuffer of the sound file's `bytes`.
    decode(bytes) {
      decoder ??= new OfflineAudioContext(1, 1, DECODING_RATE);
      return decoder.decodeAudioData(bytes);
    },

    // Whether sounds are heard now: a context the page made before the user's first gesture
    // may be held suspended, and is asked to run.
    running() {
      if (!made()) return false;
      if (context.state === "running") return true;
      context.resume().catch(() => {});
      return false;
    },

    // 0 (silent) to 1.
    setLevel(value) {
      level = value;
      if (volume) volume.gain.value = value;
    },
  };
}
