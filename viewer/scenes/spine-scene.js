// Spine scenes: the runtime version a skeleton asks for, its loading through that runtime
// (spine/files.js), its fit (spine/fit.js) and its drawing, main skeleton over its background
// layers (spine/drawing.js); here its skins, tracks and posing. The surface keeps one GL
// context for its life: the first scene makes it, every later one, of any version, wraps it.
import { animationOptions, isLive2DEntry, sortNaturally } from "../lists.js";
import { SPINE_VERSIONS, unreadVersion } from "../spine/version.js";
import { createFramebufferTarget } from "./offscreen.js";
import { SkeletonDrawing } from "./spine/drawing.js";
import {
  atlasPages,
  failure,
  loadFiles,
  markAssetPromisesHandled,
  readSkeletonData,
  releasePictures,
  restorePictures,
  sceneFiles,
  skeletonFailure,
  spineVersion,
} from "./spine/files.js";
import { animationBounds, framedBox } from "./spine/fit.js";
import { PHYSICS_POSE, PHYSICS_RESET, PHYSICS_UPDATE } from "./spine/physics.js";

// Alpha for the page background behind, and a drawing buffer that stays readable between frames for export.
const CONTEXT_OPTIONS = { alpha: true, preserveDrawingBuffer: true };

// The step of a seek through physics: a display frame.
const SEEK_STEP_SECONDS = 1 / 60;

// A track's time in its animation's cycle, as the runtime poses it.
function cycleTime({ trackTime, loop, animationStart, animationEnd }) {
  const duration = animationEnd - animationStart;
  if (duration <= 0) return 0;
  return loop ? trackTime % duration : Math.min(trackTime, duration);
}

// `runtimeFor(version)` resolves to the runtime namespace of a version ("4.2"), or to
// undefined when there is none for it.
export function createSpineKind({ surface, runtimeFor }) {
  // Made with the first Spine scene, and started (by the clear) while its skeleton is read: the
  // page builds sooner, and one that shows only Live2D models never makes it. Null where the
  // page has no WebGL.
  let gl;
  const context = () => {
    if (gl !== undefined) return gl;
    gl = surface.getContext("webgl2", CONTEXT_OPTIONS) ?? surface.getContext("webgl", CONTEXT_OPTIONS);
    gl?.clear(gl.COLOR_BUFFER_BIT);
    return gl;
  };
  return {
    name: "Spine",
    surface,
    // Everything that is not a Live2D moc is a skeleton with its atlas.
    accepts: (entry) => !isLive2DEntry(entry),
    createScene: () => new SpineScene(surface, context, runtimeFor),
  };
}

// One skin of the given ones (later ones winning) without the attachments named in `hidden`;
// `removed` gets the names taken out.
function composeSkin(spine, name, skins, hidden, removed) {
  const skin = new spine.Skin(name);
  for (const each of skins) skin.addSkin(each);
  for (const { slotIndex, name: key, attachment } of skin.getAttachments()) {
    if (!hidden.has(attachment.name)) continue;
    skin.removeAttachment(slotIndex, key);
    removed.add(attachment.name);
  }
  return skin;
}

// One ticked row per attachment name on show; and, unticked, the names hidden in this
// skeleton (`removed`). Background layers get none.
export function attachmentRows(skeleton, removed = new Set()) {
  const shown = new Set(skeleton.slots.map((slot) => slot.getAttachment()?.name).filter(Boolean));
  const rows = [...shown].map((name) => ({ key: name, name, checked: true }));
  for (const name of removed) if (!shown.has(name)) rows.push({ key: name, name, checked: false });
  return sortNaturally(rows, (row) => row.name);
}

function include(set, item, included) {
  if (included) set.add(item);
  else set.delete(item);
}

// The named skin that shows the most of a character: the one with attachments for the most
// slots (a full body rather than a prop), the first in the file's order among equals.
function fullestSkin(skins) {
  const slots = (skin) => new Set(skin.getAttachments().map(({ slotIndex }) => slotIndex)).size;
  return skins.reduce((fullest, skin) => (slots(skin) > slots(fullest) ? skin : fullest), skins[0]);
}

