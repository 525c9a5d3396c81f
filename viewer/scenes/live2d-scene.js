// Live2D scenes through the display layer (untitled-pixi-live2d-engine over pixi.js): one renderer
// for the surface's life, one model per scene, updated and drawn by the host's frame loop.
// The scene ties its parts: reading the model's files (live2d/files.js), the kind's GL policy
// (live2d/gl.js), the fit (live2d/fit.js), the model's clock and posing
// (live2d/motion-clock.js), its panels' rows (live2d/panels.js), the look at the pointer
// (live2d/look.js), the hit areas and their taps (live2d/hit-areas.js), and the motions'
// sounds with the mouth that follows them (live2d/sound.js, live2d/lip-sync.js).
import { animationOptions, expressionOptions, isLive2DEntry, parseMotionValue } from "../lists.js";
import { createBackdrop } from "./backdrop.js";
import {
  checkMoc,
  createSettings,
  cubismFormat,
  describeFailure,
  folderOf,
  loadTexture,
  mocRevives,
  readAhead,
  readModelDescription,
  reportFileFailures,
  useGivenTextures,
} from "./live2d/files.js";
import { centreModel, placeModel, visibleBounds } from "./live2d/fit.js";
import { createModelTarget, rendererOf, stageOf } from "./live2d/gl.js";
import { HitAreaOutlines, tapMotion } from "./live2d/hit-areas.js";
import { lipSyncOn } from "./live2d/lip-sync.js";
import { PointerLook, dragTarget, poseStill } from "./live2d/look.js";
import { IDLE_POSE, MotionClock, NO_MOTION } from "./live2d/motion-clock.js";
import { drawableRows, parameterRows, partRows } from "./live2d/panels.js";
import { MotionSound } from "./live2d/sound.js";

// `runtime()` resolves once the Live2D stack has run; it and the renderer come with the first
// Live2D scene. `shared`: what the page's Live2D kinds share (live2d/gl.js pageWideState);
// `sound`: the page's sound output (sound-output.js).
export function createLive2DKind({ surface, runtime, shared, sound }) {
  const acquireRenderer = rendererOf(surface, runtime);
  return {
    name: "Live2D",
    surface,
    accepts: isLive2DEntry,
    createScene: () => new Live2DScene(surface, acquireRenderer, shared, sound),
  };
}

// The path of the sound of the motion `value` ("<group>,<index>"), in `folder`; undefined for
// a motion without one.
function soundOf(motionManager, folder, value) {
  if (value === NO_MOTION.value) return undefined;
  const { group, index } = parseMotionValue(value);
  const definition = motionManager.definitions[group]?.[index];
  const file = definition && motionManager.getSoundFile(definition);
  return typeof file === "string" && file !== "" ? folder + file : undefined;
}

class Live2DScene {
  #surface;
  #acquireRenderer;
  #renderer;
  #holds;
  #mipmaps;
  #shaders;
  #model;
  // The container the model is drawn in.
  #stage;
  #version;
  // The format as the sidebar names it: "Live2D Cubism 4 (moc3 v3)".
  #format;
  #textures = [];
  // The textures the scene holds, one hold for each picture named, in the order they came.
  #held = [];
  // The description the model was made from, once it has been read.
  #descriptionPath;
  // What the model shows in its first pose (visibleBounds), which the view fits.
  #bounds;
  // The pictures' decoding, which runs while the model loads.
  #decoding = [];
  #view = { scale: 1, moveX: 0, moveY: 0, rotate: 0 };
  // "contain" or "portrait" (state.fit).
  #fit = "contain";
  #requestFrame;
  #clock;
  // A copy of the drawables' opacities, which the rows' toggles write into the model.
  #opacities;
  // The look at the pointer, whether it is followed, and whether the look moved since the
  // model was last posed.
  #look;
  #following = true;
  #lookMoved = false;
  #hitAreas;
  #soundOutput;
  #sound;
  // How fast the scene's time runs on screen (setRate), which the sound plays at.
  #rate = 0;
  // The reading of the model's files (preload), once.
  #reading;
  // What the surface shows under the model (scenes/backdrop.js), drawn on the renderer's context.
  #background;
  #backdrop;
  #loading = false;
  #drawn = false;
  #disposed = false;

