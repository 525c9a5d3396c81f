// The Live2D kind's GL policy: one renderer for the surface's life, the pictures its scenes
// share and the mipmaps made once a first frame is on screen, a model bound to the context
// from its start, what the Cubism runtimes keep per context or for the whole page, and
// offscreen targets.
import { checkTargetSize, createReadback } from "../offscreen.js";

// `() →` a promise of the renderer of `surface`, made once `runtime()` (the Live2D stack)
// has resolved, with the first Live2D scene.
export function rendererOf(surface, runtime) {
  let renderer;
  return async () => {
    await runtime();
    renderer ??= createRenderer(surface);
    return renderer;
  };
}

async function createRenderer(surface) {
  // The scene-graph library's shared ticker would drive its pointer events and its clean-up of
  // idle GL objects at every display refresh, for ever: the host's frame loop draws, and the
  // models take no pointer input from the library.
  PIXI.Ticker.system.autoStart = false;
  PIXI.Ticker.system.stop();
  PIXI.extensions.add(PIXI.live2d.Live2DPlugin);
  const renderer = new PIXI.WebGLRenderer();
  await renderer.init({
    canvas: surface,
    width: surface.width,
    height: surface.height,
    preserveDrawingBuffer: true,
    backgroundAlpha: 0,
    gcActive: false,
  });
  return renderer;
}

// Where GL runs in software, making the mipmaps of a model's large pictures costs more than the
// rest of its first frame: a picture goes up without them, and they are made once that frame
// is on screen. Kept for the kind, as its scenes share the pictures.
function deferredMipmaps() {
  const deferred = new WeakSet();
  return {
    // `source`: a texture source made without mipmaps, which are to come.
    defer(source) {
      deferred.add(source);
    },
    // A source's update uploads it again at once, with its mipmaps, where it is on the context
    // already, the way up its runtime reads it (`flipY`: Cubism 2 flips it), as the display
    // layer's own upload does; one not yet there goes up with them at its first draw.
    make(source, { gl }, flipY) {
      if (!deferred.delete(source)) return;
      source.autoGenerateMipmaps = true;
      source.mipLevelCount = Math.floor(Math.log2(Math.max(source.pixelWidth, source.pixelHeight))) + 1;
      gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, flipY);
      try {
        source.update();
      } finally {
        gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
      }
      source.style.update();
    },
  };
}

// A model's pictures by URL, so that two loads of one model share them: each scene holds the
// textures it loaded, and a texture is destroyed, and so leaves the map, once no scene holds it.
function textureHolds() {
  const byUrl = new Map();
  const holders = new Map();
  return {
    held: (url) => byUrl.get(url),
    hold(url, texture) {
      byUrl.set(url, texture);
      holders.set(texture, (holders.get(texture) ?? 0) + 1);
    },
    release(textures) {
      for (const texture of textures) {
        const count = holders.get(texture) - 1;
        if (count > 0) {
          holders.set(texture, count);
          continue;
        }
        holders.delete(texture);
        for (const [url, held] of byUrl) if (held === texture) byUrl.delete(url);
        // Its image element would keep the decoded pixels until the script heap collects it.
        const picture = texture.source.resource;
        texture.destroy(true);
        picture?.removeAttribute?.("src");
      }
    },
  };
}

// What the Live2D kinds of one page share (a set of kinds for the view, another for the
// library's thumbnails), as the scene-graph library and the Cubism runtimes keep it for the
// whole page: the pictures' holds, their deferred mipmaps, and the Cubism 3+ shaders.
export function pageWideState() {
  return { textures: textureHolds(), mipmaps: deferredMipmaps(), shaders: cubismShaders() };
}

// The model draws on the renderer's context from its start, bound as the display layer binds
// it at a first draw: Cubism 2 deforms a model only on its context, and a paused model is
// posed before it draws. Cubism 2 keeps its clipping mask per number given, one a renderer.
function bindContext(model, renderer) {
  model.gl = renderer.gl;
  model.internalModel.updateWebGLContext(renderer.gl, renderer.uid);
}

const isCubism2 = (model) => model.internalModel instanceof PIXI.live2d.CubismLegacyInternalModel;