// The named skins' rows, in the skeleton's order.
function skinRows(skins, ticked = new Set()) {
  return skins.map(({ name }) => ({ key: name, name, checked: ticked.has(name) }));
}

class SpineScene {
  #surface;
  #context;
  #runtimeFor;
  #spine;
  #gl;
  #drawing;
  #assets;
  // Main skeleton first, then the layers: { skeleton, state }.
  #records = [];
  // What the main skeleton draws over the animation on show (animationBounds), which the
  // surface is fitted by.
  #bounds;
  #view = { scale: 1, moveX: 0, moveY: 0, rotate: 0 };
  #premultipliedAlpha = false;
  #debugView = false;
  // What the surface shows under the model (scenes/backdrop.js).
  #background;
  #animation = "";
  #overlay = "";
  #loop = true;
  // The skeleton's own default skin (the data's is swapped for a copy without the hidden
  // attachments), its named skins and those ticked.
  #defaultSkin;
  #namedSkins = [];
  #tickedSkins = new Set();
  // Names hidden by the user, in this scene or before; and those this skeleton has.
  #hidden = new Set();
  #removed = new Set();
  // The reading of the scene's files (preload), once.
  #reading;
  // Whether a skeleton has physics constraints (4.2).
  #physics = false;
  #drawn = false;
  #disposed = false;

  constructor(surface, context, runtimeFor) {
    this.#surface = surface;
    this.#context = context;
    this.#runtimeFor = runtimeFor;
  }

  get surface() {
    return this.#surface;
  }

  async load(dirName, entry, { signal, carried }) {
    const { version, mainPath, details } = await this.preload(dirName, entry, { signal });
    signal.throwIfAborted();
    try {
      return this.#start(version, carried, details);
    } catch (error) {
      throw failure(mainPath, error);
    }
  }

  // The runtime of the skeleton's version, its files, the skeleton data and what the atlases tell.
  preload(dirName, entry, { signal }) {
    this.#reading ??= this.#read(dirName, entry, signal);
    return this.#reading;
  }

