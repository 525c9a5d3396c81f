// Spine scenes: the runtime version a skeleton asks for, its loading through that runtime,
// and its drawing, main skeleton over its background layers. The surface keeps one GL
// context for its life: the first scene makes it, every later one, of any version, wraps it.
import { animationOptions, sortNaturally } from "../lists.js";
import { convertFileSrc } from "../shell.js";
import { versionFromSkeletonBytes, versionFromSkeletonJson } from "../spine/version.js";

const PHYSICS_UPDATE = 2;
// Alpha for the page background behind, and a drawing buffer that stays readable between frames for export.
const CONTEXT_OPTIONS = { alpha: true, preserveDrawingBuffer: true };

// `runtimeFor(version)` resolves to the runtime namespace of a version ("4.2"), or to
// undefined when there is none for it.
export function createSpineKind({ surface, runtimeFor }) {
  let gl;
  const context = () =>
    (gl ??= surface.getContext("webgl2", CONTEXT_OPTIONS) ?? surface.getContext("webgl", CONTEXT_OPTIONS));
  return {
    name: "Spine",
    surface,
    // Everything that is not a Live2D moc is a skeleton with its atlas.
    accepts: (entry) => !entry[1].includes(".moc"),
    createScene: () => new SpineScene(surface, context, runtimeFor),
  };
}

