// The page's one way out for sound: one audio context, made with the first sound that needs
// it, and the volume every sound goes through.

export function createSoundOutput() {
  let context;
  let volume;
  let level = 1;

  function made() {
    if (!context) {
      context = new AudioContext();
      volume = context.createGain();
      volume.gain.value = level;
      volume.connect(context.destination);
    }
    return context;
  }

  return {
    // The audio context, which decodes and plays the sounds.
    get context() {
      return made();
    },

    // Where a sound goes to be heard.
    get input() {
      made();
      return volume;
    },

    // Whether sounds are heard now: a context the page made before the user's first gesture
    // may be held suspended, and is asked to run.
    running() {
      if (made().state === "running") return true;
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