  async #read(dirName, entry, signal) {
    const files = sceneFiles(dirName, entry);
    const mainPath = files[0].skeleton;
    const reading = spineVersion(mainPath);
    this.#context();
    let version;
    let binary;
    try {
      ({ version, binary } = await reading);
    } catch (error) {
      throw failure(mainPath, error);
    }
    const spine = await this.#runtimeFor(version);
    signal.throwIfAborted();
    if (!spine) throw failure(mainPath, unreadVersion(version, SPINE_VERSIONS));
    this.#spine = spine;
    // A surface without WebGL, or a runtime that refuses the context, fails here.
    try {
      const gl = this.#context();
      this.#drawing = new SkeletonDrawing(spine, gl);
      this.#gl = gl;
      this.#assets = new spine.AssetManager(gl);
      markAssetPromisesHandled(this.#assets);
    } catch (error) {
      throw failure(mainPath, error);
    }
    await loadFiles(this.#assets, files, binary, signal);
    for (const file of files) {
      try {
        this.#records.push(this.#makeRecord(readSkeletonData(spine, this.#assets, file, binary)));
      } catch (error) {
        throw skeletonFailure(file.skeleton, error, binary, !binary && this.#assets.get(file.skeleton));
      }
    }
    try {
      const { pages, premultiplied } = atlasPages(this.#assets, files);
      return { version, mainPath, details: { encoding: binary ? "binary" : "JSON", pages, premultiplied } };
    } catch (error) {
      throw failure(mainPath, error);
    }
  }

  // A skeleton posed by its own animation state, playing its first animation.
  #makeRecord(data) {
    const spine = this.#spine;
    const skeleton = new spine.Skeleton(data);
    // Default mix time zero: a change of animation cuts without a cross-fade.
    const state = new spine.AnimationState(new spine.AnimationStateData(data));
    if (data.animations.length > 0) state.setAnimation(0, data.animations[0].name, this.#loop);
    return { skeleton, state };
  }

  // What the scene before chose is kept where it applies: the animation and the overlay by
  // name, skins by name, attachments hidden by name. Without a carried skin, the fullest named
  // skin is ticked, so that a skeleton made of skins shows a character.
  #start(version, carried, { encoding, pages, premultiplied }) {
    const { data } = this.#main();
    this.#physics = this.#records.some(({ skeleton }) => skeleton.physicsConstraints?.length > 0);
    this.#defaultSkin = data.defaultSkin;
    this.#namedSkins = data.skins.filter((skin) => skin !== data.defaultSkin);
    const carriedSkins = this.#namedSkins.filter(({ name }) => carried.skins.includes(name));
    const ticked = carriedSkins.length > 0 ? carriedSkins : [fullestSkin(this.#namedSkins)].filter(Boolean);
    this.#tickedSkins = new Set(ticked.map(({ name }) => name));
    this.#hidden = new Set(carried.hiddenAttachments);
    this.#composeSkins();
    this.#animation = this.#findAnimation(carried.animation)?.name ?? data.animations[0]?.name ?? "";
    this.#overlay = this.#findAnimation(carried.overlay)?.name ?? "";
    this.#setTrack(0, this.#animation);
    this.#setTrack(1, this.#overlay);
    this.#restartPose(PHYSICS_RESET);
    this.#fitAnimation();
    const animations = animationOptions(data.animations);
    return {
      kind: "spine",
      version,
      animations: animations.length > 0 ? animations : [{ value: "", label: "(setup pose)", textKey: "setupPose" }],
      animation: this.#animation,
      overlays: animations.length > 0 ? [{ value: "", label: "(none)", textKey: "noOverlay" }, ...animations] : [],
      overlay: this.#overlay,
      expressions: [],
      panels: this.#panels(),
      options: this.#drawing.choosesAlpha ? ["premultipliedAlpha", "debug"] : ["debug"],
      modelOptions: premultiplied && this.#drawing.choosesAlpha ? { premultipliedAlpha: true } : {},
      originalSize: this.drawnSize(),
      details: {
        format: `Spine ${data.version || version}`,
        encoding,
        pictures: { count: pages, textKey: "atlasPages" },
      },
    };
  }

  #main() {
    return this.#records[0].skeleton;
  }

  // The fit for the animation on show over its cycle, the overlay's too, with the skins ticked.
  #fitAnimation() {
    this.#bounds = animationBounds(this.#spine, this.#main(), [this.#animation, this.#overlay]);
  }

  // A change of what is drawn fits it anew, unless the user has zoomed or panned since the last fit.
  #fitUnlessMoved() {
    const { scale, moveX, moveY } = this.#view;
    if (scale === 1 && moveX === 0 && moveY === 0) this.#fitAnimation();
  }

  // The runtimes refuse to look up an empty name.
  #findAnimation(name) {
    return name ? this.#main().data.findAnimation(name) : null;
  }

  // The animation on a track of every skeleton that has it, from time 0. On the main track a
  // layer without it keeps its own; on the overlay's it plays none.
  #setTrack(track, name) {
    for (const { skeleton, state } of this.#records) {
      if (name && skeleton.data.findAnimation(name)) state.setAnimation(track, name, this.#loop);
      else if (track > 0) state.clearTrack(track);
    }
  }

  // Every skeleton from its setup pose in its animations' pose at the current time, so that
  // nothing an animation no longer keys keeps the value it last set; physics as `physics` says.
  #restartPose(physics) {
    for (const { skeleton } of this.#records) skeleton.setToSetupPose();
    this.#pose(physics);
  }

