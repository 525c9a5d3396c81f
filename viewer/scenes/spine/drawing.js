// Drawing a Spine scene's skeletons through its runtime on one GL context: the background,
// the background layers, the main skeleton on top, and the debug view over it, projected so
// that a fitted box fills the surface as the view zooms, pans and turns it.
import { createBackdrop } from "../backdrop.js";

export class SkeletonDrawing {
  #spine;
  #gl;
  #context;
  #shader;
  #batcher;
  #renderer;
  #mvp;
  #backdrop;
  // The debug view's drawing, made when it is first drawn.
  #debug;
  #unitsPerPixel = 1;

  // Throws where the runtime refuses the context.
  constructor(spine, gl) {
    const context = new spine.ManagedWebGLRenderingContext(gl);
    this.#spine = spine;
    this.#gl = gl;
    this.#context = context;
    this.#shader = spine.Shader.newTwoColoredTextured(context);
    this.#batcher = new spine.PolygonBatcher(context);
    this.#renderer = new spine.SkeletonRenderer(context);
    this.#mvp = new spine.Matrix4();
    this.#backdrop = createBackdrop(gl);
  }

  // Whether the drawing's blending follows the premultipliedAlpha option: 4.3 premultiplies
  // straight pages as it uploads them (by the atlas's `pma` mark) and always blends so.
  get choosesAlpha() {
    return "premultipliedAlpha" in this.#renderer;
  }

  // `skeletons`, the main one first, over `background` (scenes/backdrop.js) into whatever
  // framebuffer is bound, of `width` × `height` pixels; `fit` is the box that fills it at scale 1.
  draw(skeletons, fit, width, height, view, { premultipliedAlpha, debug }, background) {
    const gl = this.#gl;
    const spine = this.#spine;
    this.#project(fit, width, height, view);
    gl.clear(gl.COLOR_BUFFER_BIT);
    this.#backdrop.draw(background, width, height);
    // Layers first, the main skeleton last, on top.
    for (const skeleton of [...skeletons].reverse()) {
      this.#shader.bind();
      this.#shader.setUniformi(spine.Shader.SAMPLER, 0);
      this.#shader.setUniform4x4f(spine.Shader.MVP_MATRIX, this.#mvp.values);
      this.#batcher.begin(this.#shader);
      this.#renderer.vertexEffect = null;
      this.#renderer.premultipliedAlpha = premultipliedAlpha;
      this.#renderer.draw(this.#batcher, skeleton);
      this.#batcher.end();
      this.#shader.unbind();
    }
    if (debug) this.#drawDebug(skeletons[0]);
  }

  // The runtime's own debug drawing of the main skeleton over it: bones, region and mesh
  // outlines with their triangles, bounding boxes, paths and clipping polygons. Its line
  // widths are in world units; scaled by the units per pixel, they keep their width on
  // screen at any zoom. Its colours are straight alpha whatever the pages are.
  #drawDebug(skeleton) {
    const spine = this.#spine;
    this.#debug ??= {
      shader: spine.Shader.newColored(this.#context),
      shapes: new spine.ShapeRenderer(this.#context),
      renderer: new spine.SkeletonDebugRenderer(this.#context),
    };
    const { shader, shapes, renderer } = this.#debug;
    renderer.scale = this.#unitsPerPixel;
    shader.bind();
    shader.setUniform4x4f(spine.Shader.MVP_MATRIX, this.#mvp.values);
    shapes.begin(shader);
    renderer.draw(shapes, skeleton);
    shapes.end();
    shader.unbind();
  }

  // The fitted box fits `surfaceWidth` × `surfaceHeight` at scale 1, centred; pan in pixels;
  // rotation by π × rotate about the box's centre, clockwise on screen.
  #project(fit, surfaceWidth, surfaceHeight, { scale, moveX, moveY, rotate }) {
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

  // What the drawing made on the GL context.
  dispose() {
    this.#shader.dispose();
    this.#batcher.dispose();
    this.#debug?.shader.dispose();
    this.#debug?.shapes.dispose();
    this.#backdrop.dispose();
  }
}
