// A Live2D model's own clock and its posing: the motion chosen and where in its cycle the
// model is, the first pose that "(none)" and a seek put back, and the sliders' values kept over
// what the model's update drives. The scene, not the display layer, decides the time: the
// model's whole update (motion, expression, physics, breath, eye blink) runs on this clock, and
// its breath and blinks are functions of the time into the cycle (breath.js, blink.js), so that
// a loop's last frame joins its first and a time is posed alike by the window and an export.
import { parseMotionValue } from "../../lists.js";
import { logError } from "../../shell.js";
import { blinkOnClock } from "./blink.js";
import { breatheOnClock } from "./breath.js";
import { physicsAtNoTime } from "./physics.js";

// The display layer's motion priority that interrupts whatever plays.
const FORCE = 3;
// Physics integrate their steps: the model is stepped this long at most, at any frame rate, so
// that the window, a seek and an export of any rate step a time alike.
const STEP_SECONDS = 1 / 60;
// With no motion the model holds its idle pose, which breathes and blinks and whose physics
// settle, in a cycle of this length.
export const IDLE_SECONDS = 3;
// Longer than any pose's fade between its parts.
const POSE_FADE_SECONDS = 60;
// The first entry of the motions: none plays, so the model holds the pose the parameter
// sliders give it (idle motions never start by themselves). An export of a model with motions
// leaves it out.
export const NO_MOTION = { value: "", label: "(none)", textKey: "noMotion", exportable: false };
// The one entry of a model without motions: its idle pose, which exports under this name.
export const IDLE_POSE = { value: "", label: "idle", textKey: "idlePose" };

// The parameter values of a Cubism 2 model, which its core keeps under a minified name only.
function cubism2Parameters(coreModel) {
  return coreModel.getModelContext()._$_2;
}

export class MotionClock {
  #model;
  #requestFrame;
  // The motion chosen (its value), the motion object once it plays, and the start of the
  // chosen one, which waits for its file.
  #motion = NO_MOTION.value;
  #playing;
  #motionStart = Promise.resolve();
  // The chosen motion's file failed to load: an Error naming it.
  #failure;
  // The description's folder, which the motions' files are named in.
  #folder;
  // Seconds into the cycle, and whether it starts again at its end.
  #time = 0;
  #loop = true;
  // The model's own clock in milliseconds, which only runs forward: expressions fade in by it,
  // and Cubism 2 takes its motions' and physics' time from it. It starts a second on: Cubism 2's
  // runtime takes a time of 0 for none set and reads the system's clock instead.
  #now = 1000;
  // A Cubism 2 model's parameter values before any motion, which "(none)" and a seek put back.
  #restPose;
  // Moved sliders: parameter index -> value.
  #pins = new Map();
  #ended = false;

