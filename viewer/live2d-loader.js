// Live2D scenes through the display layer: one application for the viewer's life,
// one model on its stage at a time.
import { convertFileSrc, logError } from "./shell.js";
import { createAnimationSelector, createExpressionSelector, resetUI } from "./ui.js";
import { fitScale, handleLive2DAnimationChange } from "./events.js";
import { parseMotionValue } from "./lists.js";

const { Live2DModel, Cubism2InternalModel, Cubism2ModelSettings, Cubism4ModelSettings } = PIXI.live2d;

const live2dCanvas = document.getElementById("live2dCanvas");
const animationSelector = document.getElementById("animationSelector");

// One ticker, the shared one, both updates the model and then draws the stage.
export const app = new PIXI.Application({
  view: live2dCanvas,
  resizeTo: window,
  preserveDrawingBuffer: true,
  backgroundAlpha: 0,
  sharedTicker: true,
});

export let currentModel;

// Every load and every dispose starts a new generation; a model that arrives for an
// older one belongs to a scene that is gone and is destroyed unseen.
let generation = 0;
let loadsInFlight = 0;

// The display layer shares textures between loads of the same files (the scene-graph
// library caches them by URL), so textures of replaced models are released only once
// no load is waiting and the model on show does not use them.
const retiredTextures = new Set();

export async function loadLive2DModel(dirName, fileNames) {
  const loadGeneration = ++generation;
  const isStale = () => loadGeneration !== generation;
  live2dCanvas.hidden = false;
  loadsInFlight++;
  const textures = [];
  try {
    const model = await fetchModel(dirName, fileNames, isStale, textures);
    if (!model) return;
    if (isStale()) retire(model);
    else show(model);
  } catch (error) {
    logError(`Failed to load Live2D model ${dirName + fileNames[0] + fileNames[1]}:`, describeFailure(error));
  } finally {
    // Those the model on show uses stay; the others belong to no model.
    for (const texture of textures) retiredTextures.add(texture);
    loadsInFlight--;
    releaseRetiredTextures();
  }
}

export function disposeLive2D() {
  generation++;
  live2dCanvas.hidden = true;
  // A model off the stage no longer updates itself; it stays `currentModel` until replaced.
  for (const model of app.stage.removeChildren()) model.autoUpdate = false;
}

// Resolves to the loaded model, or to nothing when the scene went away before the
// factory was called. The textures it loaded are added to `textures`.
async function fetchModel(dirName, [stem, extension], isStale, textures) {
  const suffixes = extension.includes(".moc3") ? [".model3.json"] : [".json", ".model.json"];
  const { path, json } = await readDescription(suffixes.map((suffix) => dirName + stem + suffix));
  const settings = createSettings(json, path);
  await Promise.all([
    loadTextures(settings, folderOf(path), textures),
    settings instanceof Cubism4ModelSettings && checkMocVersion(folderOf(path) + settings.moc),
  ]);
  if (isStale()) return undefined;
  return Live2DModel.from(settings, { autoInteract: false });
}

// The display layer starts every texture before it reads the moc but waits for them only
// after, so a texture that fails early rejects unobserved. They are loaded here first, a
// failure named by its file; the factory then takes them from the scene-graph library's
// cache, which keys them by URL.
function loadTextures(settings, folder, textures) {
  return Promise.all(settings.textures.map(async (name) => {
    const url = settings.resolveURL(name);
    try {
      textures.push(await PIXI.Texture.fromURL(url));
    } catch {
      PIXI.utils.TextureCache[url]?.destroy(true);
      throw new Error(`${folder + name} could not be loaded as a picture`);
    }
  }));
}

// The first description that can be read wins: Cubism 2 descriptions are
// conventionally named stem + ".model.json", so that form is tried after stem + ".json".
async function readDescription(paths) {
  const failures = [];
  for (const path of paths) {
    try {
      const response = await fetch(convertFileSrc(path));
      if (response.ok) return { path, json: await response.json() };
      failures.push(`${path}: HTTP status ${response.status}`);
    } catch (error) {
      failures.push(`${path}: ${error.message}`);
    }
  }
  throw new Error(`no readable model description (${failures.join("; ")})`);
}

// A description names its files by paths relative to its own folder, not by URL
// references, so each is joined as a path and converted like the description
// itself; "#", "?" or "%" in a file name then fetch that very file.
function createSettings(json, path) {
  const Settings = [Cubism4ModelSettings, Cubism2ModelSettings].find((type) => type.isValidJSON(json));
  if (!Settings) throw new Error(`${path} is not a Live2D model description`);
  const settings = new Settings({ ...json, url: convertFileSrc(path) });
  const folder = folderOf(path);
  settings.resolveURL = (name) => convertFileSrc(folder + name);
  return settings;
}

