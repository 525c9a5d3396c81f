// In-page helpers of the Spine scene tests, imported by the page itself (under /@tests/). They
// drive a Spine kind of the viewer's on a surface of their own through the Scene contract,
// with runtimes they load themselves, so that they can watch what the runtimes draw; frames
// are stepped by hand.
import { createSpineKind } from "/scenes/spine-scene.js";
import { SPINE_VERSIONS, loadSpineRuntime } from "/spine-runtimes.js";

export const runtimes = {};
export const NOTHING_CARRIED = { animation: "", overlay: "", skins: [], hiddenAttachments: [] };

// What the runtimes drew: each skeleton with its projection, in drawing order, and the animation
// state that posed each skeleton; the skeletons their debug renderers drew.
export const drawn = [];
export const debugDrawn = [];
const states = new Map();

export async function loadRuntimes() {
  await Promise.all(
    SPINE_VERSIONS.map(async (version) => {
      const runtime = await loadSpineRuntime(version);
      const { SkeletonRenderer, SkeletonDebugRenderer, Shader, AnimationState } = runtime;
      let projection;
      const setMatrix = Shader.prototype.setUniform4x4f;
      Shader.prototype.setUniform4x4f = function (name, values) {
        if (name === Shader.MVP_MATRIX) projection = Array.from(values);
        return setMatrix.call(this, name, values);
      };
      const draw = SkeletonRenderer.prototype.draw;
      SkeletonRenderer.prototype.draw = function (batcher, skeleton, ...rest) {
        drawn.push({ skeleton, projection });
        return draw.call(this, batcher, skeleton, ...rest);
      };
      const debugDraw = SkeletonDebugRenderer.prototype.draw;
      SkeletonDebugRenderer.prototype.draw = function (shapes, skeleton, ...rest) {
        debugDrawn.push(skeleton);
        return debugDraw.call(this, shapes, skeleton, ...rest);
      };
      const apply = AnimationState.prototype.apply;
      AnimationState.prototype.apply = function (skeleton) {
        states.set(skeleton, this);
        return apply.call(this, skeleton);
      };
      runtimes[version] = runtime;
    }),
  );
}

// A kind on a surface of its own; `runtimeFor` stands in for the viewer's runtime registry.
export function createKind({
  width = 320,
  height = 240,
  runtimeFor = (version) => Promise.resolve(runtimes[version]),
} = {}) {
  const surface = document.createElement("canvas");
  surface.width = width;
  surface.height = height;
  return createSpineKind({ surface, runtimeFor });
}

// Resolves to { scene, description } or { scene, error } with the rejection's message.
export async function load(
  kind,
  { dirName, fileNames },
  { carried = NOTHING_CARRIED, signal = new AbortController().signal } = {},
) {
  const scene = kind.createScene();
  try {
    return { scene, description: await scene.load(dirName, fileNames, { signal, carried }) };
  } catch (error) {
    return { scene, error: error.message, aborted: error.name === "AbortError" };
  }
}

// One frame: the animation advanced by `seconds`, then drawn.
export function step(scene, seconds = 1 / 60) {
  drawn.length = 0;
  debugDrawn.length = 0;
  scene.update(seconds);
  scene.render();
  return drawn;
}

// The main skeleton of the last frame (drawn last), its animation state and projection.
export function shown() {
  const { skeleton, projection } = drawn.at(-1);
  return { skeleton, state: states.get(skeleton), projection };
}

// The skin entry that a slot's attachment comes from, as "skin:key" (a skin keys its
// attachments by their placeholder name, which may differ from the attachment's own name).
export function slotShows(slotName) {
  const { skeleton } = shown();
  const index = skeleton.slots.findIndex((slot) => slot.data.name === slotName);
  const attachment = skeleton.slots[index].getAttachment();
  if (!attachment) return null;
  for (const skin of skeleton.data.skins) {
    const entry = Object.entries(skin.attachments[index] ?? {}).find(([, value]) => value === attachment);
    if (entry) return `${skin.name}:${entry[0]}`;
  }
  return `no skin:${attachment.name}`;
}

