// Live2D scenes through the display layer (pixi-live2d-display over pixi.js): one renderer
// for the surface's life, one model per scene, updated and drawn by the host's frame loop.
import { animationOptions, expressionOptions, parseMotionValue, sortNaturally } from "../lists.js";
import { convertFileSrc, invoke, logError } from "../shell.js";
import { mendCubism2Blink } from "./live2d-blink.js";
import { checkTargetSize } from "./offscreen.js";

// The display layer's motion priority that interrupts whatever plays.
const FORCE = 3;
// The first entry of the motions: none plays, and no idle motion starts by itself, so the
// model holds the pose the parameter sliders give it.
const NO_MOTION = { value: "", label: "(none)", textKey: "noMotion" };
// The whole model fills this share of the surface's narrower fit: its motions reach a little
// past the first pose it is fitted by.
const WHOLE_MODEL_SHARE = 0.95;

// `runtime()` resolves once the Live2D stack has run; it and the renderer come with the first
// Live2D scene.
export function createLive2DKind({ surface, runtime }) {
  let renderer;
  const acquireRenderer = async () => {
    await runtime();
    renderer ??= new PIXI.Renderer({
      view: surface,
      width: surface.width,
      height: surface.height,
      preserveDrawingBuffer: true,
      backgroundAlpha: 0,
    });
    return renderer;
  };
  const textures = textureHolds();
  return {
    name: "Live2D",
    surface,
    accepts: (entry) => entry[1].includes(".moc"),
    createScene: () => new Live2DScene(surface, acquireRenderer, textures),
  };
}

// The display layer takes a model's textures from the scene-graph library's cache, which keys
// them by URL, so two loads of one model share them. Each scene holds the textures it loaded;
// a texture is destroyed, and so leaves the cache, once no scene holds it.
function textureHolds() {
  const holders = new Map();
  return {
    hold(texture) {
      holders.set(texture, (holders.get(texture) ?? 0) + 1);
    },
    release(textures) {
      for (const texture of textures) {
        const count = holders.get(texture) - 1;
        if (count > 0) {
          holders.set(texture, count);
        } else {
          holders.delete(texture);
          // Its image element would keep the decoded pixels until the script heap collects it.
          const picture = texture.baseTexture.resource?.source;
          texture.destroy(true);
          picture?.removeAttribute?.("src");
        }
      }
    },
  };
}

const sortByName = (rows) => sortNaturally(rows, (row) => row.name);

// Sliders carry their parameter's index in the model's own list, so a slider stays bound to
// its parameter whatever its sorted position. A Cubism 2 core model has none of these lists.
export function parameterRows(coreModel) {
  const ids = coreModel?._parameterIds ?? [];
  return sortByName(
    Array.from(ids, (name, index) => {
      const min = coreModel._parameterMinimumValues[index];
      const max = coreModel._parameterMaximumValues[index];
      return { key: index, name, value: coreModel._parameterValues[index], min, max, step: (max - min) / 100 };
    }),
  );
}

export function partRows(coreModel) {
  const ids = coreModel?._partIds ?? [];
  return sortByName(Array.from(ids, (name, index) => ({ key: index, name, checked: true })));
}

// Drawables already (nearly) invisible when the panel is built get no row.
export function drawableRows(coreModel) {
  const ids = coreModel?._drawableIds ?? [];
  const opacities = coreModel?._model?.drawables.opacities;
  const rows = Array.from(ids, (name, index) => ({ key: index, name, checked: true }));
  return sortByName(rows.filter(({ key }) => opacities[key] >= 0.5));
}

// The file service finds the description: beside the moc by name, else by the moc it names.
async function findDescription(moc, directory) {
  try {
    return await invoke("find_live2d_description", { moc, directory });
  } catch (message) {
    throw new Error(message);
  }
}

async function readDescription(path) {
  let response;
  try {
    response = await fetch(convertFileSrc(path));
  } catch (error) {
    throw new Error(`${path} could not be read: ${error.message}`);
  }
  if (!response.ok) throw new Error(`${path} could not be read: HTTP status ${response.status}`);
  try {
    return await response.json();
  } catch {
    throw new Error(`${path} is not JSON`);
  }
}

function folderOf(path) {
  return path.slice(0, path.lastIndexOf("/") + 1);
}

