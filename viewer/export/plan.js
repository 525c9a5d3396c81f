// Pure rules of exports, from the choices made to what one export writes: the size and the
// view, the number of frames, the background, and the names. No page access, so node can
// test them directly.
import { roundHalfUp, sceneLabel } from "../lists.js";
import { DEFAULT_VIEW } from "../state.js";

// Where the formats and decoders stop; the export service refuses more for videos too.
export const MAX_SIDE = 8192;
export const MAX_FPS = 120;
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
  // "preview" or "best": how hard VP9 works, the one encoder here that trades time for quality
  quality: "preview",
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
  quality: ["preview", "best"],
};
const positive = (value) => typeof value === "number" && Number.isFinite(value) && value > 0;
const whole = (value, min, max) => Number.isInteger(value) && value >= min && value <= max;
const VALID = {
  scale: positive,
  width: (value) => whole(value, 1, MAX_SIDE),
  height: (value) => whole(value, 1, MAX_SIDE),
  fps: (value) => whole(value, 1, MAX_FPS),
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

// Width and height of an export in pixels, from the window's size or the model's: both are
// boxes ({ width, height }, any units, fractions welcome: the model's is the size it declares,
// or a box of its poses). A size derived from them that passes MAX_SIDE is brought down to
// it, keeping its shape, and `capped` says the size it would have been; a size typed in that
// passes it is refused.
export function exportSize(choices, { windowSize, originalSize }) {
  if (choices.size === "custom") return typedSize(choices);
  const box = choices.size === "window" ? windowSize : originalSize;
  if (!(box?.width > 0 && box?.height > 0))
    throw new Error("the model does not give its size: choose a size for the export");
  const scale = choices.size === "scale" ? choices.scale : 1;
  return derivedSize(box.width * scale, box.height * scale, choices.format);
}

function typedSize({ width, height }) {
  if (width > MAX_SIDE || height > MAX_SIDE)
    throw new Error(`the export size ${sizeText(width, height)} is too large: at most ${MAX_SIDE} pixels a side`);
  return { width, height };
}

function derivedSize(width, height, format) {
  const fit = Math.min(1, MAX_SIDE / Math.max(width, height));
  const side = (length) => {
    const pixels = Math.max(1, roundHalfUp(length * fit));
    return EVEN_SIZES.has(format) ? pixels + (pixels % 2) : pixels;
  };
  const size = { width: side(width), height: side(height) };
  return fit < 1 ? { ...size, capped: { width: roundHalfUp(width), height: roundHalfUp(height) } } : size;
}

// What the user is told of a size brought down to MAX_SIDE (exportSize's `capped`).
export const cappedText = (name, { width, height, capped }) =>
  `${name}: the size ${sizeText(capped.width, capped.height)} is more than ${MAX_SIDE} pixels a side; ` +
  `exported at ${sizeText(width, height)}`;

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

// A Live2D motion is labelled by its file, whose extension is no part of its name.
const MOTION_FILE = /\.(motion3\.json|mtn)$/i;

// An animation's name as its files carry it: the whole label, dots and all ("attack.1",
// "v1.5-walk"). What a file name cannot hold the export service replaces.
export const animationName = (label) => label.replace(MOTION_FILE, "");

// Directories as the scan gives them end with "/": the folder all of `dirs` lie in, "/" ended.
function sharedFolder(dirs) {
  const [first, ...rest] = dirs.map((dir) => dir.split("/"));
  let length = 0;
  while (length < first.length - 1 && rest.every((parts) => parts[length] === first[length])) length++;
  return first.slice(0, length).join("/") + "/";
}

// What the exports of the scene `name` of `dir` are named after: its name, and when scenes of
// that name lie in more than one directory of the path opened (`dirFiles`, the scan's map),
// first that directory as it lies in the folder they share ("3.7_coin" for the coin of
// spine/3.7/ beside spine/4.2/).
export function sceneFileName(dirFiles, dir, name) {
  const dirs = Object.keys(dirFiles).filter((other) => dirFiles[other].some(([stem]) => sceneLabel(stem) === name));
  if (dirs.length < 2) return name;
  const within = dir.slice(sharedFolder(dirs).length, -1);
  return within ? `${within.replaceAll("/", "_")}_${name}` : name;
}

// `wanted` names a scene as the scan prints it: by its stem, for the scene of that stem in
// every directory, or by its directory and stem ("models/3.7/coin/coin"), relative or
// absolute; matched by their last components, since the scan names an archive's directories
// inside the folder it was extracted to.
export function sceneMatches(wanted, dir, stem) {
  if (wanted === stem) return true;
  if (!wanted.endsWith(`/${stem}`)) return false;
  const wantedDir = wanted.slice(0, -stem.length);
  return dir === wantedDir || dir.endsWith(`/${wantedDir}`);
}

// "<scene>_<animation>", the scene as sceneFileName names it.
export const clipName = (scene, animationLabel) => `${scene}_${animationName(animationLabel)}`;

// "<scene>.png" at the window's size, "<scene>_original.png" at the model's, else "<scene>_<w>x<h>.png".
export function snapshotName(scene, choices, { width, height }) {
  if (choices.size === "window") return `${scene}.png`;
  if (choices.size === "original") return `${scene}_original.png`;
  return `${scene}_${width}x${height}.png`;
}