// Cubism Core refuses a moc3 newer than it knows with no useful message, so the
// header's format version (the byte after "MOC3") is checked first. Only the first
// chunk of the file is read.
async function checkMocVersion(mocPath) {
  const response = await fetch(convertFileSrc(mocPath)).catch(() => undefined);
  if (!response?.ok) return; // the factory reports the unreadable file
  const header = await readHead(response.body, 5);
  const isMoc3 = String.fromCharCode(...header.subarray(0, 4)) === "MOC3";
  const version = header[4];
  const latest = Live2DCubismCore.Version.csmGetLatestMocVersion();
  if (isMoc3 && version > latest) {
    throw new Error(`${mocPath} has moc3 format version ${version}; the newest this Cubism Core reads is ${latest}`);
  }
}

async function readHead(stream, length) {
  const reader = stream.getReader();
  const head = new Uint8Array(length);
  let filled = 0;
  while (filled < length) {
    const { done, value } = await reader.read();
    if (done) break;
    const part = value.subarray(0, length - filled);
    head.set(part, filled);
    filled += part.length;
  }
  reader.cancel();
  return head.subarray(0, filled);
}

function show(model) {
  if (currentModel) retire(currentModel);
  currentModel = model;

  const { motionManager } = model.internalModel;
  model.scale.set(fitScale(model));
  model.anchor.set(0.5, 0.5);
  model.position.set(innerWidth / 2, innerHeight / 2);
  app.stage.addChild(model);

  if (motionManager.definitions) createAnimationSelector(motionManager.definitions);
  if (motionManager.expressionManager) createExpressionSelector(motionManager.expressionManager.definitions);
  const { group, index } = parseMotionValue(animationSelector.value);
  handleLive2DAnimationChange(group, index);
  resetUI();
}

function retire(model) {
  for (const texture of model.textures) retiredTextures.add(texture);
  // Only the model on show ever draws, and it is retired before its successor draws.
  const hasDrawn = model.glContextID !== -1;
  if (hasDrawn) releaseSharedGLObjects(model.internalModel);
  model.destroy({ children: true });
}

// What the Cubism runtimes make on the GL context at a model's first draw and keep for
// the context, not the model: destroying the model leaves it, and the next model to draw
// makes it anew. The last model that drew is the one it belongs to.
function releaseSharedGLObjects(internalModel) {
  if (internalModel instanceof Cubism2InternalModel) releaseCubism2Objects(internalModel.coreModel.drawParamWebGL);
  // Cubism 4: the shader programs of the renderer's one shader set, which the display layer
  // reaches through the renderer class only.
  else internalModel.renderer.constructor.doStaticRelease();
}

// Cubism 2: the model's shaders and vertex buffers, and the clipping-mask framebuffer kept
// per context.
function releaseCubism2Objects(drawParam) {
  const { gl, glno } = drawParam;
  for (const value of Object.values(drawParam)) {
    if (value instanceof WebGLBuffer) gl.deleteBuffer(value);
    else if (value instanceof WebGLProgram) gl.deleteProgram(value);
    else if (value instanceof WebGLShader) gl.deleteShader(value);
  }
  const mask = Live2D.frameBuffers[glno];
  if (!mask) return;
  gl.deleteFramebuffer(mask.framebuffer);
  gl.deleteRenderbuffer(mask.renderbuffer);
  gl.deleteTexture(mask.texture);
  Live2D.frameBuffers[glno] = Live2D.fTexture[glno] = undefined;
}

function releaseRetiredTextures() {
  if (loadsInFlight > 0) return;
  const inUse = new Set(currentModel?.textures.map((texture) => texture.baseTexture));
  for (const texture of retiredTextures) {
    if (!inUse.has(texture.baseTexture)) texture.destroy(true);
  }
  retiredTextures.clear();
}

function folderOf(path) {
  return path.slice(0, path.lastIndexOf("/") + 1);
}

// One line: the message without the stack. The display layer's errors carry the failing
// URL apart from their message: network errors as `url`, texture errors in the image's
// error event.
function describeFailure(error) {
  const message = error?.message ?? error;
  const url = error?.url ?? error?.event?.target?.src;
  return url ? `${message} (${url})` : message;
}
