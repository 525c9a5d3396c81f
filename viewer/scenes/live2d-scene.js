// Live2D scenes through the display layer (pixi-live2d-display over pixi.js): one renderer
// for the surface's life, one model per scene, updated and drawn by the host's frame loop.
// The scene, not the display layer, decides where in its motion the model is: the model's
// whole update (motion, expression, physics, breath, eye blink) runs on the scene's clock.
import { animationOptions, expressionOptions, isLive2DEntry, parseMotionValue, sortNaturally } from "../lists.js";
import { convertFileSrc, invoke, logError } from "../shell.js";
import { mendCubism2Blink } from "./live2d-blink.js";
import { checkTargetSize } from "./offscreen.js";

// The display layer's motion priority that interrupts whatever plays.
const FORCE = 3;
// A seek steps the model at this rate: motion curves take any time, but physics and breath
// integrate their steps.
const SEEK_STEP_SECONDS = 1 / 60;
// The first entry of the motions: none plays, so the model holds the pose the parameter
// sliders give it (idle motions never start by themselves).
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
    // The models take no pointer input, and the interaction plugin's ticker would ask for a
    // frame at every display refresh, for ever.
    renderer.plugins.interaction.useSystemTicker = false;
    return renderer;
  };
  const textures = textureHolds();
  const mipmaps = deferredMipmaps();
  return {
    name: "Live2D",
    surface,
    accepts: isLive2DEntry,
    createScene: () => new Live2DScene(surface, acquireRenderer, textures, mipmaps),
  };
}

