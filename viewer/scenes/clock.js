// The time that drives the animations: read once per display frame by the scene host, the
// one place where what a frame advances is decided. While held (an export steps the scene
// itself), frames advance nothing.
export function createClock(now = () => performance.now()) {
  let last;
  let holds = 0;
  return {
    // Seconds the scene advances this frame: those since the previous tick; 0 for the first
    // and while held.
    tick() {
      const time = now();
      const seconds = last === undefined ? 0 : (time - last) / 1000;
      last = time;
      return holds > 0 ? 0 : seconds;
    },

    // Holds the clock until the returned function is called (again is harmless). Ticks go on
    // counting meanwhile, so nothing jumps on release.
    hold() {
      holds++;
      let held = true;
      return () => {
        if (held) holds--;
        held = false;
      };
    },
  };
}