// The surface position (pixels, y down) of a world point under the last frame's projection.
export function project(surface, x, y) {
  const m = shown().projection;
  const ndcX = m[0] * x + m[4] * y + m[12];
  const ndcY = m[1] * x + m[5] * y + m[13];
  return [((ndcX + 1) / 2) * surface.width, ((1 - ndcY) / 2) * surface.height];
}

// The box around the drawn (non-transparent) pixels of a surface, read back through a 2D canvas.
export function drawnBox(surface) {
  const context = new OffscreenCanvas(surface.width, surface.height).getContext("2d");
  context.drawImage(surface, 0, 0);
  const { data } = context.getImageData(0, 0, surface.width, surface.height);
  let left = Infinity,
    top = Infinity,
    right = -Infinity,
    bottom = -Infinity,
    count = 0;
  for (let y = 0; y < surface.height; y++) {
    for (let x = 0; x < surface.width; x++) {
      if (data[(y * surface.width + x) * 4 + 3] < 16) continue;
      count++;
      left = Math.min(left, x);
      right = Math.max(right, x);
      top = Math.min(top, y);
      bottom = Math.max(bottom, y);
    }
  }
  return { count, left, top, right, bottom };
}

// Live GL objects of one surface by kind, counted from the first call on.
const live = new Map();
export function trackGLObjects() {
  for (const Context of [WebGLRenderingContext, WebGL2RenderingContext]) {
    for (const kind of ["Texture", "Buffer", "Program", "Shader", "Framebuffer", "Renderbuffer"]) {
      const create = Context.prototype[`create${kind}`];
      const remove = Context.prototype[`delete${kind}`];
      Context.prototype[`create${kind}`] = function (...args) {
        const object = create.apply(this, args);
        live.set(object, { canvas: this.canvas, kind });
        return object;
      };
      Context.prototype[`delete${kind}`] = function (object) {
        live.delete(object);
        return remove.call(this, object);
      };
    }
  }
}

export function liveGLObjects(surface) {
  const counts = {};
  for (const { canvas, kind } of live.values()) if (canvas === surface) counts[kind] = (counts[kind] ?? 0) + 1;
  return counts;
}

// Where a world box { x, y, width, height } lands on a surface under the last frame's
// projection: [left, top, right, bottom] in pixels.
export function projectBox(surface, { x, y, width, height }) {
  const [left, bottom] = project(surface, x, y);
  const [right, top] = project(surface, x + width, y + height);
  return [left, top, right, bottom];
}

// The box of the last frame's main skeleton in its pose, on a surface: [left, top, right, bottom].
export function shownBox(surface) {
  const point = () => ({
    set(x, y) {
      this.x = x;
      this.y = y;
    },
  });
  const offset = point();
  const size = point();
  shown().skeleton.getBounds(offset, size, []);
  return projectBox(surface, { x: offset.x, y: offset.y, width: size.x, height: size.y });
}

// What a scene draws on its surface (drawnBox) at `count` times spread over its cycle, played
// from its start in frames of 1/60 s, zoomed out to half its size about the surface's middle:
// what it draws past its fit shows too.
export function cycleDrawn(scene, surface, count) {
  const frames = Math.round(scene.duration() * 60);
  scene.applyView({ scale: 0.5, moveX: 0, moveY: 0, rotate: 0 });
  scene.seek(0);
  const boxes = [];
  for (let frame = 0; boxes.length < count; frame++) {
    step(scene, frame === 0 ? 0 : 1 / 60);
    if (frame >= (boxes.length * frames) / count) boxes.push(drawnBox(surface));
  }
  scene.applyView({ scale: 1, moveX: 0, moveY: 0, rotate: 0 });
  return boxes;
}

// A digest of a surface's pixels: two equal pictures share it.
export async function digest(surface) {
  const context = new OffscreenCanvas(surface.width, surface.height).getContext("2d");
  context.drawImage(surface, 0, 0);
  const { data } = context.getImageData(0, 0, surface.width, surface.height);
  const hash = new Uint8Array(await crypto.subtle.digest("SHA-256", data));
  return Array.from(hash, (byte) => byte.toString(16).padStart(2, "0")).join("");
}
