// Where a Live2D model looks: at the pointer over the view, eased there and back as the
// framework's drag target eases, by the seconds the scene's clock gives it, also while the
// motion is paused. The display layer adds what it is given to the angle, eye and body
// parameters at each update of the model (its focus); it is given nothing while set aside, so
// that a target draws the pose without it.

// The model turns as far as it can once the pointer is this far from the model's middle, in
// halves of the view's width and height.
const REACH = 1;
// The easing stops this near its target (the display layer's own rest).
const AT_REST = 0.01;
// The parameters the display layer turns a Cubism 3+ model by, as it names them.
const TURNED = [
  "idParamAngleX",
  "idParamAngleY",
  "idParamAngleZ",
  "idParamEyeBallX",
  "idParamEyeBallY",
  "idParamBodyAngleX",
];

// A Cubism 3+ model converted from Cubism 2 may keep its parameters' older names
// (PARAM_ANGLE_X for ParamAngleX): where it lacks a newer one, it is turned by the older.
function turnByOlderNames(internalModel) {
  const ids = internalModel.coreModel._model?.parameters.ids;
  if (!ids) return;
  // The display layer holds each as the framework's id handle.
  for (const key of TURNED) {
    const name = internalModel[key].getString().s;
    const older = name.replace(/([a-z])([A-Z])/g, "$1_$2").toUpperCase();
    if (!ids.includes(name) && ids.includes(older)) internalModel[key] = internalModel.idManager.getId(older);
  }
}

// Poses the model by `pose()` at no time, its physics' particles then put back: posed at no
// time, a Cubism 3+ chain follows its root rigidly and keeps the turn it is given, so that a
// paused model's hair and ears would stay where a look took them once it has gone.
export function poseStill(internalModel, pose) {
  const rig = internalModel.physics?._physicsRig?.particles;
  // One of the Cubism framework's vectors, which are no arrays; its runtime may step a
  // particle's vectors in place, so their values are kept.
  const particles = Array.from({ length: rig?.getSize?.() ?? 0 }, (_, index) => rig.at(index));
  const VECTORS = ["position", "lastPosition", "lastGravity", "velocity", "force"];
  const kept = particles.map((particle) => VECTORS.map((name) => ({ x: particle[name].x, y: particle[name].y })));
  pose();
  particles.forEach((particle, index) =>
    VECTORS.forEach((name, at) => {
      particle[name].x = kept[index][at].x;
      particle[name].y = kept[index][at].y;
    }),
  );
}

// The pointer at `point` (layout pixels of a `screen` of { width, height }) as a drag target
// of the model placed there: -1 to 1 each way, y upwards, turned with the model.
export function dragTarget(point, { position, rotation }, screen) {
  const dx = point.x - position.x;
  const dy = point.y - position.y;
  const cos = Math.cos(rotation);
  const sin = Math.sin(rotation);
  const clamp = (value) => Math.min(1, Math.max(-1, value));
  return {
    x: clamp((dx * cos + dy * sin) / ((REACH * screen.width) / 2)),
    y: clamp(-(dy * cos - dx * sin) / ((REACH * screen.height) / 2)),
  };
}

export class PointerLook {
  // The framework's easing, which the display layer keeps for its own clock.
  #easing = new PIXI.live2d.FocusController();
  // What the model's update adds: the eased look, or nothing while set aside. The display
  // layer's own easing step is left out.
  #given = { x: 0, y: 0, update() {} };
  #aside = 0;

  constructor(internalModel) {
    internalModel.focusController = this.#given;
    turnByOlderNames(internalModel);
  }

  // Looks towards `target` ({ x, y } from dragTarget()), or ahead again for none.
  aim(target) {
    this.#easing.focus(target?.x ?? 0, target?.y ?? 0);
  }

  // Eases the look by `seconds`; tells whether it moved, and so whether the pose changes.
  ease(seconds) {
    if (!(seconds > 0)) return this.#moving();
    const { x, y } = this.#easing;
    this.#easing.update(seconds * 1000);
    this.#give();
    return this.#easing.x !== x || this.#easing.y !== y;
  }

  #moving() {
    const { x, y, targetX, targetY } = this.#easing;
    return Math.abs(x - targetX) >= AT_REST || Math.abs(y - targetY) >= AT_REST;
  }

  // Whether the look is in the pose the model's next update makes.
  get shown() {
    return this.#given.x !== 0 || this.#given.y !== 0;
  }

  // Leaves the look out of the pose until the returned function is called (again is harmless).
  setAside() {
    this.#aside++;
    this.#give();
    let aside = true;
    return () => {
      if (!aside) return;
      aside = false;
      this.#aside--;
      this.#give();
    };
  }

  #give() {
    const shown = this.#aside === 0;
    this.#given.x = shown ? this.#easing.x : 0;
    this.#given.y = shown ? this.#easing.y : 0;
  }
}
