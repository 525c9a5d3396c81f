// Pure rules of exports, from the choices made to what one export writes: the size and the
// view, the number of frames, the background, and the names. No page access, so node can
// test them directly.
import { roundHalfUp } from "../lists.js";
import { DEFAULT_VIEW } from "../state.js";

// Where the formats and decoders stop; the export service refuses more for videos too.
export const MAX_SIDE = 8192;
// MP4 (H.264) pairs pixels: a size derived from the model or the window goes up to even.
const EVEN_SIZES = new Set(["mp4"]);

export const DEFAULT_CHOICES = {
  // "window", "original", "scale" (of the original) or "custom" (width × height)
  size: "window",
  scale: 2,
  width: 1920,
  height: 1080,
  fps: 30,
  // "cycle", "cycles" (that many) or "seconds" (that long)
  length: "cycle",
  cycles: 2,
  seconds: 5,
  // "transparent", "current" (the page's colour or picture) or "color"
  background: "current",
  color: "#000000",
  // webm, mp4, mov, gif, apng or png (a folder of numbered frames)
  format: "webm",
  // One cycle runs unseen before frame 0, so that physics starts where the loop leaves it.
  settle: true,
  // A clip of a format that holds sound has the sound of its animation.
  sound: true,
};

const CHOICES = {
  size: ["window", "original", "scale", "custom"],
  length: ["cycle", "cycles", "seconds"],
  background: ["transparent", "current", "color"],
  format: ["webm", "mp4", "mov", "gif", "apng", "png"],
};
const positive = (value) => typeof value === "number" && Number.isFinite(value) && value > 0;
const whole = (value, min, max) => Number.isInteger(value) && value >= min && value <= max;
const VALID = {
  scale: positive,
  width: (value) => whole(value, 1, MAX_SIDE),
  height: (value) => whole(value, 1, MAX_SIDE),
  fps: (value) => whole(value, 1, 120),
  cycles: (value) => whole(value, 1, Infinity),
  seconds: positive,
  color: (value) => typeof value === "string" && /^#[0-9a-f]{6}$/i.test(value),
  settle: (value) => typeof value === "boolean",
  sound: (value) => typeof value === "boolean",
};
// The formats that hold a sound track.
const SOUND_FORMATS = new Set(["webm", "mp4", "mov"]);

// Whether a clip of these choices has its animation's sound.
export const carriesSound = (choices) => choices.sound && SOUND_FORMATS.has(choices.format);

// The choices remembered, each one that is not what it can be replaced by its default.
export function validChoices(stored) {
  const choices = { ...DEFAULT_CHOICES };
  for (const name of Object.keys(DEFAULT_CHOICES)) {
    const value = stored?.[name];
    if (CHOICES[name]?.includes(value) || VALID[name]?.(value)) choices[name] = value;
  }
  return choices;
}

function sizeText(width, height) {
  return `${width} × ${height}`;
}

// Width and height of an export in pixels; `windowSize` and `originalSize` are { width, height }.
export function exportSize(choices, { windowSize, originalSize }) {
  if (choices.size === "window" || choices.size === "custom") {
    const { width, height } = choices.size === "window" ? windowSize : choices;
    return checkedSize(roundHalfUp(width), roundHalfUp(height), choices.size === "window", choices.format);
  }
  const { width, height } = originalSize;
  if (!(width > 0 && height > 0)) throw new Error("the model does not give its size: choose a size for the export");
  const scale = choices.size === "scale" ? choices.scale : 1;
  return checkedSize(roundHalfUp(width * scale), roundHalfUp(height * scale), true, choices.format);
}

function checkedSize(width, height, derived, format) {
  if (derived && EVEN_SIZES.has(format)) {
    width += width % 2;
    height += height % 2;
  }
  width = Math.max(width, 1);
  height = Math.max(height, 1);
  if (width > MAX_SIDE || height > MAX_SIDE)
    throw new Error(`the export size ${sizeText(width, height)} is too large: at most ${MAX_SIDE} pixels a side`);
  return { width, height };
}

// The view the export shows: the one on screen for the window's size, else the fitted one.
export const exportView = (choices, view) => (choices.size === "window" ? view : DEFAULT_VIEW);

// Frames of one cycle (at least one: a pose without length is one still frame) and of the whole clip.
export function frameCounts(choices, duration) {
  const { fps } = choices;
  const cycleFrames = Math.max(1, Math.round(duration * fps));
  const frames = {
    cycle: cycleFrames,
    cycles: cycleFrames * choices.cycles,
    seconds: Math.max(1, Math.round(choices.seconds * fps)),
  }[choices.length];
  return { frames, cycleFrames };
}

// What goes under the model: `pageBackground` is the page's { color, imageUrl }.
export function exportBackground(choices, pageBackground) {
  if (choices.background === "current") return pageBackground;
  if (choices.background === "color") return { color: choices.color, imageUrl: "" };
  return { color: "", imageUrl: "" };
}

// "<scene>_<animation>": the animation's label up to its first ".".
export const clipName = (scene, animationLabel) => `${scene}_${animationLabel.split(".")[0]}`;

// "<scene>.png" at the window's size, "<scene>_original.png" at the model's, else "<scene>_<w>x<h>.png".
export function snapshotName(scene, choices, { width, height }) {
  if (choices.size === "window") return `${scene}.png`;
  if (choices.size === "original") return `${scene}_original.png`;
  return `${scene}_${width}x${height}.png`;
}
