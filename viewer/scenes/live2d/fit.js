// Fitting a Live2D model: the box of what it draws in its first pose, and its place on a
// surface by the fit mode and the view.

// The whole model fills this share of the surface's narrower fit: its motions reach a little
// past the first pose it is fitted by.
const WHOLE_MODEL_SHARE = 0.95;

// The box of what the model draws in its first pose, in its canvas's pixels: every drawable's
// vertices after one update of the core model, but those Cubism 3+ tells hidden, its pose's
// parts as they start (Cubism 2 tells no drawable's opacity). Empty, the canvas itself. A
// Cubism 2 model's update also prepares drawing, which needs the GL context its first draw
// brings; its model context's update alone moves the vertices.
export function drawnBounds(internalModel) {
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

// What the model draws (`bounds`) fits `width` × `height`, covering it (by the larger ratio)
// or, for the whole model ("contain"), inside it with a margin (by the smaller), centred; then
// it is zoomed, panned and turned about its middle.
export function placeModel(model, bounds, fit, { width, height }, view) {
  const { x, y, width: drawnWidth, height: drawnHeight } = bounds;
  const scale =
    fit === "contain"
      ? WHOLE_MODEL_SHARE * Math.min(width / drawnWidth, height / drawnHeight)
      : Math.max(width / drawnWidth, height / drawnHeight);
  model.scale.set(scale * view.scale);
  model.pivot.set(x + drawnWidth / 2, y + drawnHeight / 2);
  model.rotation = view.rotate;
  centreModel(model, { width, height }, view);
}

// The model's middle at the surface's centre, panned; its size stays.
export function centreModel(model, { width, height }, view) {
  model.position.set(width / 2 + view.moveX, height / 2 + view.moveY);
}
