// Spine scenes: the runtime version a skeleton asks for, its loading through that runtime,
// and its drawing, main skeleton over its background layers. The surface keeps one GL
// context for its life: the first scene makes it, every later one, of any version, wraps it.
import { animationOptions, inDirectory, isLive2DEntry, sortNaturally, spineFiles } from "../lists.js";
import { convertFileSrc, mark } from "../shell.js";
import { skeletonVersion } from "../spine/version.js";
import { createFramebufferTarget } from "./offscreen.js";

// How 4.2 poses its physics constraints (the runtimes before ignore it): from rest in the
// current pose, stepped on by the skeleton's clock, or as they are.
const PHYSICS_RESET = 1;
const PHYSICS_UPDATE = 2;
const PHYSICS_POSE = 3;
// Alpha for the page background behind, and a drawing buffer that stays readable between frames for export.
const CONTEXT_OPTIONS = { alpha: true, preserveDrawingBuffer: true };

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

// The runtime version a skeleton file names ("3.8", "4.2") and whether it is binary.
async function spineVersion(path) {
  return skeletonVersion(new Uint8Array(await (await readLocalFile(path)).arrayBuffer()));
}

async function readLocalFile(path) {
  const response = await fetch(convertFileSrc(path));
  if (!response.ok) throw new Error(`Couldn't read ${path}: status ${response.status}`);
  return response;
}

function failure(file, reason) {
  return new Error(`${file}: ${reason instanceof Error ? reason.message : reason}`);
}

// The 4.2 asset loader also keeps a promise per asset, which rejects when the asset fails and
// which nothing awaits. The load reads failures from `errors`, so each promise is marked
// handled as it is stored, and a missing file is no uncaught rejection.
function markAssetPromisesHandled(assets) {
  if (!assets.cache) return;
  assets.cache.assetsLoaded = new Proxy(
    {},
    {
      set(promises, path, promise) {
        promise.catch(() => {});
        promises[path] = promise;
        return true;
      },
    },
  );
}

// The box { x, y, width, height } around what a skeleton draws in its pose; undefined when
// it draws nothing (an empty skin, say).
function drawnBounds(spine, skeleton) {
  const offset = new spine.Vector2();
  const size = new spine.Vector2();
  skeleton.getBounds(offset, size, []);
  const box = { x: offset.x, y: offset.y, width: size.x, height: size.y };
  const usable = Object.values(box).every(Number.isFinite) && (box.width > 0 || box.height > 0);
  return usable ? box : undefined;
}

// The setup pose's box with the skeleton's skin, on a skeleton of its own, so that the pose
// on show and its physics stay as they are.
function setupPoseBounds(spine, skeleton) {
  const probe = new spine.Skeleton(skeleton.data);
  probe.setSkin(skeleton.skin);
  probe.setToSetupPose();
  probe.updateWorldTransform(PHYSICS_UPDATE);
  return drawnBounds(spine, probe);
}