  constructor(surface, acquireRenderer, { textures, mipmaps, shaders }, soundOutput) {
    this.#surface = surface;
    this.#acquireRenderer = acquireRenderer;
    this.#holds = textures;
    this.#mipmaps = mipmaps;
    this.#soundOutput = soundOutput;
    this.#shaders = shaders;
  }

  get surface() {
    return this.#surface;
  }

  async load(dirName, entry, { signal, fit, requestFrame }) {
    this.#fit = fit;
    this.#requestFrame = requestFrame;
    await this.preload(dirName, entry, { signal });
    signal.throwIfAborted();
    return this.#start(signal);
  }

  // The description, the pictures and the moc, and the model made of them.
  preload(dirName, entry, { signal }) {
    this.#reading ??= this.#read(dirName, entry, signal);
    return this.#reading;
  }

  async #read(dirName, [stem, extension], signal) {
    const moc = dirName + stem + extension;
    this.#loading = true;
    try {
      // The description and its pictures need no runtime: they are read while it loads.
      const description = readModelDescription(moc, dirName);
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
  }

  async #createModel({ path, json }, ahead, signal) {
    signal.throwIfAborted();
    const settings = createSettings(json, path);
    this.#descriptionPath = path;
    const cubism4 = settings instanceof PIXI.live2d.CubismModelSettings;
    const [, mocVersion] = await Promise.all([
      this.#loadTextures(settings, folderOf(path), ahead.pictures),
      cubism4 && checkMoc(folderOf(path), settings.moc, ahead.moc),
    ]);
    signal.throwIfAborted();
    try {
      useGivenTextures();
      this.#model = await PIXI.live2d.Live2DModel.from(settings, {
        autoHitTest: false,
        autoFocus: false,
        autoUpdate: false,
        textures: this.#textures,
      });
    } catch (error) {
      const moc = folderOf(path) + settings.moc;
      // Whether Cubism Core can revive the moc3 is asked of its bytes (the display layer says only
      // "Unknown error"); one that cannot be read again keeps the display layer's failure.
      if (cubism4 && !(await mocRevives(moc).catch(() => true)))
        throw new Error(`${moc}: the .moc3 file is cut short or damaged`);
      throw error;
    }
    this.#version = cubism4 ? "Cubism 3+" : "Cubism 2";
    this.#format = cubism4 ? cubismFormat(mocVersion) : "Live2D Cubism 2";
  }

  // Each texture is held for the scene as it comes, so that a load failing later releases
  // those loaded already; they are kept in the description's order, as the model binds them.
  // One made for this scene (its picture decoding) gets its mipmaps after the first frame.
  async #loadTextures(settings, folder, pictures) {
    const textures = await Promise.all(
      settings.textures.map(async (name) => {
        const { url, texture, decoded } = await loadTexture(
          settings,
          folder,
          name,
          pictures,
          this.#descriptionPath,
          this.#holds,
        );
        this.#holds.hold(url, texture);
        this.#held.push(texture);
        if (decoded) {
          this.#decoding.push(decoded);
          this.#mipmaps.defer(texture.source);
        }
        return texture;
      }),
    );
    this.#textures.push(...textures);
  }

  // The first motion plays from its start, and the model is fitted by what that first frame
  // shows: the motion's first values, and the parts its pose then shows.
  async #start(signal) {
    const { internalModel } = this.#model;
    const { coreModel, motionManager } = internalModel;
    this.#stage = stageOf(this.#model);
    this.#shaders.bind(this.#model, this.#renderer);
    this.#backdrop = createBackdrop(this.#renderer.gl);
    // The scene plays the motions' sounds itself, on its clock: the display layer's player, on
    // a wall clock of its own, is given nothing to play.
    PIXI.live2d.SoundManager.add = async () => undefined;
    this.#sound = new MotionSound(this.#soundOutput);
    this.#look = new PointerLook(internalModel);
    this.#hitAreas = new HitAreaOutlines(this.#model);
    // Before the clock's own listener, whose moved sliders go over the mouth.
    lipSyncOn(internalModel, () => this.#sound.loudness(this.#clock.time()));
    this.#clock = new MotionClock(this.#model, folderOf(this.#descriptionPath), () => this.#requestFrame());
    reportFileFailures(internalModel, folderOf(this.#descriptionPath), () => this.#disposed);
    const motions = animationOptions(motionManager.definitions ?? {});
    const animations = motions.length > 0 ? [NO_MOTION, ...motions] : [IDLE_POSE];
    this.play((motions[0] ?? IDLE_POSE).value);
    await this.#clock.started();
    signal.throwIfAborted();
    // The first frame is the one an export and a seek to 0 show: physics settled over a cycle.
    this.#clock.seek(0);
    this.#clock.settlePose();
    // The scene on another surface may have drawn meanwhile.
    this.#shaders.use(this.#model, this.#renderer);
    this.#bounds = visibleBounds(this.#renderer, this.#model);
    if (coreModel._model) this.#opacities = Float32Array.from(coreModel._model.drawables.opacities);
    const sounds = animations.some(({ value }) => this.#soundOf(value) !== undefined);
    return {
      kind: "live2d",
      version: this.#version,
      animations,
      animation: this.#clock.motion,
      expressions: expressionOptions(motionManager.expressionManager?.definitions ?? []),
      panels: { parameters: parameterRows(coreModel), parts: partRows(coreModel), drawables: drawableRows(coreModel) },
      options: ["debug", "followPointer"],
      hitAreas: this.#hitAreas.names,
      sound: sounds,
      originalSize: this.drawnSize(),
      details: { format: this.#format, pictures: { count: this.#textures.length, textKey: "textureCount" } },
    };
  }

  #soundOf(value) {
    return soundOf(this.#model.internalModel.motionManager, folderOf(this.#descriptionPath), value);
  }

  // The sound where the motion is; silent while it loads.
  #hear() {
    this.#sound.follow(this.#clock.time(), this.#clock.duration() > 0 ? this.#rate : 0);
  }

  // A motion whose sound is still being decoded holds its start.
  update(seconds) {
    this.#clock.update(this.#sound.loading ? 0 : seconds);
    this.#lookMoved = false;
    this.#hear();
  }

  seek(seconds) {
    this.#clock.seek(seconds);
    this.#hear();
  }

  async restart() {
    // A sound that cannot be read was logged, and fails an export that asks for it.
    await this.#sound.sound().catch(() => {});
    await this.#clock.restart();
    this.#hear();
  }

  setRate(rate) {
    this.#rate = rate;
    this.#hear();
  }

  // The sound of the motion playing, from its time 0: an AudioBuffer, or undefined.
  async sound() {
    return (await this.#sound.sound())?.buffer;
  }

  lookAt(point) {
    const screen = this.#renderer.screen;
    this.#look.aim(this.#following && point ? dragTarget(point, this.#model, screen) : undefined);
  }

  follow(seconds) {
    const moved = this.#look.ease(seconds);
    if (moved) this.#lookMoved = true;
    return moved;
  }

  tapAnimation(point) {
    return tapMotion(this.#model, point);
  }

  time() {
    return this.#clock.time();
  }

  duration() {
    return this.#clock.duration();
  }

  drawnSize() {
    return { width: this.#bounds.width, height: this.#bounds.height };
  }

  get loop() {
    return this.#clock.loop;
  }

  set loop(on) {
    this.#clock.loop = on;
  }

  moving() {
    return this.#clock.moving();
  }

  play(value) {
    this.#clock.play(value);
    this.#sound.choose(this.#soundOf(value));
    return undefined;
  }

  // A look that moved while the motion stood still is posed before it is drawn.
  render() {
    if (this.#lookMoved) this.#poseStill();
    this.#lookMoved = false;
    const { width, height } = this.#surface;
    this.#draw(undefined, undefined, width, height, this.#background);
    this.#drawn = true;
  }

  // Everything the scene shows is drawn here, on the surface and into export targets alike:
  // the background, then the model over it (with the hit areas where the debug view shows
  // them), into `texture` (the surface without one). The background is drawn by its own GL
  // calls, past the scene-graph library's record of the state.
  #draw(texture, transform, width, height, background) {
    const renderer = this.#renderer;
    this.#shaders.use(this.#model, renderer);
    const target = texture ?? renderer.view.renderTarget;
    renderer.renderTarget.bind(target, true);
    this.#backdrop.draw(background, width, height);
    renderer.resetState();
    this.#hitAreas.place();
    renderer.render({ container: this.#stage, target, clear: false, transform });
  }

  // The model posed anew for a look that moved while its time stood still.
  #poseStill() {
    poseStill(this.#model.internalModel, () => this.#clock.pose());
  }

  setBackground(background) {
    this.#background = background;
  }

  // The model is bound anew, and the background's objects went with the old context.
  restore() {
    this.#shaders.restore(this.#model, this.#renderer);
    this.#backdrop = createBackdrop(this.#renderer.gl);
  }

  setOption(name, value) {
    if (name === "debug") this.#hitAreas.shown = value;
    if (name === "followPointer") {
      this.#following = value;
      if (!value) this.#look.aim(undefined);
    }
  }

  refine() {
    const { textureFlipY } = this.#model.internalModel;
    for (const texture of this.#textures) this.#mipmaps.make(texture.source, this.#renderer, textureFlipY);
  }

  // The model moves with the surface's centre and keeps its size: the fit is taken when the
  // view changes.
  resize(width, height) {
    this.#renderer.resize(width, height);
    centreModel(this.#model, this.#renderer.screen, this.#view);
  }

  applyView(view) {
    this.#view = view;
    placeModel(this.#model, this.#bounds, this.#fit, this.#renderer.screen, view);
  }

  setFit(fit) {
    this.#fit = fit;
    this.applyView(this.#view);
  }

  // The model is placed for the target as it draws, and put back where the surface shows it.
  // What a target draws never holds the look at the pointer: the model is posed without it
  // until the target is disposed. What the look moved of a running model's physics stays.
  target(width, height, view, background) {
    const target = createModelTarget(this.#renderer, this.#model, width, height, (texture, transform) => {
      placeModel(this.#model, this.#bounds, this.#fit, { width, height }, view);
      this.#draw(texture, transform, width, height, background);
    });
    const looked = this.#look.shown;
    const restore = this.#look.setAside();
    if (looked) this.#poseStill();
    return {
      draw: (pixels) => target.draw(pixels),
      capture: () => target.capture(),
      dispose: () => {
        target.dispose();
        restore();
        if (this.#look.shown) this.#poseStill();
      },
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

  changeRow(panel, { key }, value) {
    const { coreModel } = this.#model.internalModel;
    if (panel === "parameters") {
      this.#clock.pin(key, Number(value));
    } else if (panel === "parts") {
      coreModel.setPartOpacityByIndex(key, value ? 1 : 0);
    } else if (panel === "drawables" && this.#opacities) {
      this.#opacities[key] = value ? 1 : 0;
      coreModel._model.drawables.opacities = this.#opacities;
    }
    // Posed anew at the same time, for a paused model to show the change.
    this.#clock.pose();
  }

  choices() {
    return { animation: this.#clock.motion };
  }

  dispose() {
    if (this.#disposed) return;
    this.#disposed = true;
    this.#clock?.end();
    this.#sound?.dispose();
    if (!this.#loading) this.#release();
  }

  #release() {
    const model = this.#model;
    if (model) {
      // One model at a time draws on a renderer, and it is disposed before its successor draws.
      if (model.gl) this.#shaders.release(model);
      // The stage's children, the model with them, go with it; a model read ahead and never
      // started has none.
      (this.#stage ?? model).destroy({ children: true });
    }
    this.#model = this.#stage = undefined;
    this.#holds.release(this.#held);
    this.#textures = [];
    this.#held = [];
    this.#backdrop?.dispose();
    if (this.#drawn) this.#renderer.clear({ target: this.#renderer.view.renderTarget });
  }
}
