// In-page helpers of the Spine browser tests, imported by the page itself (under /@tests/), so
// they share the viewer's module instances.
import { spines } from "/main.js";
import { SPINE_VERSIONS } from "/spine-runtimes.js";
import * as loader from "/spine-loader.js";
import { setFirstRenderFlag } from "/events.js";

export { loader, spines };

export async function until(condition, what, timeout = 20000) {
  const start = performance.now();
  while (!condition()) {
    if (performance.now() - start > timeout) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

export async function frames(count = 3) {
  for (let i = 0; i < count; i++) await new Promise((resolve) => requestAnimationFrame(resolve));
}

export const allRuntimes = () => until(() => SPINE_VERSIONS.every((version) => spines[version]), "the six runtimes");

// Starts a scene as the viewer core does (dispose, load, arm the first-render pass) and waits
// until its skeletons are stored or a failure is logged.
export async function showScene(dirName, fileNames) {
  const logged = window.__fake.logs.length;
  loader.disposeSpine();
  loader.loadSpineModel(dirName, fileNames);
  setFirstRenderFlag(true);
  await until(() => loader.skeletons["0"] || window.__fake.logs.length > logged, `scene ${dirName}`);
  await frames(3);
}

export function describeScene() {
  const record = loader.skeletons["0"];
  if (!record) return null;
  const track = record.state.tracks[0];
  return {
    version: Object.keys(spines).find((version) => spines[version] === loader.spine),
    bones: record.skeleton.bones.length,
    firstAnimation: record.skeleton.data.animations[0]?.name ?? null,
    playing: track?.animation.name ?? null,
    trackTime: track?.trackTime ?? 0,
    bounds: [record.bounds.offset.x, record.bounds.offset.y, record.bounds.size.x, record.bounds.size.y],
    data: { x: record.skeleton.data.x, y: record.skeleton.data.y, width: record.skeleton.data.width, height: record.skeleton.data.height },
    layers: Object.keys(loader.skeletons),
  };
}

// The box around the drawn (non-transparent) pixels of the surface, read back through a 2D canvas.
export function drawnBox() {
  const surface = document.getElementById("spineCanvas");
  const copy = document.createElement("canvas");
  copy.width = surface.width;
  copy.height = surface.height;
  const context = copy.getContext("2d");
  context.drawImage(surface, 0, 0);
  const { data } = context.getImageData(0, 0, copy.width, copy.height);
  let left = Infinity, top = Infinity, right = -Infinity, bottom = -Infinity, count = 0;
  for (let y = 0; y < copy.height; y++) {
    for (let x = 0; x < copy.width; x++) {
      if (data[(y * copy.width + x) * 4 + 3] < 16) continue;
      count++;
      left = Math.min(left, x);
      right = Math.max(right, x);
      top = Math.min(top, y);
      bottom = Math.max(bottom, y);
    }
  }
  return { count, left, top, right, bottom };
}

// Holds every animation at its current time, so frames differ only by the view state.
export function freezeAnimations() {
  for (const state of loader.animationStates) state.timeScale = 0;
}

// Live GL objects by kind, counted from the first call on.
const live = {};
export function trackGLObjects() {
  for (const Context of [WebGLRenderingContext, WebGL2RenderingContext]) {
    for (const kind of ["Texture", "Buffer", "Program", "Shader", "Framebuffer", "Renderbuffer"]) {
      const create = Context.prototype[`create${kind}`];
      const remove = Context.prototype[`delete${kind}`];
      live[kind] ??= new Set();
      Context.prototype[`create${kind}`] = function (...args) {
        const object = create.apply(this, args);
        live[kind].add(object);
        return object;
      };
      Context.prototype[`delete${kind}`] = function (object) {
        live[kind].delete(object);
        return remove.call(this, object);
      };
    }
  }
}

export const liveGLObjects = () => Object.fromEntries(Object.entries(live).map(([kind, set]) => [kind, set.size]).filter(([, size]) => size > 0));

// Which skeleton keys the renderers drew, in order, and the last projection the shaders got.
export const drawn = [];
let projection = null;
export function instrumentRenderers() {
  for (const version of SPINE_VERSIONS) {
    const { SkeletonRenderer, Shader } = spines[version];
    const draw = SkeletonRenderer.prototype.draw;
    SkeletonRenderer.prototype.draw = function (batcher, skeleton, ...rest) {
      drawn.push(Object.keys(loader.skeletons).find((key) => loader.skeletons[key].skeleton === skeleton) ?? "?");
      return draw.call(this, batcher, skeleton, ...rest);
    };
    const setMatrix = Shader.prototype.setUniform4x4f;
    Shader.prototype.setUniform4x4f = function (name, values) {
      if (name === Shader.MVP_MATRIX) projection = Array.from(values);
      return setMatrix.call(this, name, values);
    };
  }
}

// The surface position (pixels, y down) of a world point under the last projection.
export function project(x, y) {
  const surface = document.getElementById("spineCanvas");
  const m = projection;
  const ndcX = m[0] * x + m[4] * y + m[12];
  const ndcY = m[1] * x + m[5] * y + m[13];
  return [(ndcX + 1) / 2 * surface.width, (1 - ndcY) / 2 * surface.height];
}
