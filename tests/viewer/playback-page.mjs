// In-page helpers of the playback tests, imported by the page itself (under /@tests/): what
// the playback bar shows, the frames the viewer draws on its surfaces, and real time passing
// as the page's own display frames measure it.

// Each surface's drawn frames, counted at the clear every kind's frame begins with.
const draws = new Map();
export function watchDraws() {
  for (const Context of [WebGLRenderingContext, WebGL2RenderingContext]) {
    const clear = Context.prototype.clear;
    Context.prototype.clear = function (...args) {
      draws.set(this.canvas.id, (draws.get(this.canvas.id) ?? 0) + 1);
      return clear.apply(this, args);
    };
  }
}

export const drawCount = (id) => draws.get(id) ?? 0;

const byId = (id) => document.getElementById(id);

// What the bar shows: the time as the timeline's thumb holds it (to 15 digits), the text, the
// play button's word, the speed, the loop, and whether the bar is out of sight.
export function bar() {
  const word = [...byId("playButton").children].find((span) => getComputedStyle(span).display !== "none");
  return {
    time: Number(byId("timeline").value),
    length: Number(byId("timeline").max),
    text: byId("playbackTime").textContent,
    button: word.textContent,
    speed: byId("speedValue").textContent,
    loop: byId("loopCheckbox").checked,
    concealed: byId("playbackBar").classList.contains("concealed"),
  };
}

// The display frames the page asks for, these helpers' own left out: the viewer's loop, and
// any library's (the scene-graph library's shared ticker would ask at every frame for ever).
const askForFrame = window.requestAnimationFrame.bind(window);
let frameRequests = 0;
export function watchFrameRequests() {
  window.requestAnimationFrame = (callback) => {
    frameRequests++;
    return askForFrame(callback);
  };
}
export const frameRequestCount = () => frameRequests;

const displayFrame = () => new Promise((resolve) => askForFrame(resolve));

// Waits through the page's display frames until `milliseconds` of real time have passed by
// their time stamps; resolves to the time that passed.
export async function realTimePasses(milliseconds) {
  const start = await displayFrame();
  for (;;) {
    const now = await displayFrame();
    if (now - start >= milliseconds) return now - start;
  }
}

// The timeline's time at each display frame for `milliseconds` of real time, as
// [frame time stamp, animation time]. Asked for while the viewer's loop runs, these frames
// come after the viewer's own in every display frame, so each pair belongs to one frame.
export async function timeline(milliseconds) {
  const samples = [];
  for (;;) {
    const now = await displayFrame();
    samples.push([now, bar().time]);
    if (now - samples[0][0] >= milliseconds) return samples;
  }
}