  #pose(physics) {
    for (const { skeleton, state } of this.#records) {
      state.apply(skeleton);
      skeleton.updateWorldTransform(physics);
    }
  }

  // Every track of every skeleton: the main one, the overlay, on the layers too.
  *#tracks() {
    for (const { state } of this.#records) yield* state.tracks.filter(Boolean);
  }

  #mainTrack() {
    return this.#records[0]?.state.tracks[0] ?? undefined;
  }

  // A skeleton with named skins shows their panel first.
  #panels() {
    const attachments = attachmentRows(this.#main(), this.#removed);
    if (this.#namedSkins.length === 0) return { attachments };
    return { skins: skinRows(this.#namedSkins, this.#tickedSkins), attachments };
  }

  // The skeleton's skin: the ticked skins in the skeleton's order over the default skin, both
  // without the hidden attachments. The runtimes fall back to the data's default skin for any
  // slot, so that one is swapped for a copy without them. The caller poses the skeleton anew.
  #composeSkins() {
    const spine = this.#spine;
    const skeleton = this.#main();
    const removed = new Set();
    if (this.#defaultSkin) {
      skeleton.data.defaultSkin = composeSkin(
        spine,
        this.#defaultSkin.name,
        [this.#defaultSkin],
        this.#hidden,
        removed,
      );
    }
    const ticked = this.#namedSkins.filter(({ name }) => this.#tickedSkins.has(name));
    skeleton.setSkin(composeSkin(spine, "_", ticked, this.#hidden, removed));
    this.#removed = removed;
  }

  update(seconds) {
    for (const { skeleton, state } of this.#records) {
      state.update(seconds);
      state.apply(skeleton);
      // The skeleton clock drives 4.2's physics constraints; 4.1 has no clock, the others only count it.
      skeleton.update?.(seconds);
      skeleton.updateWorldTransform(PHYSICS_UPDATE);
    }
  }

  render() {
    this.#draw(this.#surface.width, this.#surface.height, this.#view, this.#background);
    this.#drawn = true;
  }

  // Everything the scene shows is drawn here, on the surface and into export targets alike,
  // into whatever framebuffer is bound.
  #draw(width, height, view, background) {
    const skeletons = this.#records.map(({ skeleton }) => skeleton);
    const options = { premultipliedAlpha: this.#premultipliedAlpha, debug: this.#debugView };
    const box = framedBox(this.#bounds, this.#main().data, width, height);
    this.#drawing.draw(skeletons, box, width, height, view, options, background);
  }

  setBackground(background) {
    this.#background = background;
  }

  // The surface's size is read as each frame is drawn.
  resize() {}

  // What the runtime made on the context lost went with it: the pictures go up again and the
  // drawing is made anew.
  restore() {
    restorePictures(this.#assets);
    this.#drawing = new SkeletonDrawing(this.#spine, this.#gl);
  }

  applyView(view) {
    this.#view = view;
  }

  // The whole model over the animation on show, with the skins ticked.
  setFit() {
    this.#fitAnimation();
  }

  setOption(name, value) {
    if (name === "premultipliedAlpha") this.#premultipliedAlpha = value;
    else if (name === "debug") this.#debugView = value;
  }

  // On every skeleton that has it, from the setup pose, fitted anew. The attachments on show
  // change with the animation, so the panels come anew.
  play(value) {
    const animation = this.#findAnimation(value);
    if (!animation) return undefined;
    this.#setTrack(0, animation.name);
    this.#animation = animation.name;
    this.#restartPose(PHYSICS_RESET);
    this.#fitUnlessMoved();
    return this.#panels();
  }

  // The overlay: an animation on track 1, over the main one, from its start, on the same
  // clock and with the same loop; "" plays none.
  playOverlay(value) {
    const name = this.#findAnimation(value)?.name ?? "";
    this.#setTrack(1, name);
    this.#overlay = name;
    this.#restartPose(PHYSICS_POSE);
    this.#fitUnlessMoved();
    return this.#panels();
  }

  // The pose at a time is the animation's there. Physics (4.2's constraints) depend on the way
  // the pose was come to: they start at rest at the cycle's start and run one cycle unseen, as
  // the loop brings them round, then on to the time, so that a time is posed alike however it
  // is come to.
  seek(seconds) {
    const time = Math.min(Math.max(seconds, 0), this.duration());
    for (const track of this.#tracks()) track.trackTime = this.#physics ? 0 : time;
    // The physics step by differences of the skeleton clock, alike from one seek to another
    // only from the same start.
    if (this.#physics) for (const { skeleton } of this.#records) skeleton.time = 0;
    this.#restartPose(PHYSICS_RESET);
    if (!this.#physics) return;
    this.#stepBy(this.duration());
    for (const track of this.#tracks()) track.trackTime = 0;
    this.#restartPose(PHYSICS_POSE);
    this.#stepBy(time);
  }

  // Physics depend on the pose's path as well as on the time: a seek steps them as the window
  // plays them, a display frame at a time, in whole steps and the rest, so that an export at
  // that rate takes the same steps at the same times of the skeleton clock.
  #stepBy(seconds) {
    const steps = Math.floor(seconds / SEEK_STEP_SECONDS + 1e-9);
    for (let i = 0; i < steps; i++) this.update(SEEK_STEP_SECONDS);
    const left = seconds - steps * SEEK_STEP_SECONDS;
    if (left > 1e-9) this.update(left);
  }

  async restart() {
    for (const track of this.#tracks()) track.trackTime = 0;
    this.#restartPose(PHYSICS_POSE);
  }

  time() {
    const track = this.#mainTrack();
    return track ? cycleTime(track) : 0;
  }

  // What the animation on show draws over its cycle, sampled as the fit samples it: a
  // skeleton's declared size may be far from it, or absent.
  drawnSize() {
    const { data } = this.#main();
    const box = animationBounds(this.#spine, this.#main(), [this.#animation, this.#overlay])?.whole;
    return box ? { width: box.width, height: box.height } : { width: data.width, height: data.height };
  }

  duration() {
    const track = this.#mainTrack();
    return track ? track.animationEnd - track.animationStart : 0;
  }

  get loop() {
    return this.#loop;
  }

  // Each track keeps its place in the cycle: a track many cycles on starts its next one from there.
  set loop(on) {
    this.#loop = on;
    for (const track of this.#tracks()) {
      track.trackTime = cycleTime(track);
      track.loop = on;
    }
  }

  // The Layer's animation moves the skeleton too, over a main one that holds one pose.
  moving() {
    return [...this.#tracks()].some((track) => {
      const duration = track.animationEnd - track.animationStart;
      return duration > 0 && (this.#loop || track.trackTime < duration);
    });
  }

  target(width, height, view, background) {
    return createFramebufferTarget(this.#gl, width, height, () => this.#draw(width, height, view, background));
  }

  // A skin row adds or takes away its skin, and the fit follows the new combination unless
  // the user has zoomed or panned since the last fit; an attachment row shows or hides its name.
  // The animation's pose at its time comes back, physics as they were.
  changeRow(panel, { name }, value) {
    if (panel === "skins") include(this.#tickedSkins, name, value);
    else if (panel === "attachments") include(this.#hidden, name, !value);
    else return undefined;
    this.#composeSkins();
    this.#restartPose(PHYSICS_POSE);
    if (panel === "skins") this.#fitUnlessMoved();
    return this.#panels();
  }

  choices() {
    return {
      animation: this.#animation,
      overlay: this.#overlay,
      skins: [...this.#tickedSkins],
      hiddenAttachments: [...this.#hidden],
    };
  }

  // Releases everything the scene made on the GL context.
  dispose() {
    if (this.#disposed) return;
    this.#disposed = true;
    if (this.#assets) releasePictures(this.#assets);
    this.#assets?.dispose();
    this.#drawing?.dispose();
    this.#records = [];
    if (this.#drawn) this.#gl.clear(this.#gl.COLOR_BUFFER_BIT);
  }
}
