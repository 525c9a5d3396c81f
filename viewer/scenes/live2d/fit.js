// Fitting a Live2D model: the box of what it shows in its first pose, and its place on a
// surface by the fit mode and the view.
import { createModelTarget } from "./gl.js";

// The whole model fills this share of the surface's narrower fit: its motions reach a little
// past the first pose it is fitted by. The portrait framing keeps the same margin.
const WHOLE_MODEL_SHARE = 0.95;
// The longer side, in pixels, of the picture the visible box is read from: 0.2 % of the model.
const PROBE_SIDE = 512;
// A pixel this opaque (of 255) shows: fainter ones are the soft edges of glows and shadows.
const VISIBLE_ALPHA = 16;

// The box around the vertices of the drawables the model may show, in its canvas's pixels:
// all of a Cubism 2 model's, which tells no drawable's opacity, and those Cubism 3+ tells
// visible. Undefined when there are none.
function vertexBounds(internalModel) {
  const { coreModel } = internalModel;
  const cubism3 = !(internalModel instanceof PIXI.live2d.CubismLegacyInternalModel);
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
  if (!(box.right > box.left && box.bottom > box.top)) return undefined;
  return { x: box.left, y: box.top, width: box.right - box.left, height: box.bottom - box.top };
}

// The rows and columns of `pixels` (RGBA, `width` wide, rows bottom-up) that hold a pixel that
// shows, as { left, right, top, bottom } counted from the top left; undefined for none.
function shownPixels(pixels, width, height) {
  const box = { left: width, right: -1, top: height, bottom: -1 };
  for (let row = 0; row < height; row++) {
    const y = height - 1 - row;
    for (let x = 0; x < width; x++) {
      if (pixels[(row * width + x) * 4 + 3] < VISIBLE_ALPHA) continue;
      box.left = Math.min(box.left, x);
      box.right = Math.max(box.right, x);
      box.top = Math.min(box.top, y);
      box.bottom = Math.max(box.bottom, y);
    }
  }
  return box.right < 0 ? undefined : box;
}

// The box of what the model shows in its pose now, in its canvas's pixels: drawn once into a
// small picture over the box of its drawables, and read where it is opaque. Part and drawable
// opacities, a pose's hidden parts, masks and the transparent drawables some models keep for
// their hit areas count as they show, in Cubism 2 and 3+ alike. Where the picture shows
// nothing, the box of its drawables stands in; with none, the canvas.
export function visibleBounds(renderer, model) {
  const { internalModel } = model;
  const canvas = { x: 0, y: 0, width: internalModel.originalWidth, height: internalModel.originalHeight };
  const drawables = vertexBounds(internalModel);
  if (!drawables) return canvas;
  const scale = PROBE_SIDE / Math.max(drawables.width, drawables.height);
  const width = Math.max(1, Math.ceil(drawables.width * scale));
  const height = Math.max(1, Math.ceil(drawables.height * scale));
  const target = createModelTarget(renderer, model, width, height, (texture, transform) => {
    model.scale.set(scale);
    model.pivot.set(drawables.x, drawables.y);
    model.position.set(0, 0);
    model.rotation = 0;
    renderer.render({ container: model.parent, target: texture, clear: true, transform });
  });
  const pixels = new Uint8Array(width * height * 4);
  try {
    target.draw(pixels);
  } finally {
    target.dispose();
  }
  const shown = shownPixels(pixels, width, height);
  if (!shown) return drawables;
  return {
    x: drawables.x + shown.left / scale,
    y: drawables.y + shown.top / scale,
    width: (shown.right + 1 - shown.left) / scale,
    height: (shown.bottom + 1 - shown.top) / scale,
  };
}

// What the model shows (`bounds`) placed on a surface of `width` × `height`: the whole model
// ("contain") inside it with a margin, centred; or a portrait ("portrait"), the model's width
// filling the surface's with the same margin and its top at the top margin, so that a standing
// figure shows its head and chest (a model wider than the surface is shown whole). Then it is
// zoomed, turned and panned about the surface's centre.
export function placeModel(model, bounds, fit, { width, height }, view) {
  const { x, y, width: shownWidth, height: shownHeight } = bounds;
  const whole = WHOLE_MODEL_SHARE * Math.min(width / shownWidth, height / shownHeight);
  const portrait = fit === "portrait";
  const scale = portrait ? Math.max(whole, (WHOLE_MODEL_SHARE * width) / shownWidth) : whole;
  // The model's point at the surface's centre.
  const topMargin = ((1 - WHOLE_MODEL_SHARE) / 2) * height;
  const below = portrait ? Math.min(shownHeight / 2, (height / 2 - topMargin) / scale) : shownHeight / 2;
  model.scale.set(scale * view.scale);
  model.pivot.set(x + shownWidth / 2, y + below);
  model.rotation = view.rotate;
  centreModel(model, { width, height }, view);
}

// The model's point at the surface's centre, panned; its size stays.
export function centreModel(model, { width, height }, view) {
  model.position.set(width / 2 + view.moveX, height / 2 + view.moveY);
}
