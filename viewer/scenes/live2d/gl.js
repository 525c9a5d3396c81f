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
    // Binding a picture whose style changed makes its mipmaps. One not yet on the context is
    // left to the display layer's draw, which makes them as it uploads the picture the way up
    // its runtime reads it (Cubism 2 flips it); an upload here would not.
    make(baseTexture, renderer) {
      if (!modes.has(baseTexture)) return;
      baseTexture.mipmap = modes.get(baseTexture);
      modes.delete(baseTexture);
      if (baseTexture._glTextures[renderer.CONTEXT_UID]) renderer.texture.bind(baseTexture);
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

// What the Live2D kinds of one page share (a set of kinds for the view, another for the
// library's thumbnails), as the scene-graph library and the Cubism runtimes keep it for the
// whole page: the pictures' holds, their deferred mipmaps, and the Cubism 4 shaders.
export function pageWideState() {
  return { textures: textureHolds(), mipmaps: deferredMipmaps(), shaders: cubismShaders() };
}

// The model draws on the renderer's context from its start, bound as the display layer binds
// it at a first draw: Cubism 2 deforms a model only on its context, and a paused model is
// posed before it draws.
function bindContext(model, { gl, CONTEXT_UID }) {
  model.glContextID = CONTEXT_UID;
  model.internalModel.updateWebGLContext(gl, CONTEXT_UID);
}

const isCubism2 = (model) => model.internalModel instanceof PIXI.live2d.Cubism2InternalModel;

// The Cubism 4 framework keeps one set of shader programs for the whole page, made on the
// context it was handed last, and every model draws with it; the display layer reaches it
// through the renderer class only. With a renderer for each set of kinds, a model binds its
// context here: the set taken to another context is deleted on the one it was made on first,
// and made anew at the next draw. Cubism 2 keeps its objects per model and context.
// What the runtimes make at a model's first draw stays when the model is destroyed, and the
// next model to draw makes it anew: the model that drew last on a context releases it.
function cubismShaders() {
  // The renderer whose context the Cubism 4 set is on; undefined while there is none.
  let holder;
  const releaseSet = (model) => model.internalModel.renderer.constructor.doStaticRelease();

  function bind(model, renderer) {
    if (!isCubism2(model)) {
      if (holder !== undefined && holder !== renderer) releaseSet(model);
      holder = renderer;
    }
    bindContext(model, renderer);
  }

  return {
    // From the model's start.
    bind,
    // Before each draw of a bound model.
    use(model, renderer) {
      if (!isCubism2(model) && holder !== renderer) bind(model, renderer);
    },
    // At the end of a model that was bound.
    release(model, renderer) {
      if (isCubism2(model)) {
        releaseCubism2Objects(model.internalModel.coreModel.drawParamWebGL);
      } else if (holder === renderer) {
        releaseSet(model);
        holder = undefined;
      }
    },
  };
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
      renderer.renderTexture.bind(texture);
      return take();
    } finally {
      renderer.renderTexture.bind(null);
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
