// A kind of scene with the Scene contract's required calls alone, which draws nothing: what the
// page makes of a kind it has never heard of. Node imports it as well as the page (/@tests/).
export const BARE_DESCRIPTION = {
  kind: "bare",
  version: "1",
  animations: [{ value: "", label: "still" }],
  animation: "",
  expressions: [],
  panels: { parts: [{ key: 0, name: "Bare part", checked: true }] },
  options: [],
  originalSize: { width: 10, height: 20 },
  details: { format: "Bare 1", pictures: { count: 3, textKey: "textureCount" } },
};

export class BareScene {
  loop = true;

  constructor(surface) {
    this.surface = surface;
  }

  async load() {
    return BARE_DESCRIPTION;
  }

  render() {}
  setBackground() {}
  resize() {}
  applyView() {}
  setFit() {}
  play() {}
  changeRow() {}
  dispose() {}
  update() {}
  seek() {}
  async restart() {}

  target() {
    return { draw: (pixels) => pixels.fill(0), capture: async () => new Uint8Array(0), dispose() {} };
  }

  choices() {
    return { animation: "" };
  }

  time() {
    return 0;
  }

  duration() {
    return 0;
  }

  moving() {
    return false;
  }

  drawnSize() {
    return BARE_DESCRIPTION.originalSize;
  }
}

export const createBareKind = (surface) => ({
  name: "Bare",
  surface,
  accepts: () => true,
  createScene: () => new BareScene(surface),
});