// A description names its files by paths relative to its own folder, not by URL
// references, so each is joined as a path and converted like the description
// itself; "#", "?" or "%" in a file name then fetch that very file.
// Its layout is left out: the display layer would place the model by it in a view of its own
// (and stretch it when only the width is given), where the scene fits what the model draws.
function createSettings(json, path) {
  const { Cubism2ModelSettings, Cubism4ModelSettings } = PIXI.live2d;
  const Settings = [Cubism4ModelSettings, Cubism2ModelSettings].find((type) => type.isValidJSON(json));
  if (!Settings) throw new Error(`${path} is not a Live2D model description`);
  const settings = new Settings({ ...json, url: convertFileSrc(path) });
  settings.layout = undefined;
  const folder = folderOf(path);
  settings.resolveURL = (name) => convertFileSrc(folder + name);
  return settings;
}

// The box of what the model draws in its first pose, in its canvas's pixels: every drawable's
// vertices after one update of the core model, but those Cubism 3+ tells hidden, its pose's
// parts as they start (Cubism 2 tells no drawable's opacity). Empty, the canvas itself. A
// Cubism 2 model's update also prepares drawing, which needs the GL context its first draw
// brings; its model context's update alone moves the vertices.
function drawnBounds(internalModel) {
  const { coreModel } = internalModel;
  const cubism3 = !(internalModel instanceof PIXI.live2d.Cubism2InternalModel);
  if (cubism3) {
    internalModel.pose?.updateParameters(coreModel, 0);
    coreModel.update();
  } else {
    coreModel.getModelContext().update();
  }
  const box = { left: Infinity, top: Infinity, right: -Infinity, bottom: -Infinity };
  for (let index = 0; index < internalModel.getDrawableIDs().length; index++) {
    if (cubism3 && !(coreModel.getDrawableDynamicFlagIsVisible(index) && coreModel.getDrawableOpacity(index) > 0))
      continue;
    const vertices = internalModel.getDrawableVertices(index);
    for (let i = 0; i < vertices.length; i += 2) {
      box.left = Math.min(box.left, vertices[i]);
      box.right = Math.max(box.right, vertices[i]);
      box.top = Math.min(box.top, vertices[i + 1]);
      box.bottom = Math.max(box.bottom, vertices[i + 1]);
    }
  }
  if (!(box.right > box.left && box.bottom > box.top))
    return { x: 0, y: 0, width: internalModel.originalWidth, height: internalModel.originalHeight };
  return { x: box.left, y: box.top, width: box.right - box.left, height: box.bottom - box.top };
}

// The parameter values of a Cubism 2 model, which its core keeps under a minified name only.
function cubism2Parameters(coreModel) {
  return coreModel.getModelContext()._$_2;
}

// Cubism Core refuses a moc3 newer than it knows with no useful message, so the
// header's format version (the byte after "MOC3") is checked first. Only the first
// chunk of the file is read. Resolves to the version, or undefined for a file that is
// unreadable (the factory reports it) or no moc3.
async function checkMocVersion(mocPath) {
  const response = await fetch(convertFileSrc(mocPath)).catch(() => undefined);
  if (!response?.ok) return undefined;
  const header = await readHead(response.body, 5);
  if (String.fromCharCode(...header.subarray(0, 4)) !== "MOC3") return undefined;
  const version = header[4];
  const latest = Live2DCubismCore.Version.csmGetLatestMocVersion();
  if (version > latest) {
    throw new Error(`${mocPath} has moc3 format version ${version}; the newest this Cubism Core reads is ${latest}`);
  }
  return version;
}