  // `model` in its first pose, described in `folder`; `requestFrame()` once a motion chosen has
  // loaded and plays.
  constructor(model, folder, requestFrame) {
    this.#model = model;
    this.#folder = folder;
    this.#requestFrame = requestFrame;
    const { internalModel } = model;
    const { coreModel, motionManager } = internalModel;
    if (!coreModel._model) this.#restPose = Float32Array.from(cubism2Parameters(coreModel));
    const clock = () => ({ time: this.#time, cycle: this.duration() });
    breatheOnClock(internalModel, clock);
    blinkOnClock(internalModel, clock);
    physicsAtNoTime(internalModel);
    // The display layer overwrites parameters driven by motion, physics or eye blink on its
    // next update; re-applying the moved values just before each update keeps them on show.
    internalModel.on("beforeModelUpdate", () => {
      for (const [index, value] of this.#pins) coreModel._parameterValues[index] = value;
    });
    // An idle motion would start by itself once a motion ends, and take its place, or move a
    // model that holds "(none)".
    motionManager.state.shouldRequestIdleMotion = () => false;
  }

  // The value of the motion chosen.
  get motion() {
    return this.#motion;
  }

  // The clock's seconds: the cycle to its end, where it starts again or holds its last frame.
  // While a motion chosen still loads, the model moves on (its physics settle) at time 0.
  update(seconds) {
    const cycle = this.duration();
    if (cycle <= 0) {
      this.#advance(seconds);
      return;
    }
    let left = seconds;
    if (this.#time + left >= cycle) {
      const toEnd = cycle - this.#time;
      this.#advance(toEnd);
      this.#time = cycle;
      if (!this.#loop) return;
      left = (left - toEnd) % cycle;
      this.#replay();
    }
    this.#advance(left);
  }

  // The whole model by `seconds` of its clock, in equal steps of STEP_SECONDS at most. Only the
  // last step deforms the model: those before move parameters alone (motion, physics and breath
  // read and write nothing else), at a twentieth of the cost.
  #advance(seconds) {
    const steps = Math.max(1, Math.ceil(seconds / STEP_SECONDS - 1e-9));
    const step = seconds / steps;
    const { coreModel } = this.#model.internalModel;
    const deform = coreModel.update;
    coreModel.update = () => {};
    try {
      for (let i = 1; i < steps; i++) this.#step(step);
    } finally {
      coreModel.update = deform;
    }
    this.#step(step);
  }

  // One step of the model's update, at the time it reaches; Cubism 2's runtime keeps that
  // time globally.
  #step(seconds) {
    const { internalModel } = this.#model;
    if (this.duration() > 0) this.#time += seconds;
    this.#now += seconds * 1000;
    if (internalModel instanceof PIXI.live2d.CubismLegacyInternalModel) UtSystem.setUserTimeMSec(this.#now);
    internalModel.update(seconds * 1000, this.#now);
  }

  // The model posed anew at the same time, for a paused model to show a change.
  pose() {
    this.#advance(0);
  }

  // The parts the model's pose chose shown at once, their fade run to its end: a motion's first
  // frame may switch a pose to other parts (a raised arm), which its first frames fade in.
  settlePose() {
    const { internalModel } = this.#model;
    const { pose, coreModel } = internalModel;
    if (!pose) return;
    if (internalModel instanceof PIXI.live2d.CubismLegacyInternalModel) pose.update(POSE_FADE_SECONDS * 1000);
    else pose.updateParameters(coreModel, POSE_FADE_SECONDS);
    coreModel.update();
  }

  // A slider's value, which the model keeps over what its update drives.
  pin(index, value) {
    this.#model.internalModel.coreModel._parameterValues[index] = value;
    this.#pins.set(index, value);
  }

  // The cycle from its start: the motion playing alone and from its start at the model's time
  // now (the queue managers of both Cubism runtimes start an entry at its first update, this one).
  #replay() {
    if (this.#playing) {
      const { queueManager } = this.#model.internalModel.motionManager;
      queueManager.stopAllMotions();
      queueManager.startMotion(this.#playing, false, this.#now / 1000);
    }
    this.#time = 0;
    this.#advance(0);
  }

  // A time is posed alike however a seek comes to it, and as a loop brings an export there:
  // from the first pose, one cycle unseen, in which physics settle, and on to the time.
  seek(seconds) {
    const cycle = this.duration();
    if (cycle <= 0) return;
    this.#rest();
    this.#replay();
    this.#advance(cycle);
    this.#replay();
    this.#advance(Math.min(Math.max(seconds, 0), cycle));
  }

  // The parameters back where they were before any motion, so that "(none)" shows the first
  // pose and a seek starts from it: a Cubism 3+ model's defaults (where the sliders started)
  // with its pose's first parts, physics and breath at rest; a Cubism 2 model's first pose,
  // which it was fitted by (its physics offer no reset).
  #rest() {
    const { coreModel, physics, pose } = this.#model.internalModel;
    if (coreModel._model) {
      coreModel._parameterValues.set(coreModel._model.parameters.defaultValues);
      coreModel.saveParameters();
      // Motions also switch between a pose's parts (one arm drawn or another), which the
      // sliders of the hidden part would not move.
      pose?.reset(coreModel);
      physics?.initialize();
    } else {
      // The array grows when the display layer asks for a parameter the moc lacks.
      const values = cubism2Parameters(coreModel);
      values.set(this.#restPose.subarray(0, Math.min(values.length, this.#restPose.length)));
      coreModel.saveParam();
    }
  }

  get loop() {
    return this.#loop;
  }

  set loop(on) {
    this.#loop = on;
  }

  // A motion still loading moves the model too.
  moving() {
    const cycle = this.duration();
    return cycle <= 0 || this.#loop || this.#time < cycle;
  }

  // The chosen motion from its start, also when it plays already (the display layer would
  // leave a motion on show as it is); it plays once its file has loaded, and until then its
  // time stays 0. "(none)" plays no motion and puts the model back in its first pose.
  play(value) {
    const { motionManager } = this.#model.internalModel;
    motionManager.stopAllMotions();
    this.#motion = value;
    this.#playing = undefined;
    this.#failure = undefined;
    this.#time = 0;
    if (value === NO_MOTION.value) {
      this.#motionStart = Promise.resolve();
      this.#rest();
    } else {
      const { group, index } = parseMotionValue(value);
      const start = motionManager.startMotion(group, index, FORCE).then(
        (started) => {
          if (this.#ended || this.#motionStart !== start) return;
          // The display layer keeps null for a file that failed to load, which the diagnostic
          // log has with its reason.
          if (motionManager.motionGroups[group]?.[index] === null) {
            const file = motionManager.getMotionFile(motionManager.definitions[group][index]);
            this.#failure = new Error(`the motion file ${this.#folder + file} could not be loaded`);
          }
          if (!started) return;
          this.#playing = motionManager.motionGroups[group][index];
          this.#advance(0);
          this.#requestFrame();
        },
        (error) => logError(`Live2D motion ${value} could not be started:`, error),
      );
      this.#motionStart = start;
    }
    // Posed at once: a paused model shows the change, a new one is posed before it first draws.
    this.#advance(0);
  }

  // Resolves once the motion chosen plays, posed at its start, or has failed to load.
  started() {
    return this.#motionStart;
  }

  // Rejects with the failure of a motion whose file could not be loaded.
  async restart() {
    await this.#motionStart;
    if (this.#failure) throw this.#failure;
    if (this.duration() > 0) this.#replay();
  }

  time() {
    return this.#time;
  }

  // The cycle's length: the motion's once it plays (restart() waits for that), 0 while it
  // loads, and the idle pose's with "(none)"; a looping motion counts one loop.
  duration() {
    if (this.#motion === NO_MOTION.value) return IDLE_SECONDS;
    const motion = this.#playing;
    if (motion?._loopDurationSeconds !== undefined) return motion._loopDurationSeconds;
    if (typeof motion?.getLoopDurationMSec === "function") return motion.getLoopDurationMSec() / 1000;
    return 0;
  }

  // The model has gone: a motion that loads after plays nothing.
  end() {
    this.#ended = true;
  }
}
