// A Live2D model's hit areas: the motion group a tap on each starts, and their outlines with
// their names, which the debug view draws over the model. An area is the box of its drawable
// in the pose on show, as the display layer tests it.

// The group named for the area `name` among `groups`: `Tap` and the area's name, as Cubism 3+
// names them ("TapBody" for "Body"), or Cubism 2's `tap_` and its name ("tap_body"), in any case.
export function tapGroup(name, groups) {
  const plain = (text) => text.toLowerCase().replaceAll("_", "");
  const wanted = `tap${plain(name)}`;
  return groups.find((group) => plain(group) === wanted);
}

// The animation value ("<group>,<index>") of a random motion of the group of the first hit
// area at `point` (surface pixels) that has one; undefined where none does.
export function tapMotion(model, point) {
  const { definitions } = model.internalModel.motionManager;
  const groups = Object.keys(definitions).filter((group) => definitions[group]?.length > 0);
  for (const name of model.hitTest(point.x, point.y)) {
    const group = tapGroup(name, groups);
    if (group !== undefined) return `${group},${Math.floor(Math.random() * definitions[group].length)}`;
  }
  return undefined;
}

const OUTLINE = { width: 2, color: 0xff00ff };
const LABEL = { fontFamily: "sans-serif", fontSize: 14, fill: 0xff00ff, stroke: { color: 0x000000, width: 3 } };

// The areas' outlines and names, drawn with the model (a child of it, in its own pixels), kept
// the same size on screen whatever the model's scale.
export class HitAreaOutlines {
  #model;
  #layer = new PIXI.Container();
  #outlines = new PIXI.Graphics();
  #labels;

  constructor(model) {
    this.#model = model;
    const { hitAreas } = model.internalModel;
    this.#labels = Object.values(hitAreas).map(({ name, index }) => ({
      index,
      text: new PIXI.Text({ text: name, style: LABEL }),
    }));
    this.#layer.addChild(this.#outlines, ...this.#labels.map(({ text }) => text));
    this.#layer.visible = false;
    model.addChild(this.#layer);
  }

  get names() {
    return this.#labels.map(({ text }) => text.text);
  }

  set shown(on) {
    this.#layer.visible = on;
  }

  // Where the areas are in the pose on show, before it is drawn.
  place() {
    if (!this.#layer.visible) return;
    const { internalModel, scale } = this.#model;
    const pixel = 1 / Math.abs(scale.x || 1);
    this.#outlines.clear();
    for (const { index, text } of this.#labels) {
      const { x, y, width, height } = internalModel.getDrawableBounds(index, {});
      this.#outlines.rect(x, y, width, height);
      text.position.set(x + 4 * pixel, y + 2 * pixel);
      text.scale.set(pixel);
    }
    this.#outlines.stroke({ width: OUTLINE.width * pixel, color: OUTLINE.color });
  }
}
