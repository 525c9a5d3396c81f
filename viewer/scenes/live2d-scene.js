// Live2D scenes through the display layer (pixi-live2d-display over pixi.js): one renderer
// for the surface's life, one model per scene, updated and drawn by the host's frame loop.
import { animationOptions, expressionOptions, parseMotionValue, sortNaturally } from "../lists.js";
import { convertFileSrc } from "../shell.js";
import { checkTargetSize } from "./offscreen.js";

// The display layer's motion priority that interrupts whatever plays.
const FORCE = 3;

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
  // The pictures' decoding, which runs while the model loads.
  #decoding = [];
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

  constructor(surface, acquireRenderer, holds) {
    this.#surface = surface;
    this.#acquireRenderer = acquireRenderer;
    this.#holds = holds;
  }

  get surface() {
    return this.#surface;
  }

  async load(dirName, [stem, extension], { signal }) {
    this.#loading = true;
    try {
      this.#renderer = await this.#acquireRenderer();
      await this.#createModel(dirName, stem, extension, signal);
      await Promise.all(this.#decoding);
    } catch (error) {
      if (signal.aborted) throw signal.reason;
      throw new Error(`${dirName + stem + extension}: ${describeFailure(error)}`);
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

  async #createModel(dirName, stem, extension, signal) {
    const suffixes = extension.includes(".moc3") ? [".model3.json"] : [".json", ".model.json"];
    const { path, json } = await readDescription(suffixes.map((suffix) => dirName + stem + suffix));
    const settings = createSettings(json, path);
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

  // Fitted when its canvas covers `width` × `height` (by the larger ratio), then zoomed, panned and turned.
  #place(width, height, view) {
    const { originalWidth, originalHeight } = this.#model.internalModel;
    this.#model.scale.set(Math.max(width / originalWidth, height / originalHeight) * view.scale);
    this.#model.rotation = view.rotate;
    this.#model.position.set(width / 2 + view.moveX, height / 2 + view.moveY);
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

  // The display layer refuses to start the motion that plays; it is stopped first.
  async restart() {
    const { group, index } = parseMotionValue(this.#motion);
    this.#model.internalModel.motionManager.stopAllMotions();
    await this.#model.motion(group, index, FORCE);
    this.#motionSeconds = 0;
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
