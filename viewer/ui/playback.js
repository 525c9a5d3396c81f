// The playback bar along the bottom edge and the playback actions the keys call: play and
// pause, the time and length, the timeline, frame steps, the speed and the loop. The bar
// shows while a scene is on show and the pointer is near the bottom edge or playback is
// paused or has ended.
import { onChange, setPlayback, state } from "../state.js";
import { focusPage } from "./input.js";

// One frame step, in seconds of animation.
const FRAME_SECONDS = 1 / 30;
// The speeds the keys step through; the slider reaches anywhere between the bounds.
const SPEED_STEPS = [0.25, 0.5, 1, 1.5, 2, 4];
const SPEED_MIN = 0.1;
const SPEED_MAX = 4;
// How near the bottom edge the pointer brings the bar up, in layout pixels.
const REVEAL_DISTANCE = 80;

const byId = (id) => document.getElementById(id);

// The next step above `speed` (direction 1) or below it (-1); `speed` itself past the last one.
export function steppedSpeed(speed, direction) {
  const beyond = SPEED_STEPS.filter((step) => (direction > 0 ? step > speed : step < speed));
  return (direction > 0 ? beyond[0] : beyond.at(-1)) ?? speed;
}

const speedText = (speed) => `${Number(speed.toFixed(2))}×`;

export function createPlaybackBar({ switcher }) {
  const bar = byId("playbackBar");
  const clock = byId("playbackTime");
  const timeline = byId("timeline");
  const speedSlider = byId("speedSlider");
  const loopCheckbox = byId("loopCheckbox");
  let pointerNear = false;
  // The timeline's thumb under the pointer: the frames leave it where the user holds it.
  let scrubbing = false;

  // At the held last frame of an animation that does not loop.
  const ended = (scene) => scene.duration() > 0 && !scene.moving();

  // Paused or ended, the bar stays in sight.
  function showBar() {
    const scene = switcher.scene;
    const stopped = state.playback.paused || (scene !== undefined && ended(scene));
    bar.hidden = state.scene === undefined;
    bar.classList.toggle("stopped", stopped);
    bar.classList.toggle("concealed", !pointerNear && !stopped);
  }

  // After every drawn frame and every playback change: what the scene on show is at.
  function refresh() {
    const scene = switcher.scene;
    if (!scene) return;
    const time = scene.time();
    const duration = scene.duration();
    const text = `${time.toFixed(2)} / ${duration.toFixed(2)}`;
    if (clock.textContent !== text) clock.textContent = text;
    timeline.max = String(duration);
    if (!scrubbing) timeline.value = String(time);
    showBar();
  }

  function showPlayback({ speed, loop }) {
    speedSlider.value = String(Math.log2(speed));
    byId("speedValue").textContent = speedText(speed);
    loopCheckbox.checked = loop;
    showBar();
    refresh();
  }

  // Playing again after the last frame of an animation that does not loop starts it anew.
  function togglePlay() {
    const scene = switcher.scene;
    if (!scene) return;
    if (!state.playback.paused && !ended(scene)) {
      setPlayback({ paused: true });
      return;
    }
    if (ended(scene)) scene.seek(0);
    setPlayback({ paused: false });
  }

  // A step pauses first; back from the start it stays there.
  function stepFrame(direction) {
    const scene = switcher.scene;
    if (!scene) return;
    setPlayback({ paused: true });
    if (direction > 0) scene.update(FRAME_SECONDS);
    else scene.seek(Math.max(0, scene.time() - FRAME_SECONDS));
  }

  const setSpeed = (speed) => setPlayback({ speed: Math.min(SPEED_MAX, Math.max(SPEED_MIN, speed)) });

  speedSlider.min = String(Math.log2(SPEED_MIN));
  speedSlider.max = String(Math.log2(SPEED_MAX));
  const on = (element, type, handler) => element.addEventListener(type, handler);
  // The bar's controls take the pointer and the wheel from the view beneath.
  for (const type of ["mousedown", "wheel"]) on(bar, type, (event) => event.stopPropagation());
  on(document, "mousemove", ({ clientY }) => {
    pointerNear = clientY >= innerHeight - REVEAL_DISTANCE;
    showBar();
  });
  on(byId("playButton"), "click", () => {
    togglePlay();
    focusPage();
  });
  on(timeline, "pointerdown", () => (scrubbing = true));
  on(document, "pointerup", () => (scrubbing = false));
  on(timeline, "input", () => switcher.scene?.seek(Number(timeline.value)));
  on(timeline, "change", focusPage);
  on(speedSlider, "input", () => setSpeed(Number((2 ** Number(speedSlider.value)).toFixed(2))));
  on(speedSlider, "change", focusPage);
  on(byId("normalSpeedButton"), "click", () => {
    setSpeed(1);
    focusPage();
  });
  on(loopCheckbox, "change", () => {
    setPlayback({ loop: loopCheckbox.checked });
    focusPage();
  });
  onChange("playback", showPlayback);
  onChange("scene", showBar);
  switcher.onFrame(refresh);
  showPlayback(state.playback);

  return {
    togglePlay,
    stepBack: () => stepFrame(-1),
    stepForward: () => stepFrame(1),
    slower: () => setSpeed(steppedSpeed(state.playback.speed, -1)),
    faster: () => setSpeed(steppedSpeed(state.playback.speed, 1)),
    normalSpeed: () => setSpeed(1),
    toggleLoop: () => setPlayback({ loop: !state.playback.loop }),
  };
}
