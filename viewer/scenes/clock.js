// The time that drives the animations: read once per display frame by the scene host.
// The one place where what a frame advances is decided.
export function createClock(now = () => performance.now()) {
  let last;
  return {
    // Seconds since the previous frame; 0 for the first.
    tick() {
      const time = now();
      const seconds = last === undefined ? 0 : (time - last) / 1000;
      last = time;
      return seconds;
    },
  };
}