// The runtime version named by a skeleton file: "3.8", "4.2"; "" when the extension names neither form.
async function spineVersion(path, extension) {
  if (extension.includes(".skel"))
    return versionFromSkeletonBytes(new Uint8Array(await (await readLocalFile(path)).arrayBuffer()));
  if (extension.includes(".json")) return versionFromSkeletonJson(await (await readLocalFile(path)).text());
  return "";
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

function setupPoseBounds(spine, skeleton) {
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

// One ticked row per named attachment on show, with its slot's index; and, unticked, the
// attachments hidden by name (`hidden`: name -> { slotIndex }). Background layers get none.
export function attachmentRows(skeleton, hidden = new Map()) {
  const rows = [];
  skeleton.slots.forEach((slot, index) => {
    const name = slot.getAttachment()?.name;
    if (name) rows.push({ key: index, name, checked: true });
  });
  for (const [name, { slotIndex }] of hidden) rows.push({ key: slotIndex, name, checked: false });
  return sortNaturally(rows, (row) => row.name);
}

// Every skin but the first (the default skin), in the skeleton's order.
export function skinRows(skeleton, ticked = new Set()) {
  return skeleton.data.skins.slice(1).map(({ name }) => ({ key: name, name, checked: ticked.has(name) }));
}

class SpineScene {
  #surface;
  #context;
  #runtimeFor;
  #spine;
  #gl;
  #shader;
  #batcher;
  #renderer;
  #assets;
  #mvp;
  // Main skeleton first, then the layers: { skeleton, state, bounds }.
  #records = [];
  #view = { scale: 1, moveX: 0, moveY: 0, rotate: 0 };
  #premultipliedAlpha = false;
  #animation = "";
  #tickedSkins = new Set();
  // Names hidden by the user, in this scene or before; and what this scene removed for them.
  #hidden = new Set();
  #removed = new Map();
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

  async load(dirName, entry, { signal, carried, nextFrame }) {
    const [stem, skeletonExtension, atlasExtension, ...layerSuffixes] = entry;
    const mainPath = dirName + stem + skeletonExtension;
    let version;
    try {
      version = await spineVersion(mainPath, skeletonExtension);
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
      this.#shader = spine.Shader.newTwoColoredTextured(ctx);
      this.#batcher = new spine.PolygonBatcher(ctx);
      this.#renderer = new spine.SkeletonRenderer(ctx);
      this.#assets = new spine.AssetManager(gl);
      markAssetPromisesHandled(this.#assets);
      this.#mvp = new spine.Matrix4();
    } catch (error) {
      throw failure(mainPath, error);
    }

    // Main skeleton first, then the layers in entry order. A layer's atlas is named by the
    // text of its suffix before the first ".".
    const binary = skeletonExtension.includes(".skel");
    const files = [
      { skeleton: mainPath, atlas: dirName + stem + atlasExtension },
      ...layerSuffixes.map((suffix) => ({
        skeleton: dirName + stem + suffix,
        atlas: dirName + stem + suffix.split(".")[0] + atlasExtension,
      })),
    ];
    const assets = this.#assets;
    for (const { skeleton, atlas } of files) {
      if (binary) assets.loadBinary(skeleton);
      else assets.loadText(skeleton);
      assets.loadTextureAtlas(atlas);
    }
    while (!assets.isLoadingComplete()) await nextFrame();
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
    try {
      const pages = assets.get(files[0].atlas).pages.length;
      return this.#start(version, carried, { encoding: binary ? "binary" : "JSON", pages });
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
    const bounds = setupPoseBounds(spine, skeleton);
    // Default mix time zero: a change of animation cuts without a cross-fade.
    const state = new spine.AnimationState(new spine.AnimationStateData(data));
    if (data.animations.length > 0) state.setAnimation(0, data.animations[0].name, true);
    return { skeleton, state, bounds };
  }

  // The attachment rows list what the animation shows with the default skin; what the scene
  // before chose is kept: the animation by name, attachments hidden by name, skins by position.
  #start(version, carried, { encoding, pages }) {
    const skeleton = this.#main();
    const { data } = skeleton;
    this.#animation = data.animations[0]?.name ?? "";
    this.#pose();
    this.#hidden = new Set(carried.hiddenAttachments);
    this.#hideCarriedAttachments();
    if (this.#findAnimation(carried.animation)) this.play(carried.animation);
    else this.#pose();
    const attachments = attachmentRows(skeleton, this.#removed);
    skinRows(skeleton).forEach((row, index) => carried.skins[index] && this.#tickedSkins.add(row.name));
    this.#composeSkins();
    const skins = skinRows(skeleton, this.#tickedSkins);
    return {
      kind: "spine",
      version,
      animations: animationOptions(data.animations),
      animation: this.#animation,
      expressions: [],
      panels: { attachments, ...(skins.length > 0 && { skins }) },
      options: ["premultipliedAlpha"],
      originalSize: { width: data.width, height: data.height },
      details: { format: `Spine ${data.version || version}`, encoding, textures: pages },
    };
  }

  #main() {
    return this.#records[0].skeleton;
  }

  // The runtimes refuse to look up an empty name.
  #findAnimation(name) {
    return name ? this.#main().data.findAnimation(name) : null;
  }

  // Every skeleton in its animation's pose at the current time.
  #pose() {
    for (const { skeleton, state } of this.#records) {
      state.apply(skeleton);
      skeleton.updateWorldTransform(PHYSICS_UPDATE);
    }
  }

  #panels() {
    const skeleton = this.#main();
    const skins = skinRows(skeleton, this.#tickedSkins);
    return { attachments: attachmentRows(skeleton, this.#removed), ...(skins.length > 0 && { skins }) };
  }

  #hideCarriedAttachments() {
    const skeleton = this.#main();
    const defaultSkin = skeleton.data.defaultSkin;
    skeleton.slots.forEach((slot, slotIndex) => {
      const name = slot.getAttachment()?.name;
      if (!name || !this.#hidden.has(name)) return;
      this.#removed.set(name, { slotIndex, attachment: defaultSkin.getAttachment(slotIndex, name) ?? null });
      defaultSkin.removeAttachment(slotIndex, name);
    });
    skeleton.setToSetupPose();
  }

  #composeSkins() {
    const skeleton = this.#main();
    const skin = new this.#spine.Skin("_");
    skeleton.setSkin(null);
    for (const { name } of skinRows(skeleton, this.#tickedSkins)) {
      if (this.#tickedSkins.has(name)) skin.addSkin(skeleton.data.findSkin(name));
    }
    skeleton.setSkin(skin);
    skeleton.setToSetupPose();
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
    const gl = this.#gl;
    const spine = this.#spine;
    this.#project();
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
    this.#drawn = true;
  }

  // The main skeleton's setup-pose bounds fit the surface at scale 1; pan in screen pixels;
  // rotation by π × rotate about the world origin, clockwise on screen.
  #project() {
    const { scale, moveX, moveY, rotate } = this.#view;
    const { width: surfaceWidth, height: surfaceHeight } = this.#surface;
    const { offset, size } = this.#records[0].bounds;
    const centerX = offset.x + size.x * 0.5;
    const centerY = offset.y + size.y * 0.5;
    const unitsPerPixel = Math.max(size.x / surfaceWidth, size.y / surfaceHeight) / scale;
    const width = surfaceWidth * unitsPerPixel;
    const height = surfaceHeight * unitsPerPixel;
    this.#mvp.ortho2d(
      centerX - width * 0.5 - moveX * unitsPerPixel,
      centerY - height * 0.5 + moveY * unitsPerPixel,
      width,
      height,
    );
    const angle = Math.PI * rotate;
    const cos = Math.cos(angle);
    const sin = Math.sin(angle);
    const rotation = new this.#spine.Matrix4();
    rotation.set([cos, -sin, 0, 0, sin, cos, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]);
    this.#mvp.multiply(rotation);
    this.#gl.viewport(0, 0, surfaceWidth, surfaceHeight);
  }

  // The surface's size is read as each frame is drawn.
  resize() {}

  applyView(view) {
    this.#view = view;
  }

  setOption(name, value) {
    if (name === "premultipliedAlpha") this.#premultipliedAlpha = value;
  }

  // On every skeleton; a background layer without this animation keeps its own. The main
  // skeleton starts it from the setup pose. The attachments on show change with the
  // animation, so the panels come anew.
  play(value) {
    const skeleton = this.#main();
    const animation = this.#findAnimation(value);
    if (!animation) return undefined;
    for (const { state } of this.#records) {
      try {
        state.setAnimation(0, animation.name, true);
      } catch (error) {
        if (!String(error?.message).startsWith("Animation not found")) throw error;
      }
    }
    this.#animation = animation.name;
    skeleton.setToSetupPose();
    this.#pose();
    return this.#panels();
  }

  async restart() {
    for (const { state } of this.#records) {
      const track = state.tracks[0];
      if (track) track.trackTime = 0;
    }
  }

  time() {
    return this.#records[0]?.state.tracks[0]?.trackTime ?? 0;
  }

  duration() {
    return this.#records[0]?.state.tracks[0]?.animationEnd ?? 0;
  }

  setExpression() {}

  changeRow(panel, row, value) {
    if (panel === "attachments") this.#showAttachment(row, value);
    else if (panel === "skins") {
      if (value) this.#tickedSkins.add(row.key);
      else this.#tickedSkins.delete(row.key);
      this.#composeSkins();
    }
  }

  // A ticked row puts back what was removed for its name and is no longer hidden by name;
  // a cleared row takes its attachment out of the default skin.
  #showAttachment({ key: slotIndex, name }, shown) {
    const skeleton = this.#main();
    const defaultSkin = skeleton.data.defaultSkin;
    if (shown) {
      const removed = this.#removed.get(name);
      if (removed?.attachment) defaultSkin.setAttachment(removed.slotIndex, name, removed.attachment);
      this.#removed.delete(name);
      this.#hidden.delete(name);
    } else {
      const attachment = defaultSkin.getAttachment(slotIndex, name);
      if (attachment) {
        this.#removed.set(name, { slotIndex, attachment });
        this.#hidden.add(name);
        defaultSkin.removeAttachment(slotIndex, name);
      }
    }
    skeleton.setToSetupPose();
  }

  choices() {
    const skins = skinRows(this.#main(), this.#tickedSkins).map((row) => row.checked);
    return { animation: this.#animation, skins, hiddenAttachments: [...this.#hidden] };
  }

  // Releases everything the scene made on the GL context.
  dispose() {
    if (this.#disposed) return;
    this.#disposed = true;
    this.#assets?.dispose();
    this.#shader?.dispose();
    this.#batcher?.dispose();
    this.#records = [];
    if (this.#drawn) this.#gl.clear(this.#gl.COLOR_BUFFER_BIT);
  }
}