// The box that fits the surface: the one around the given boxes. With none the view would
// not be finite: the exported skeleton size stands in (placed by its x, y where the format
// keeps them, else centred on the origin), or a unit box about the origin.
function fitBox({ data }, boxes) {
  const drawn = boxes.filter(Boolean);
  if (drawn.length > 0) {
    const left = Math.min(...drawn.map((box) => box.x));
    const bottom = Math.min(...drawn.map((box) => box.y));
    const right = Math.max(...drawn.map((box) => box.x + box.width));
    const top = Math.max(...drawn.map((box) => box.y + box.height));
    return { x: left, y: bottom, width: right - left, height: top - bottom };
  }
  const { x, y, width, height } = data;
  if (width > 0 && height > 0) {
    return { x: Number.isFinite(x) ? x : -width / 2, y: Number.isFinite(y) ? y : -height / 2, width, height };
  }
  return { x: -0.5, y: -0.5, width: 1, height: 1 };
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

// The named skins' rows, in the skeleton's order.
function skinRows(skins, ticked = new Set()) {
  return skins.map(({ name }) => ({ key: name, name, checked: ticked.has(name) }));
}

// A picture's decoded pixels belong to its image element until the script heap collects it,
// which sees only the small element: a scene's pictures are let go at its dispose, or every
// scene shown would keep its pages' pixels for an unknown while. The asset manager keeps its
// files in `assets`, 4.2 in `cache.assets`; an atlas holds its pages' textures.
function releasePictures(assets) {
  for (const asset of Object.values(assets.cache?.assets ?? assets.assets ?? {})) {
    for (const texture of asset?.pages?.map((page) => page.texture) ?? [asset])
      texture?.getImage?.()?.removeAttribute?.("src");
  }
}

class SpineScene {
  #surface;
  #context;
  #runtimeFor;
  #spine;
  #gl;
  #managedContext;
  #shader;
  #batcher;
  #renderer;
  #assets;
  #mvp;
  // The debug view's drawing, made when it is first drawn.
  #debug;
  // Main skeleton first, then the layers: { skeleton, state }.
  #records = [];
  // The main skeleton's box that fits the surface at scale 1.
  #fit;
  #unitsPerPixel = 1;
  #view = { scale: 1, moveX: 0, moveY: 0, rotate: 0 };
  #premultipliedAlpha = false;
  #debugView = false;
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
    // Main skeleton first, then the layers in entry order.
    const files = spineFiles(entry).map(({ skeleton, atlas }) => ({
      skeleton: dirName + skeleton,
      atlas: inDirectory(dirName, atlas),
    }));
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
    if (!spine) throw failure(mainPath, `no Spine runtime for version "${version}"`);
    this.#spine = spine;
    // A surface without WebGL, or a runtime that refuses the context, fails here.
    try {
      const gl = this.#context();
      const ctx = new spine.ManagedWebGLRenderingContext(gl);
      this.#gl = gl;
      this.#managedContext = ctx;
      this.#shader = spine.Shader.newTwoColoredTextured(ctx);
      this.#batcher = new spine.PolygonBatcher(ctx);
      this.#renderer = new spine.SkeletonRenderer(ctx);
      this.#assets = new spine.AssetManager(gl);
      markAssetPromisesHandled(this.#assets);
      this.#mvp = new spine.Matrix4();
    } catch (error) {
      throw failure(mainPath, error);
    }

    const assets = this.#assets;
    for (const { skeleton, atlas } of files) {
      if (binary) assets.loadBinary(skeleton);
      else assets.loadText(skeleton);
      assets.loadTextureAtlas(atlas);
    }
    // Polled between tasks, not display frames: the first frames of a page wait for its
    // compositor to start, and the files are there well before.
    while (!assets.isLoadingComplete()) await new Promise((resolve) => setTimeout(resolve));
    mark("model files fetched");
    // Files of a scene ended meanwhile arrive after its dispose; they are released here.
    if (signal.aborted) {
      assets.dispose();
      throw signal.reason;
    }
    // A missing page fails both the picture and its atlas: one message holds every failure.
    const failures = Object.values(assets.errors);
    if (failures.length > 0) throw failure(files[0].skeleton, failures.join("; "));
    for (const file of files) {
      try {
        this.#records.push(this.#loadSkeleton(file, binary));
      } catch (error) {
        // A binary reader that runs past the end of a cut-short file names only the bounds.
        const cutShort = binary && error instanceof RangeError;
        throw failure(
          file.skeleton,
          cutShort ? `the file ends inside its data; is it cut short? (${error.message})` : error,
        );
      }
    }
    // Only the 4.x atlas format marks a page as premultiplied (`pma: true`); the 3.x runtimes
    // read no such field, and their pages count as straight.
    const premultiplied = files.some(({ atlas }) => assets.get(atlas).pages.some((page) => page.pma));
    try {
      const pages = assets.get(files[0].atlas).pages.length;
      return this.#start(version, carried, { encoding: binary ? "binary" : "JSON", pages, premultiplied });
    } catch (error) {
      throw failure(mainPath, error);
    }
  }

  #loadSkeleton({ skeleton: skeletonPath, atlas: atlasPath }, binary) {
    const spine = this.#spine;
    const attachmentLoader = new spine.AtlasAttachmentLoader(this.#assets.get(atlasPath));
    const reader = binary ? new spine.SkeletonBinary(attachmentLoader) : new spine.SkeletonJson(attachmentLoader);
    const data = reader.readSkeletonData(this.#assets.get(skeletonPath));
    const skeleton = new spine.Skeleton(data);
    // Default mix time zero: a change of animation cuts without a cross-fade.
    const state = new spine.AnimationState(new spine.AnimationStateData(data));
    if (data.animations.length > 0) state.setAnimation(0, data.animations[0].name, this.#loop);
    return { skeleton, state };
  }

  // What the scene before chose is kept where it applies: the animation and the overlay by
  // name, skins by name, attachments hidden by name. Without a carried skin, the first named
  // skin is ticked, so that a skeleton made of skins shows a model.
  #start(version, carried, { encoding, pages, premultiplied }) {
    const { data } = this.#main();
    this.#defaultSkin = data.defaultSkin;
    this.#namedSkins = data.skins.filter((skin) => skin !== data.defaultSkin);
    const carriedSkins = this.#namedSkins.filter(({ name }) => carried.skins.includes(name));
    this.#tickedSkins = new Set(
      (carriedSkins.length > 0 ? carriedSkins : this.#namedSkins.slice(0, 1)).map(({ name }) => name),
    );
    this.#hidden = new Set(carried.hiddenAttachments);
    this.#composeSkins();
    this.#animation = this.#findAnimation(carried.animation)?.name ?? data.animations[0]?.name ?? "";
    this.#overlay = this.#findAnimation(carried.overlay)?.name ?? "";
    this.#setTrack(0, this.#animation);
    this.#setTrack(1, this.#overlay);
    this.#restartPose(PHYSICS_RESET);
    this.#fitSkins();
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
      options: ["premultipliedAlpha", "debug"],
      modelOptions: premultiplied ? { premultipliedAlpha: true } : {},
      originalSize: { width: data.width, height: data.height },
      details: { format: `Spine ${data.version || version}`, encoding, textures: pages },
    };
  }

  #main() {
    return this.#records[0].skeleton;
  }

  // The fit for the skins ticked: the setup pose and the pose on show, both in the window,
  // as an animation may move the skeleton away from its setup pose.
  #fitSkins() {
    const spine = this.#spine;
    const skeleton = this.#main();
    this.#fit = fitBox(skeleton, [setupPoseBounds(spine, skeleton), drawnBounds(spine, skeleton)]);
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
    this.#draw(this.#surface.width, this.#surface.height, this.#view);
    this.#drawn = true;
  }

  // Everything the scene shows is drawn here, on the surface and into export targets alike,
  // into whatever framebuffer is bound.
  #draw(width, height, view) {
    const gl = this.#gl;
    const spine = this.#spine;
    this.#project(width, height, view);
    gl.clear(gl.COLOR_BUFFER_BIT);
    // Layers first, the main skeleton last, on top.
    for (const { skeleton } of [...this.#records].reverse()) {
      this.#shader.bind();
      this.#shader.setUniformi(spine.Shader.SAMPLER, 0);
      this.#shader.setUniform4x4f(spine.Shader.MVP_MATRIX, this.#mvp.values);
      this.#batcher.begin(this.#shader);
      this.#renderer.vertexEffect = null;
      this.#renderer.premultipliedAlpha = this.#premultipliedAlpha;
      this.#renderer.draw(this.#batcher, skeleton);
      this.#batcher.end();
      this.#shader.unbind();
    }
    if (this.#debugView) this.#renderDebug();
  }

  // The runtime's own debug drawing of the main skeleton over it: bones, region and mesh
  // outlines with their triangles, bounding boxes, paths and clipping polygons. Its line
  // widths are in world units; scaled by the units per pixel, they keep their width on
  // screen at any zoom. Its colours are straight alpha whatever the pages are.
  #renderDebug() {
    const spine = this.#spine;
    this.#debug ??= {
      shader: spine.Shader.newColored(this.#managedContext),
      shapes: new spine.ShapeRenderer(this.#managedContext),
      renderer: new spine.SkeletonDebugRenderer(this.#managedContext),
    };
    const { shader, shapes, renderer } = this.#debug;
    renderer.scale = this.#unitsPerPixel;
    shader.bind();
    shader.setUniform4x4f(spine.Shader.MVP_MATRIX, this.#mvp.values);
    shapes.begin(shader);
    renderer.draw(shapes, this.#main());
    shapes.end();
    shader.unbind();
  }

  // The fitted box fits `surfaceWidth` × `surfaceHeight` at scale 1, centred; pan in pixels;
  // rotation by π × rotate about the box's centre, clockwise on screen.
  #project(surfaceWidth, surfaceHeight, { scale, moveX, moveY, rotate }) {
    const fit = this.#fit;
    const centerX = fit.x + fit.width * 0.5;
    const centerY = fit.y + fit.height * 0.5;
    const unitsPerPixel = Math.max(fit.width / surfaceWidth, fit.height / surfaceHeight) / scale;
    const width = surfaceWidth * unitsPerPixel;
    const height = surfaceHeight * unitsPerPixel;
    this.#unitsPerPixel = unitsPerPixel;
    this.#mvp.ortho2d(
      centerX - width * 0.5 - moveX * unitsPerPixel,
      centerY - height * 0.5 + moveY * unitsPerPixel,
      width,
      height,
    );
    // Column-major: world (x, y) turns to (cos x + sin y, -sin x + cos y) about the centre.
    const angle = Math.PI * rotate;
    const cos = Math.cos(angle);
    const sin = Math.sin(angle);
    const turnX = centerX - (cos * centerX + sin * centerY);
    const turnY = centerY - (-sin * centerX + cos * centerY);
    const rotation = new this.#spine.Matrix4();
    rotation.set([cos, -sin, 0, 0, sin, cos, 0, 0, 0, 0, 1, 0, turnX, turnY, 0, 1]);
    this.#mvp.multiply(rotation);
    this.#gl.viewport(0, 0, surfaceWidth, surfaceHeight);
  }

  // The surface's size is read as each frame is drawn.
  resize() {}

  applyView(view) {
    this.#view = view;
  }

  // The whole model in its current pose, with the skins ticked.
  setFit() {
    const skeleton = this.#main();
    this.#fit = fitBox(skeleton, [drawnBounds(this.#spine, skeleton)]);
  }

  setOption(name, value) {
    if (name === "premultipliedAlpha") this.#premultipliedAlpha = value;
    else if (name === "debug") this.#debugView = value;
  }

  // On every skeleton that has it, from the setup pose. The attachments on show change with
  // the animation, so the panels come anew.
  play(value) {
    const animation = this.#findAnimation(value);
    if (!animation) return undefined;
    this.#setTrack(0, animation.name);
    this.#animation = animation.name;
    this.#restartPose(PHYSICS_RESET);
    return this.#panels();
  }

  // The overlay: an animation on track 1, over the main one, from its start, on the same
  // clock and with the same loop; "" plays none.
  playOverlay(value) {
    const name = this.#findAnimation(value)?.name ?? "";
    this.#setTrack(1, name);
    this.#overlay = name;
    this.#restartPose(PHYSICS_POSE);
    return this.#panels();
  }

  // A jump in time: the physics history leads elsewhere, so 4.2's constraints start at rest
  // in the pose at that time, as in a skeleton just posed there.
  seek(seconds) {
    const time = Math.min(Math.max(seconds, 0), this.duration());
    for (const track of this.#tracks()) track.trackTime = time;
    this.#restartPose(PHYSICS_RESET);
  }

  async restart() {
    for (const track of this.#tracks()) track.trackTime = 0;
    this.#restartPose(PHYSICS_POSE);
  }

  time() {
    const track = this.#mainTrack();
    return track ? cycleTime(track) : 0;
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

  setExpression() {}

  target(width, height, view) {
    return createFramebufferTarget(this.#gl, width, height, () => this.#draw(width, height, view));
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
    const { scale, moveX, moveY } = this.#view;
    if (panel === "skins" && scale === 1 && moveX === 0 && moveY === 0) this.#fitSkins();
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
    this.#shader?.dispose();
    this.#batcher?.dispose();
    this.#debug?.shader.dispose();
    this.#debug?.shapes.dispose();
    this.#records = [];
    if (this.#drawn) this.#gl.clear(this.#gl.COLOR_BUFFER_BIT);
  }
}
