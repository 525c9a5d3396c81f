// Spine scenes: version detection, loading through the matching runtime, and the frame loop.
import { spines, whenSpineRuntimeLoaded } from "./main.js";
import { convertFileSrc, logError } from "./shell.js";
import {
  isFirstRender, moveX, moveY, premultipliedAlpha, removeAttachments, restoreAnimation, restoreSkins,
  rotate, saveSkins, scale, setFirstRenderFlag,
} from "./events.js";
import { createAnimationSelector, resetUI } from "./ui.js";
import { versionFromSkeletonBytes, versionFromSkeletonJson } from "./spine/version.js";

export let spine;
export let skeletons = {};
export let animationStates = [];

// The scene's main skeleton, "0"; undefined while none is loaded.
export const mainSkeleton = () => skeletons["0"]?.skeleton;

// The surface's one GL context: the first scene makes it, every later one, of any version, wraps it.
let gl;
let ctx;
let shader;
let batcher;
let skeletonRenderer;
let assetManager;
let mvp;
let lastFrameTime = 0;
let requestId = null;
// Every load and every dispose starts a new generation. A load goes on after each of its
// waits only while its generation is still the current one, so a scene that was replaced
// or disposed never stores skeletons, starts a frame loop or touches the newer scene.
let generation = 0;

const PHYSICS_UPDATE = 2;
// Alpha for the page background behind, and a drawing buffer that stays readable between frames for export.
const CONTEXT_OPTIONS = { alpha: true, preserveDrawingBuffer: true };

// The runtime version named by a skeleton file: "3.8", "4.2"; "" when the extension names neither form.
export async function getSpineVersion(path, extension) {
  if (extension.includes(".skel")) return versionFromSkeletonBytes(new Uint8Array(await (await readLocalFile(path)).arrayBuffer()));
  if (extension.includes(".json")) return versionFromSkeletonJson(await (await readLocalFile(path)).text());
  return "";
}

async function readLocalFile(path) {
  const response = await fetch(convertFileSrc(path));
  if (!response.ok) throw new Error(`Couldn't read ${path}: status ${response.status}`);
  return response;
}

export async function loadSpineModel(dirName, fileNames) {
  const load = ++generation;
  const surface = document.getElementById("spineCanvas");
  surface.hidden = false;
  const [stem, skeletonExtension, atlasExtension, ...layerSuffixes] = fileNames;
  const mainSkeletonPath = dirName + stem + skeletonExtension;

  let version;
  try {
    version = await getSpineVersion(mainSkeletonPath, skeletonExtension);
  } catch (error) {
    reportFailure(mainSkeletonPath, error);
    return;
  }
  const runtime = spines[version] ?? (await whenSpineRuntimeLoaded(version));
  if (load !== generation) return;
  if (!runtime) {
    reportFailure(mainSkeletonPath, `no Spine runtime for version "${version}"`);
    return;
  }

  endScene();
  spine = runtime;
  surface.width = innerWidth;
  surface.height = innerHeight;
  // A surface without WebGL (or a runtime that refuses the context) fails here: logged,
  // not left as an unhandled rejection of this load.
  try {
    gl ??= surface.getContext("webgl2", CONTEXT_OPTIONS) ?? surface.getContext("webgl", CONTEXT_OPTIONS);
    ctx = new spine.ManagedWebGLRenderingContext(gl);
    shader = spine.Shader.newTwoColoredTextured(ctx);
    batcher = new spine.PolygonBatcher(ctx);
    skeletonRenderer = new spine.SkeletonRenderer(ctx);
    assetManager = new spine.AssetManager(gl);
    markAssetPromisesHandled(assetManager);
    mvp = new spine.Matrix4();
  } catch (error) {
    reportFailure(mainSkeletonPath, error);
    endScene();
    return;
  }

  // Main skeleton first, then the layers in entry order. A layer's atlas is named by the
  // text of its suffix before the first ".".
  const binary = skeletonExtension.includes(".skel");
  const files = [
    { skeleton: mainSkeletonPath, atlas: dirName + stem + atlasExtension },
    ...layerSuffixes.map((suffix) => ({ skeleton: dirName + stem + suffix, atlas: dirName + stem + suffix.split(".")[0] + atlasExtension })),
  ];
  for (const { skeleton, atlas } of files) {
    if (binary) assetManager.loadBinary(skeleton);
    else assetManager.loadText(skeleton);
    assetManager.loadTextureAtlas(atlas);
  }
  const assets = assetManager;
  requestAnimationFrame(() => waitForAssets(load, assets, files, binary));
}

// The 4.2 asset loader also keeps a promise per asset, which rejects when the asset fails and
// which nothing awaits. The wait loop reads failures from `errors`, so each promise is marked
// handled as it is stored, and a missing file is no uncaught rejection.
function markAssetPromisesHandled(assets) {
  if (!assets.cache) return;
  assets.cache.assetsLoaded = new Proxy({}, {
    set(promises, path, promise) {
      promise.catch(() => {});
      promises[path] = promise;
      return true;
    },
  });
}

function waitForAssets(load, assets, files, binary) {
  if (!assets.isLoadingComplete()) {
    requestAnimationFrame(() => waitForAssets(load, assets, files, binary));
    return;
  }
  // Files of a replaced scene can arrive after its dispose; they are released here.
  if (load !== generation) {
    assets.dispose();
    return;
  }
  // A missing page fails both the picture and its atlas: one line holds every failure.
  const failures = Object.values(assets.errors);
  if (failures.length > 0) {
    reportFailure(files[0].skeleton, failures.join("; "));
    return;
  }
  const records = [];
  for (const file of files) {
    try {
      records.push(loadSkeleton(assets, file, binary));
    } catch (error) {
      reportFailure(file.skeleton, error);
      return;
    }
  }
  skeletons = Object.fromEntries(records.map((record, index) => [String(index), record]));
  animationStates = records.map((record) => record.state);
  lastFrameTime = Date.now() / 1000;
  requestId = requestAnimationFrame(render);
}