// The Cubism 5 framework keeps a set of shader programs for each context, all in one store for
// the whole page, which the display layer releases only whole (through the renderer class).
// A model releases them at its end, with what it made on its context and the display layer's
// destroy leaves (the mask framebuffers and textures); a renderer whose set went with a
// release since it bound its model has it made anew before its next draw. Cubism 2 keeps its
// objects per model and context.
function cubismShaders() {
  // The releases so far, and how many there had been when each renderer's set was made.
  let releases = 0;
  const madeAt = new WeakMap();
  const releaseAll = (model) => {
    model.internalModel.renderer.constructor.doStaticRelease();
    releases++;
  };
  function bind(model, renderer) {
    bindContext(model, renderer);
    madeAt.set(renderer, releases);
  }
  return {
    // From the model's start.
    bind,
    // Before each draw of a bound model.
    use(model, renderer) {
      if (isCubism2(model) || madeAt.get(renderer) === releases) return;
      model.internalModel.renderer.startUp(renderer.gl);
      madeAt.set(renderer, releases);
    },
    // At the end of a model that was bound.
    release(model) {
      if (isCubism2(model)) {
        releaseCubism2Objects(model.internalModel.coreModel.drawParamWebGL);
        return;
      }
      const { gl, _clippingManager: masks } = model.internalModel.renderer;
      for (const framebuffer of vectorItems(masks?._maskRenderTextures)) gl.deleteFramebuffer(framebuffer);
      for (const texture of vectorItems(masks?._maskColorBuffers)) gl.deleteTexture(texture);
      releaseAll(model);
    },
    // After the renderer's lost context has come back, what the runtimes kept on it is gone:
    // they are made to forget it and the model is bound anew (the scene-graph library uploads
    // the pictures again by itself).
    restore(model, renderer) {
      if (isCubism2(model)) {
        Live2D.frameBuffers[renderer.uid] = Live2D.fTexture[renderer.uid] = undefined;
      } else {
        const masks = model.internalModel.renderer._clippingManager;
        if (masks) masks._maskTexture = null;
        releaseAll(model);
      }
      bind(model, renderer);
    },
  };
}

// The items of one of the Cubism framework's vectors, which are no arrays.
function vectorItems(vector) {
  return Array.from({ length: vector?.getSize() ?? 0 }, (_, index) => vector.at(index));
}

// Cubism 2: the model's shaders and vertex buffers, and the clipping-mask framebuffer kept
// per context. The objects are told by their tag: each Cubism 3+ renderer the display layer
// makes sets the global WebGLBuffer to null.
function releaseCubism2Objects(drawParam) {
  const { gl, glno } = drawParam;
  const deletes = { WebGLBuffer: "deleteBuffer", WebGLProgram: "deleteProgram", WebGLShader: "deleteShader" };
  for (const value of Object.values(drawParam)) {
    const remove = deletes[value?.[Symbol.toStringTag]];
    if (remove) gl[remove](value);
  }
  const mask = Live2D.frameBuffers[glno];
  if (!mask) return;
  gl.deleteFramebuffer(mask.framebuffer);
  gl.deleteRenderbuffer(mask.renderbuffer);
  gl.deleteTexture(mask.texture);
  Live2D.frameBuffers[glno] = Live2D.fTexture[glno] = undefined;
}

// The display layer draws a model only inside a container: drawn as the root, it draws nothing.
export function stageOf(model) {
  const stage = new PIXI.Container();
  stage.addChild(model);
  return stage;
}

// A target (see scene.js) of `width` × `height`: a render texture of the scene-graph library,
// into which `draw(texture, transform)` places `model` and draws it with that transform on the
// scene. The library draws into a texture the other way up from its surface, which turns every
// triangle's winding over and so culls the front of each drawable a model marks for culling
// (all of them, in some models); drawn upside down, as on the surface, the triangles keep their
// winding and the texture's rows come out bottom-up, as a target reads them. The model's
// placement on the surface is put back after each draw.
export function createModelTarget(renderer, model, width, height, draw) {
  const { gl } = renderer;
  checkTargetSize(gl, width, height);
  const texture = PIXI.RenderTexture.create({ width, height });
  const upsideDown = new PIXI.Matrix(1, 0, 0, -1, 0, height);
  const readback = createReadback(gl, width, height);
  function drawAndRead(take) {
    const placed = {
      scale: model.scale.clone(),
      pivot: model.pivot.clone(),
      position: model.position.clone(),
      rotation: model.rotation,
    };
    try {
      draw(texture, upsideDown);
      renderer.renderTarget.bind(texture, false);
      return take();
    } finally {
      renderer.renderTarget.bind(renderer.view.renderTarget, false);
      model.scale.copyFrom(placed.scale);
      model.pivot.copyFrom(placed.pivot);
      model.position.copyFrom(placed.position);
      model.rotation = placed.rotation;
    }
  }
  return {
    draw: (pixels) => drawAndRead(() => readback.read(pixels)),
    capture: () => drawAndRead(readback.start),
    dispose() {
      readback.dispose();
      texture.destroy(true);
    },
  };
}
