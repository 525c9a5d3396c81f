// Live2D scenes through the display layer (pixi-live2d-display over pixi.js): one renderer
// for the surface's life, one model per scene, updated and drawn by the host's frame loop.
import { animationOptions, expressionOptions, parseMotionValue, sortNaturally } from "../lists.js";
import { convertFileSrc } from "../shell.js";

// The display layer's motion priority that interrupts whatever plays.
const FORCE = 3;
// What a recording takes for the length of a motion that has not been loaded yet.
const UNLOADED_MOTION_SECONDS = 0.1;

export function createLive2DKind({ surface }) {
  const renderer = new PIXI.Renderer({
    view: surface,
    width: surface.width,
    height: surface.height,
    preserveDrawingBuffer: true,
    backgroundAlpha: 0,
  });
  const textures = textureHolds();
  return {
    name: "Live2D",
    surface,
    accepts: (entry) => entry[1].includes(".moc"),
    createScene: () => new Live2DScene(renderer, textures),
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
          texture.destroy(true);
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

function folderOf(path) {
  return path.slice(0, path.lastIndexOf("/") + 1);
}

// A description names its files by paths relative to its own folder, not by URL
// references, so each is joined as a path and converted like the description
// itself; "#", "?" or "%" in a file name then fetch that very file.
function createSettings(json, path) {
  const { Cubism2ModelSettings, Cubism4ModelSettings } = PIXI.live2d;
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

class Live2DScene {
  #renderer;
  #holds;
  #model;
  #version;
  #textures = [];
  #view = { scale: 1, moveX: 0, moveY: 0, rotate: 0 };
  #motion = "";
  #motionSeconds = 0;
  // A copy of the drawables' opacities, which the rows' toggles write into the model.
  #opacities;
  // Moved sliders: parameter index -> value.
  #pins = new Map();
  #loading = false;
  #drawn = false;
  #disposed = false;

  constructor(renderer, holds) {
    this.#renderer = renderer;
    this.#holds = holds;
  }

  get surface() {
    return this.#renderer.view;
  }

  async load(dirName, [stem, extension], { signal }) {
    this.#loading = true;
    try {
      await this.#createModel(dirName, stem, extension, signal);
    } catch (error) {
      if (signal.aborted) throw signal.reason;
      throw new Error(`${dirName + stem + extension}: ${describeFailure(error)}`);
    } finally {
      this.#loading = false;
      // A dispose during the load left its release to here, as the factory still used the textures.
      if (this.#disposed) this.#release();
    }
    signal.throwIfAborted();
    return this.#start();
  }

  async #createModel(dirName, stem, extension, signal) {
    const suffixes = extension.includes(".moc3") ? [".model3.json"] : [".json", ".model.json"];
    const { path, json } = await readDescription(suffixes.map((suffix) => dirName + stem + suffix));
    const settings = createSettings(json, path);
    await Promise.all([
      this.#loadTextures(settings, folderOf(path)),
      settings instanceof PIXI.live2d.Cubism4ModelSettings && checkMocVersion(folderOf(path) + settings.moc),
    ]);
    signal.throwIfAborted();
    this.#model = await PIXI.live2d.Live2DModel.from(settings, { autoInteract: false, autoUpdate: false });
    this.#version = settings instanceof PIXI.live2d.Cubism4ModelSettings ? "Cubism 3+" : "Cubism 2";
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
      }),
    );
  }

  #start() {
    const model = this.#model;
    const { internalModel } = model;
    const { coreModel, motionManager } = internalModel;
    model.anchor.set(0.5, 0.5);
    // The display layer overwrites parameters driven by motion, physics or eye blink on its
    // next update; re-applying the moved values just before each update keeps them on show.
    internalModel.on("beforeModelUpdate", () => {
      for (const [index, value] of this.#pins) coreModel._parameterValues[index] = value;
    });
    const animations = animationOptions(motionManager.definitions ?? {});
    if (animations.length > 0) this.play(animations[0].value);
    if (coreModel._model) this.#opacities = Float32Array.from(coreModel._model.drawables.opacities);
    const { expressionManager } = motionManager;
    return {
      kind: "live2d",
      version: this.#version,
      animations,
      animation: this.#motion,
      expressions: expressionManager ? expressionOptions(expressionManager.definitions) : [],
      panels: { parameters: parameterRows(coreModel), parts: partRows(coreModel), drawables: drawableRows(coreModel) },
      options: [],
      originalSize: { width: internalModel.originalWidth, height: internalModel.originalHeight },
    };
  }

  update(seconds) {
    this.#model.update(seconds * 1000);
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

  // Fitted when its canvas covers the surface (by the larger ratio), then zoomed, panned and turned.
  applyView(view) {
    this.#view = view;
    const { width, height } = this.#renderer.screen;
    const { originalWidth, originalHeight } = this.#model.internalModel;
    this.#model.scale.set(Math.max(width / originalWidth, height / originalHeight) * view.scale);
    this.#model.rotation = view.rotate;
    this.#centre();
  }

  #centre() {
    const { width, height } = this.#renderer.screen;
    this.#model.position.set(width / 2 + this.#view.moveX, height / 2 + this.#view.moveY);
  }

  setOption() {}

  setFit() {}

  play(value) {
    const { group, index } = parseMotionValue(value);
    this.#model.motion(group, index, FORCE);
    this.#motion = value;
    this.#motionSeconds = 0;
    return undefined;
  }

  async restart() {
    const { group, index } = parseMotionValue(this.#motion);
    await this.#model.motion(group, index, FORCE);
    this.#motionSeconds = 0;
  }

  time() {
    return this.#motionSeconds;
  }

  // The motion's length as loaded.
  duration() {
    const { group, index } = parseMotionValue(this.#motion);
    const motion = this.#model.internalModel.motionManager.motionGroups[group]?.[index];
    if (motion?._loopDurationSeconds !== undefined) return motion._loopDurationSeconds;
    if (typeof motion?.getDurationMSec === "function") return motion.getDurationMSec() / 1000;
    return UNLOADED_MOTION_SECONDS;
  }

  setExpression(value) {
    if (value === "") this.#model.internalModel.motionManager.expressionManager?.resetExpression();
    else this.#model.expression(Number(value));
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