// Where GL runs in software, making the mipmaps of a model's large pictures costs more than the
// rest of its first frame: a picture not yet on the GL context goes up without them, and they
// are made once that frame is on screen. Kept for the kind, as its scenes share the pictures.
function deferredMipmaps() {
  const modes = new WeakMap();
  return {
    defer(baseTexture, renderer) {
      if (baseTexture._glTextures[renderer.CONTEXT_UID] || modes.has(baseTexture)) return;
      modes.set(baseTexture, baseTexture.mipmap);
      baseTexture.mipmap = PIXI.MIPMAP_MODES.OFF;
    },
    // Binding a picture whose style changed makes its mipmaps.
    make(baseTexture, renderer) {
      if (!modes.has(baseTexture)) return;
      baseTexture.mipmap = modes.get(baseTexture);
      modes.delete(baseTexture);
      renderer.texture.bind(baseTexture);
    },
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
// chunk of the file is read, before the runtime: undefined when it cannot be read, which
// the factory reports.
async function readMocHead(mocPath) {
  const response = await fetch(convertFileSrc(mocPath)).catch(() => undefined);
  if (!response?.ok) return undefined;
  return readHead(response.body, 5).catch(() => undefined);
}

// The version of the moc3 whose head is `header`, or undefined for none read or no moc3.
function checkMocVersion(mocPath, header) {
  if (!header || String.fromCharCode(...header.subarray(0, 4)) !== "MOC3") return undefined;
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

// What a description names that can be read before the runtime that knows its layouts has
// loaded (Cubism 3+ names its files under FileReferences, Cubism 2 at the top): its pictures
// by name, and the head of a moc3. What the runtime then finds named otherwise it reads itself.
function readAhead({ path, json }) {
  const folder = folderOf(path);
  const references = json?.FileReferences;
  const names = references?.Textures ?? json?.textures;
  const pictures = Array.isArray(names) && names.every((name) => typeof name === "string") ? names : [];
  const moc = references?.Moc;
  return {
    pictures: new Map(pictures.map((name) => [name, readPicture(convertFileSrc(folder + name))])),
    moc: typeof moc === "string" ? { name: moc, head: readMocHead(folder + moc) } : undefined,
  };
}

// `url →` a picture: `loaded` settles as the picture loads or fails, `decoded` once it is
// decoded, off the page's thread, where the first upload would decode it again on it: the
// scene-graph library uploads premultiplied, which takes the decoded picture as it is.
function readPicture(url) {
  const picture = new Image();
  const loaded = new Promise((resolve, reject) => {
    picture.onload = () => resolve(picture);
    picture.onerror = reject;
  });
  picture.src = url;
  const decoded = loaded.then(() => picture.decode()).catch(() => {});
  loaded.catch(() => {});
  return { loaded, decoded };
}

// A texture of the scene-graph library's cache under `url`, as the display layer looks for it.
function cachedTexture(picture, url) {
  const texture = PIXI.Texture.from(picture, { resolution: PIXI.utils.getResolutionOfUrl(url) });
  PIXI.Texture.addToCache(texture, url);
  return texture;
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
  #mipmaps;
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
  #requestFrame;
  // The motion chosen (its value), the motion object once it plays, and the start of the
  // chosen one, which waits for its file.
  #motion = NO_MOTION.value;
  #playing;
  #motionStart = Promise.resolve();
  // Seconds into the motion playing, and whether it starts again at its end.
  #time = 0;
  #loop = true;
  // The model's own clock in milliseconds, which only runs forward: expressions fade in by it,
  // and Cubism 2 takes its motions' and physics' time from it.
  #now = 0;
  // A Cubism 2 model's parameter values before any motion, which "(none)" and a seek back put back.
  #restPose;
  // A copy of the drawables' opacities, which the rows' toggles write into the model.
  #opacities;
  // Moved sliders: parameter index -> value.
  #pins = new Map();
  #loading = false;
  #drawn = false;
  #disposed = false;

  constructor(surface, acquireRenderer, holds, mipmaps) {
    this.#surface = surface;
    this.#acquireRenderer = acquireRenderer;
    this.#holds = holds;
    this.#mipmaps = mipmaps;
  }

  get surface() {
    return this.#surface;
  }

  async load(dirName, [stem, extension], { signal, fit, requestFrame }) {
    this.#fit = fit;
    this.#requestFrame = requestFrame;
    const moc = dirName + stem + extension;
    this.#loading = true;
    try {
      // The description and its pictures need no runtime: they are read while it loads.
      const description = findDescription(moc, dirName).then(async (path) => ({
        path,
        json: await readDescription(path),
      }));
      const ahead = description.then(readAhead);
      ahead.catch(() => {});
      this.#renderer = await this.#acquireRenderer();
      await this.#createModel(await description, await ahead, signal);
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
    return this.#start();
  }

  async #createModel({ path, json }, ahead, signal) {
    signal.throwIfAborted();
    const settings = createSettings(json, path);
    this.#descriptionPath = path;
    const cubism4 = settings instanceof PIXI.live2d.Cubism4ModelSettings;
    const [, mocVersion] = await Promise.all([
      this.#loadTextures(settings, folderOf(path), ahead.pictures),
      cubism4 && this.#checkMoc(folderOf(path), settings.moc, ahead.moc),
    ]);
    signal.throwIfAborted();
    this.#model = await PIXI.live2d.Live2DModel.from(settings, { autoInteract: false, autoUpdate: false });
    this.#version = cubism4 ? "Cubism 3+" : "Cubism 2";
    this.#format = cubism4 ? cubismFormat(mocVersion) : "Live2D Cubism 2";
  }

  async #checkMoc(folder, name, readAlready) {
    const head = await (readAlready?.name === name ? readAlready.head : readMocHead(folder + name));
    return checkMocVersion(folder + name, head);
  }

  // The display layer starts every texture before it reads the moc but waits for them only
  // after, so a texture that fails early rejects unobserved. They are loaded here first, a
  // failure named by its file; the factory then takes them from the cache. `pictures` are
  // those read already, by name.
  #loadTextures(settings, folder, pictures) {
    return Promise.all(
      settings.textures.map(async (name) => {
        const url = settings.resolveURL(name);
        let texture = PIXI.utils.TextureCache[url];
        if (!texture) {
          const { loaded, decoded } = pictures.get(name) ?? readPicture(url);
          let picture;
          try {
            picture = await loaded;
          } catch {
            throw new Error(`${folder + name} could not be loaded as a picture`);
          }
          // A description may name one picture twice.
          texture = PIXI.utils.TextureCache[url] ?? cachedTexture(picture, url);
          this.#decoding.push(decoded);
        }
        this.#holds.hold(texture);
        this.#mipmaps.defer(texture.baseTexture, this.#renderer);
        this.#textures.push(texture);
      }),
    );
  }

  #start() {
    const model = this.#model;
    const { internalModel } = model;
    const { coreModel, motionManager } = internalModel;
    const { expressionManager } = motionManager;
    this.#bindContext();
    this.#bounds = drawnBounds(internalModel);
    if (!coreModel._model) {
      this.#restPose = Float32Array.from(cubism2Parameters(coreModel));
      mendCubism2Blink(internalModel);
    }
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
    // An idle motion would start by itself once a motion ends, and take its place, or move a
    // model that holds "(none)".
    motionManager.state.shouldRequestIdleMotion = () => false;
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

  // The model draws on the renderer's context from its start, bound as the display layer binds
  // it at a first draw: Cubism 2 deforms a model only on its context, and a paused model is
  // posed before it draws.
  #bindContext() {
    const { gl, CONTEXT_UID } = this.#renderer;
    this.#model.glContextID = CONTEXT_UID;
    this.#model.internalModel.updateWebGLContext(gl, CONTEXT_UID);
  }

  // The clock's seconds: the motion to its end, where it starts again or holds its last frame.
  // With no motion, the model still breathes and blinks, and its physics settle.
  update(seconds) {
    const duration = this.duration();
    if (!this.#playing || duration <= 0) {
      this.#advance(seconds);
      return;
    }
    let left = seconds;
    if (this.#time + left >= duration) {
      const toEnd = duration - this.#time;
      this.#advance(toEnd);
      if (!this.#loop) {
        this.#time = duration;
        return;
      }
      left = (left - toEnd) % duration;
      this.#replay();
    }
    this.#advance(left);
    this.#time += left;
  }

  // The whole model by `seconds` of its own clock, which Cubism 2's runtime keeps globally.
  #advance(seconds) {
    const { internalModel } = this.#model;
    this.#now += seconds * 1000;
    if (internalModel instanceof PIXI.live2d.Cubism2InternalModel) UtSystem.setUserTimeMSec(this.#now);
    internalModel.update(seconds * 1000, this.#now);
  }

  // The motion playing, alone and from its start at the model's time now (the queue managers
  // of both Cubism runtimes start an entry at its first update, this one).
  #replay() {
    const { queueManager } = this.#model.internalModel.motionManager;
    queueManager.stopAllMotions();
    queueManager.startMotion(this.#playing, false, this.#now / 1000);
    this.#time = 0;
    this.#advance(0);
  }

  seek(seconds) {
    if (!this.#playing) return;
    const time = Math.min(Math.max(seconds, 0), this.duration());
    if (time < this.#time) {
      this.#rest();
      this.#replay();
    }
    this.#stepTo(time);
  }

  // The parameters back where they were before any motion, so that a time is posed alike
  // however a seek came to it and "(none)" shows the first pose: a Cubism 3+ model's defaults
  // (where the sliders started) with its pose's first parts, physics and breath at rest; a
  // Cubism 2 model's first pose, which it was fitted by (its physics and breath offer no reset).
  #rest() {
    const { coreModel, physics, breath, pose } = this.#model.internalModel;
    if (coreModel._model) {
      coreModel._parameterValues.set(coreModel._model.parameters.defaultValues);
      coreModel.saveParameters();
      // Motions also switch between a pose's parts (one arm drawn or another), which the
      // sliders of the hidden part would not move.
      pose?.reset(coreModel);
      physics?.initialize();
      if (breath) breath._currentTime = 0;
    } else {
      // The array grows when the display layer asks for a parameter the moc lacks.
      const values = cubism2Parameters(coreModel);
      values.set(this.#restPose.subarray(0, Math.min(values.length, this.#restPose.length)));
      coreModel.saveParam();
    }
  }

  // Only the last step deforms the model: the steps before move parameters alone (motion,
  // physics and breath read and write nothing else), at a twentieth of the cost.
  #stepTo(time) {
    const { coreModel } = this.#model.internalModel;
    const deform = coreModel.update;
    coreModel.update = () => {};
    try {
      while (time - this.#time > SEEK_STEP_SECONDS) {
        this.#advance(SEEK_STEP_SECONDS);
        this.#time += SEEK_STEP_SECONDS;
      }
    } finally {
      coreModel.update = deform;
    }
    this.#advance(time - this.#time);
    this.#time = time;
  }

  get loop() {
    return this.#loop;
  }

  set loop(on) {
    this.#loop = on;
  }

  // Also with no motion playing ("(none)", or one still loading) the model moves by itself.
  moving() {
    return !this.#playing || this.#loop || this.#time < this.duration();
  }

  render() {
    this.#renderer.render(this.#model);
    this.#drawn = true;
  }

  refine() {
    for (const texture of this.#textures) this.#mipmaps.make(texture.baseTexture, this.#renderer);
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

  // The chosen motion from its start, also when it plays already (the display layer would
  // leave a motion on show as it is); it plays once its file has loaded, and until then its
  // time stays 0. "(none)" plays nothing and puts the model back in its first pose.
  play(value) {
    const { motionManager } = this.#model.internalModel;
    motionManager.stopAllMotions();
    this.#motion = value;
    this.#playing = undefined;
    this.#time = 0;
    if (value === NO_MOTION.value) {
      this.#motionStart = Promise.resolve();
      this.#rest();
    } else {
      const { group, index } = parseMotionValue(value);
      const start = motionManager.startMotion(group, index, FORCE).then(
        (started) => {
          // A file that failed to load was reported as it failed.
          if (this.#disposed || this.#motionStart !== start || !started) return;
          this.#playing = motionManager.motionGroups[group][index];
          this.#advance(0);
          this.#requestFrame();
        },
        (error) => logError(`Live2D motion ${value} could not be started:`, error),
      );
      this.#motionStart = start;
    }
    // Posed at once: a paused model shows the change, a new one is posed before it first draws.
    this.#advance(0);
    return undefined;
  }

  async restart() {
    await this.#motionStart;
    if (this.#playing) this.#replay();
  }

  time() {
    return this.#time;
  }

  // The motion's length once it plays (restart() waits for that), 0 before and for "(none)";
  // a looping motion counts one loop.
  duration() {
    const motion = this.#playing;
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
    // Posed anew at the same time, for a paused model to show the change.
    this.#advance(0);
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
