// The time that drives the live view: the real time between the frames the switcher draws,
// scaled by the playback speed. The one place where what a frame advances is decided. It
// does not pace the frames: at any display rate, a second of real time at speed 1 advances
// the animation by a second.
export function createClock() {
  // The previous frame's time, while the animation runs from frame to frame.
  let last;
  return {
    // Animation seconds since the previous tick, at `speed`; 0 for the first tick after a
    // stop. `time` is the frame's time in milliseconds (a requestAnimationFrame time stamp).
    tick(time, speed) {
      const seconds = last === undefined ? 0 : ((time - last) / 1000) * speed;
      last = time;
      return seconds;
    },
    // The animation stands still (paused, ended, held or hidden): the time until the next
    // tick does not count.
    stop() {
      last = undefined;
    },
  };
}