function loadSkeleton(assets, { skeleton: skeletonPath, atlas: atlasPath }, binary) {
  const attachmentLoader = new spine.AtlasAttachmentLoader(assets.get(atlasPath));
  const reader = binary ? new spine.SkeletonBinary(attachmentLoader) : new spine.SkeletonJson(attachmentLoader);
  const data = reader.readSkeletonData(assets.get(skeletonPath));
  const skeleton = new spine.Skeleton(data);
  const bounds = calculateSetupPoseBounds(skeleton);
  // Default mix time zero: a change of animation cuts without a cross-fade.
  const state = new spine.AnimationState(new spine.AnimationStateData(data));
  if (data.animations.length > 0) state.setAnimation(0, data.animations[0].name, true);
  return { skeleton, state, bounds };
}

function calculateSetupPoseBounds(skeleton) {
  skeleton.setToSetupPose();
  skeleton.updateWorldTransform(PHYSICS_UPDATE);
  const offset = new spine.Vector2();
  const size = new spine.Vector2();
  skeleton.getBounds(offset, size, []);
  const usable = [offset.x, offset.y, size.x, size.y].every(Number.isFinite) && (size.x > 0 || size.y > 0);
  if (!usable) setFallbackBounds(skeleton.data, offset, size);
  return { offset, size };
}

// A setup pose with nothing drawn (e.g. an empty default skin) has no box, and the view would
// not be finite. The exported skeleton size stands in (placed by its x, y where the format
// keeps them, else centred on the origin), or a unit box about the origin.
function setFallbackBounds({ x, y, width, height }, offset, size) {
  if (width > 0 && height > 0) {
    offset.set(Number.isFinite(x) ? x : -width / 2, Number.isFinite(y) ? y : -height / 2);
    size.set(width, height);
  } else {
    offset.set(-0.5, -0.5);
    size.set(1, 1);
  }
}

function render() {
  const now = Date.now() / 1000;
  const delta = now - lastFrameTime;
  lastFrameTime = now;
  resize();
  gl.clear(gl.COLOR_BUFFER_BIT);
  // Layers first, the main skeleton "0" last, on top.
  for (const key of Object.keys(skeletons).sort((a, b) => b - a)) {
    const { skeleton, state } = skeletons[key];
    state.update(delta);
    state.apply(skeleton);
    // The skeleton clock drives 4.2's physics constraints; 4.1 has no clock, the others only count it.
    skeleton.update?.(delta);
    skeleton.updateWorldTransform(PHYSICS_UPDATE);
    shader.bind();
    shader.setUniformi(spine.Shader.SAMPLER, 0);
    shader.setUniform4x4f(spine.Shader.MVP_MATRIX, mvp.values);
    batcher.begin(shader);
    skeletonRenderer.vertexEffect = null;
    skeletonRenderer.premultipliedAlpha = premultipliedAlpha;
    skeletonRenderer.draw(batcher, skeleton);
    batcher.end();
    shader.unbind();
  }
  if (isFirstRender) firstRender();
  requestId = requestAnimationFrame(render);
}

// The bounds of skeleton "0" fit the surface at scale 1; pan in screen pixels; rotation by
// π × rotate about the world origin, clockwise on screen.
export function resize() {
  const { width: surfaceWidth, height: surfaceHeight } = gl.canvas;
  const { offset, size } = skeletons["0"].bounds;
  const centerX = offset.x + size.x * 0.5;
  const centerY = offset.y + size.y * 0.5;
  const unitsPerPixel = Math.max(size.x / surfaceWidth, size.y / surfaceHeight) / scale;
  const width = surfaceWidth * unitsPerPixel;
  const height = surfaceHeight * unitsPerPixel;
  mvp.ortho2d(centerX - width * 0.5 - moveX * unitsPerPixel, centerY - height * 0.5 + moveY * unitsPerPixel, width, height);
  const angle = Math.PI * rotate;
  const cos = Math.cos(angle);
  const sin = Math.sin(angle);
  const rotation = new spine.Matrix4();
  rotation.set([cos, -sin, 0, 0, sin, cos, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]);
  mvp.multiply(rotation);
  gl.viewport(0, 0, surfaceWidth, surfaceHeight);
}

// The sidebar is rebuilt for this scene and keeps what the user chose before: the animation
// by name, the skins by position, the hidden attachments by name.
function firstRender() {
  const chosenAnimation = document.getElementById("animationSelector").value;
  const skinFlags = saveSkins();
  resetUI();
  createAnimationSelector(skeletons["0"].skeleton.data.animations);
  restoreAnimation(chosenAnimation);
  restoreSkins(skinFlags);
  removeAttachments();
  setFirstRenderFlag(false);
}

export function disposeSpine() {
  generation++;
  document.getElementById("spineCanvas").hidden = true;
  endScene();
}

// Stops the frame loop and releases everything the scene made on the GL context.
function endScene() {
  if (requestId !== null) cancelAnimationFrame(requestId);
  requestId = null;
  assetManager?.dispose();
  shader?.dispose();
  batcher?.dispose();
  assetManager = shader = batcher = skeletonRenderer = ctx = mvp = undefined;
  skeletons = {};
  animationStates = [];
}

function reportFailure(file, reason) {
  logError(`Spine scene not loaded: ${file}:`, reason instanceof Error ? reason.message : reason);
}