// The editor generation that writes a moc3 format version: 1 and 2 Cubism 3, 3 and 4 Cubism 4, 5 Cubism 5.
function cubismFormat(mocVersion) {
  if (mocVersion === undefined) return "Live2D Cubism 3+";
  const generation = mocVersion <= 2 ? 3 : mocVersion <= 4 ? 4 : 5;
  return `Live2D Cubism ${generation} (moc3 v${mocVersion})`;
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

// One line: the message without the stack. The display layer's errors carry the failing
// URL apart from their message: network errors as `url`, texture errors in the image's
// error event.
function describeFailure(error) {
  const message = error?.message ?? error;
  const url = error?.url ?? error?.event?.target?.src;
  return url ? `${message} (${url})` : message;
}

// What the Cubism runtimes make on the GL context at a model's first draw and keep for
// the context, not the model: destroying the model leaves it, and the next model to draw
// makes it anew. The last model that drew is the one it belongs to.
function releaseSharedGLObjects(internalModel) {
  if (internalModel instanceof PIXI.live2d.Cubism2InternalModel)
    releaseCubism2Objects(internalModel.coreModel.drawParamWebGL);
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

// Decoded off the page's thread, where the first upload would decode it again on it: the
// scene-graph library uploads premultiplied, which takes the decoded picture as it is.
function decodePicture(texture) {
  return texture.baseTexture.resource.source.decode?.().catch(() => {});
}

// Swaps the rows of `pixels` end for end, through `row`, a buffer of one row.
function turnOver(pixels, row) {
  const size = row.length;
  for (let top = 0, bottom = pixels.length - size; top < bottom; top += size, bottom -= size) {
    row.set(pixels.subarray(top, top + size));
    pixels.copyWithin(top, bottom, bottom + size);
    pixels.set(row, bottom);
  }
}

class Live2DScene {
  #surface;
  #acquireRenderer;
  #renderer;
  #holds;
  #model;
  #version;
  // The format as the sidebar names it: "Live2D Cubism 4 (moc3 v3)".
  #format;
  #textures = [];
  // The description the model was made from, once it has been read.
  #descriptionPath;
  // What the model draws in its first pose (drawnBounds), which the view fits.
  #bounds;
  // The pictures' decoding, which runs while the model loads.
  #decoding = [];
  #view = { scale: 1, moveX: 0, moveY: 0, rotate: 0 };
  // "cover" or "contain" (state.fit).
  #fit = "cover";
  #motion = NO_MOTION.value;
  #motionSeconds = 0;
  // The group the display layer starts idle motions from, put back when a motion is chosen.
  #idleGroup;
  // A Cubism 2 model's parameter values before any motion, which "(none)" puts back.
  #restPose;
  // A copy of the drawables' opacities, which the rows' toggles write into the model.
  #opacities;
  // Moved sliders: parameter index -> value.
  #pins = new Map();
  #loading = false;
  #drawn = false;
  #disposed = false;

  constructor(surface, acquireRenderer, holds) {
    this.#surface = surface;
    this.#acquireRenderer = acquireRenderer;
    this.#holds = holds;
  }

  get surface() {
    return this.#surface;
  }

  async load(dirName, [stem, extension], { signal, fit }) {
    this.#fit = fit;
    const moc = dirName + stem + extension;
    this.#loading = true;
    try {
      this.#renderer = await this.#acquireRenderer();
      await this.#createModel(moc, dirName, signal);
      await Promise.all(this.#decoding);
    } catch (error) {
      if (signal.aborted) throw signal.reason;
      const described = this.#descriptionPath ? `, described by ${this.#descriptionPath}` : "";
      throw new Error(`${moc}${described}: ${describeFailure(error)}`);
    } finally {
      this.#loading = false;
      // A dispose during the load left its release to here, as the factory still used the textures.
      if (this.#disposed) this.#release();
    }
    signal.throwIfAborted();
    this.#prepareDrawing();
    return this.#start();
  }

  // The display layer makes a model's GL objects as it first draws it, and Cubism 2 needs
  // them before its first update: the model is drawn once, unseen.
  #prepareDrawing() {
    const unseen = PIXI.RenderTexture.create({ width: 1, height: 1 });
    this.#renderer.render(this.#model, { renderTexture: unseen });
    unseen.destroy(true);
  }

  async #createModel(moc, directory, signal) {
    const path = await findDescription(moc, directory);
    signal.throwIfAborted();
    const settings = createSettings(await readDescription(path), path);
    this.#descriptionPath = path;
    const cubism4 = settings instanceof PIXI.live2d.Cubism4ModelSettings;
    const [, mocVersion] = await Promise.all([
      this.#loadTextures(settings, folderOf(path)),
      cubism4 && checkMocVersion(folderOf(path) + settings.moc),
    ]);
    signal.throwIfAborted();
    this.#model = await PIXI.live2d.Live2DModel.from(settings, { autoInteract: false, autoUpdate: false });
    this.#version = cubism4 ? "Cubism 3+" : "Cubism 2";
    this.#format = cubism4 ? cubismFormat(mocVersion) : "Live2D Cubism 2";
  }

  // The display layer starts every texture before it reads the moc but waits for them only
  // after, so a texture that fails early rejects unobserved. They are loaded here first, a
  // failure named by its file; the factory then takes them from the cache.
  #loadTextures(settings, folder) {
    return Promise.all(
      settings.textures.map(async (name) => {
        const url = settings.resolveURL(name);
        let texture;
        try {
          texture = await PIXI.Texture.fromURL(url);
        } catch {
          PIXI.utils.TextureCache[url]?.destroy(true);
          throw new Error(`${folder + name} could not be loaded as a picture`);
        }
        this.#holds.hold(texture);
        this.#textures.push(texture);
        this.#decoding.push(decodePicture(texture));
      }),
    );
  }

  #start() {
    const model = this.#model;
    const { internalModel } = model;
    const { coreModel, motionManager } = internalModel;
    const { expressionManager } = motionManager;
    this.#bounds = drawnBounds(internalModel);
    if (!coreModel._model) {
      this.#restPose = Float32Array.from(cubism2Parameters(coreModel));
      mendCubism2Blink(internalModel);
    }
    this.#idleGroup = motionManager.groups.idle;
    // The display layer only warns of a motion or expression file that fails to load when
    // chosen; one whose load the model's end cut short is no failure.
    const folder = folderOf(this.#descriptionPath);
    const { definitions: motions } = motionManager;
    const expressions = expressionManager?.definitions;
    const reportFailure = (file, error) => {
      if (!this.#disposed) logError(`Live2D file not loaded: ${folder + file}: ${describeFailure(error)}`);
    };
    motionManager.on("motionLoadError", (group, index, error) =>
      reportFailure(motionManager.getMotionFile(motions[group][index]), error),
    );
    expressionManager?.on("expressionLoadError", (index, error) =>
      reportFailure(expressionManager.getExpressionFile(expressions[index]), error),
    );
    // The display layer overwrites parameters driven by motion, physics or eye blink on its
    // next update; re-applying the moved values just before each update keeps them on show.
    internalModel.on("beforeModelUpdate", () => {
      for (const [index, value] of this.#pins) coreModel._parameterValues[index] = value;
    });
    const animations = [NO_MOTION, ...animationOptions(motionManager.definitions ?? {})];
    this.play((animations[1] ?? NO_MOTION).value);
    if (coreModel._model) this.#opacities = Float32Array.from(coreModel._model.drawables.opacities);
    return {
      kind: "live2d",
      version: this.#version,
      animations,
      animation: this.#motion,
      expressions: expressionOptions(expressionManager?.definitions ?? []),
      panels: { parameters: parameterRows(coreModel), parts: partRows(coreModel), drawables: drawableRows(coreModel) },
      options: [],
      originalSize: { width: this.#bounds.width, height: this.#bounds.height },
      details: { format: this.#format, textures: this.#textures.length },
    };
  }

  // The display layer advances a model as it next draws; it advances here instead, so that an
  // export can step it without drawing. Cubism 2 times its motions by a clock of its own, the
  // wall clock unless set, which is set to the model's.
  update(seconds) {
    const model = this.#model;
    model.update(seconds * 1000);
    if (this.#version === "Cubism 2") UtSystem.setUserTimeMSec(model.elapsedTime);
    model.internalModel.update(model.deltaTime, model.elapsedTime);
    model.deltaTime = 0;
    this.#motionSeconds += seconds;
  }

  render() {
    this.#renderer.render(this.#model);
    this.#drawn = true;
  }

  // The model moves with the surface's centre and keeps its size: the fit is taken when the
  // view changes.
  resize(width, height) {
    this.#renderer.resize(width, height);
    this.#centre();
  }

  applyView(view) {
    this.#view = view;
    const { width, height } = this.#renderer.screen;
    this.#place(width, height, view);
  }

  // What the model draws fits `width` × `height`, covering it (by the larger ratio) or, for
  // the whole model, inside it with a margin (by the smaller), centred; then it is zoomed,
  // panned and turned about its middle.
  #place(width, height, view) {
    const { x, y, width: drawnWidth, height: drawnHeight } = this.#bounds;
    const fit =
      this.#fit === "contain"
        ? WHOLE_MODEL_SHARE * Math.min(width / drawnWidth, height / drawnHeight)
        : Math.max(width / drawnWidth, height / drawnHeight);
    this.#model.scale.set(fit * view.scale);
    this.#model.pivot.set(x + drawnWidth / 2, y + drawnHeight / 2);
    this.#model.rotation = view.rotate;
    this.#model.position.set(width / 2 + view.moveX, height / 2 + view.moveY);
  }

  #centre() {
    const { width, height } = this.#renderer.screen;
    this.#model.position.set(width / 2 + this.#view.moveX, height / 2 + this.#view.moveY);
  }

  setOption() {}

  setFit(fit) {
    this.#fit = fit;
    this.applyView(this.#view);
  }

  play(value) {
    this.#motion = value;
    this.#motionSeconds = 0;
    this.#startMotion();
    return undefined;
  }

  async restart() {
    await this.#startMotion();
    this.#motionSeconds = 0;
  }

  // The chosen motion from its start, also when it plays already (the display layer would
  // leave a motion on show as it is). For "(none)", no motion, no idle group to start one, and
  // the parameters back where they were before any motion: a Cubism 3+ model's defaults, where
  // the sliders started, with its pose's first parts; a Cubism 2 model's first pose, which it
  // was fitted by.
  #startMotion() {
    const { coreModel, motionManager, pose } = this.#model.internalModel;
    motionManager.stopAllMotions();
    const posing = this.#motion === NO_MOTION.value;
    motionManager.groups.idle = posing ? undefined : this.#idleGroup;
    if (!posing) {
      const { group, index } = parseMotionValue(this.#motion);
      return this.#model.motion(group, index, FORCE);
    }
    if (coreModel._model) {
      coreModel._parameterValues.set(coreModel._model.parameters.defaultValues);
      coreModel.saveParameters();
      // Motions also switch between a pose's parts (one arm drawn or another), which the
      // sliders of the hidden part would not move.
      pose?.reset(coreModel);
    } else {
      // The array grows when the display layer asks for a parameter the moc lacks.
      const values = cubism2Parameters(coreModel);
      values.set(this.#restPose.subarray(0, Math.min(values.length, this.#restPose.length)));
      coreModel.saveParam();
    }
    return Promise.resolve(false);
  }

  time() {
    return this.#motionSeconds;
  }

  // The motion's length once loaded (restart() loads it), 0 before; a looping motion counts one loop.
  duration() {
    const { group, index } = parseMotionValue(this.#motion);
    const motion = this.#model.internalModel.motionManager.motionGroups[group]?.[index];
    if (motion?._loopDurationSeconds !== undefined) return motion._loopDurationSeconds;
    if (typeof motion?.getLoopDurationMSec === "function") return motion.getLoopDurationMSec() / 1000;
    return 0;
  }

  // A render texture of the scene-graph library. It keeps its rows top-down; they are turned
  // over as read. The model's placement on the surface is put back after each draw.
  target(width, height, view) {
    const renderer = this.#renderer;
    const { gl } = renderer;
    checkTargetSize(gl, width, height);
    const texture = PIXI.RenderTexture.create({ width, height });
    const row = new Uint8Array(width * 4);
    return {
      draw: (pixels) => {
        const model = this.#model;
        const placed = { scale: model.scale.clone(), position: model.position.clone(), rotation: model.rotation };
        this.#place(width, height, view);
        try {
          renderer.render(model, { renderTexture: texture, clear: true });
          renderer.renderTexture.bind(texture);
          gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
        } finally {
          renderer.renderTexture.bind(null);
          model.scale.copyFrom(placed.scale);
          model.position.copyFrom(placed.position);
          model.rotation = placed.rotation;
        }
        turnOver(pixels, row);
      },
      dispose: () => texture.destroy(true),
    };
  }

  // The display layer takes a choice of the expression it last set for no change, so it is
  // told when the model's own face is back on show.
  setExpression(value) {
    const manager = this.#model.internalModel.motionManager.expressionManager;
    if (!manager) return;
    if (value === "") {
      manager.currentExpression = manager.defaultExpression;
      manager.resetExpression();
    } else {
      manager.setExpression(Number(value));
    }
  }

  changeRow(panel, { key, name }, value) {
    const { coreModel } = this.#model.internalModel;
    if (panel === "parameters") {
      coreModel._parameterValues[key] = Number(value);
      this.#pins.set(key, Number(value));
    } else if (panel === "parts") {
      coreModel.setPartOpacityById(name, value ? 1 : 0);
    } else if (panel === "drawables" && this.#opacities) {
      this.#opacities[key] = value ? 1 : 0;
      coreModel._model.drawables.opacities = this.#opacities;
    }
  }

  choices() {
    return { animation: this.#motion };
  }

  dispose() {
    if (this.#disposed) return;
    this.#disposed = true;
    if (!this.#loading) this.#release();
  }

  #release() {
    const model = this.#model;
    if (model) {
      // Only the model on show ever draws, and it is disposed before its successor draws.
      if (model.glContextID !== -1) releaseSharedGLObjects(model.internalModel);
      model.destroy({ children: true });
    }
    this.#model = undefined;
    this.#holds.release(this.#textures);
    this.#textures = [];
    if (this.#drawn) this.#renderer.clear();
  }
}
