// The one time of the animations. The live view's frames take from it the real time since the
// frame before, scaled by the playback speed: it does not pace the frames, and at any display
// rate a second of real time at speed 1 advances the animation by a second. While an export
// holds it, it gives nothing: the export steps the scene by whole frames itself.
export function createClock() {
  // The previous frame's time, while the animation runs from frame to frame.
  let last;
  let holds = 0;
  const releaseListeners = new Set();
  return {
    // Animation seconds since the previous tick, at `speed`; 0 for the first tick after a
    // stop and while held. `time` is the frame's time in milliseconds (a requestAnimationFrame
    // time stamp).
    tick(time, speed) {
      if (holds > 0) return 0;
      const seconds = last === undefined ? 0 : ((time - last) / 1000) * speed;
      last = time;
      return seconds;
    },

    // The animation stands still (paused, ended or hidden): the time until the next tick does
    // not count.
    stop() {
      last = undefined;
    },

    get held() {
      return holds > 0;
    },

    // Holds the clock until the returned function is called (again is harmless); the time
    // held does not count after.
    hold() {
      holds++;
      last = undefined;
      let held = true;
      return () => {
        if (!held) return;
        held = false;
        holds--;
        if (holds === 0) for (const listener of releaseListeners) listener();
      };
    },

    // Calls `listener()` once the last hold is released.
    onRelease(listener) {
      releaseListeners.add(listener);
    },
  };
}
