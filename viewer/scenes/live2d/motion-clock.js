// A Live2D model's own clock and its posing: the motion chosen and where in it the model is,
// the first pose that "(none)" and a seek back put back, and the sliders' values kept over
// what the model's update drives. The scene, not the display layer, decides where in its
// motion the model is: the model's whole update (motion, expression, physics, breath, eye
// blink) runs on this clock.
import { parseMotionValue } from "../../lists.js";
import { logError } from "../../shell.js";
import { mendCubism2Blink } from "./blink.js";

// The display layer's motion priority that interrupts whatever plays.
const FORCE = 3;
// A seek steps the model at this rate: motion curves take any time, but physics and breath
// integrate their steps.
const SEEK_STEP_SECONDS = 1 / 60;
// Longer than any pose's fade between its parts.
const POSE_FADE_SECONDS = 60;
// The first entry of the motions: none plays, so the model holds the pose the parameter
// sliders give it (idle motions never start by themselves). An export has nothing to play.
export const NO_MOTION = { value: "", label: "(none)", textKey: "noMotion", exportable: false };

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
  // Seconds into the motion playing, and whether it starts again at its end.
  #time = 0;
  #loop = true;
  // The model's own clock in milliseconds, which only runs forward: expressions fade in by it,
  // and Cubism 2 takes its motions' and physics' time from it.
  #now = 0;
  // A Cubism 2 model's parameter values before any motion, which "(none)" and a seek back put back.
  #restPose;
  // Moved sliders: parameter index -> value.
  #pins = new Map();
  #ended = false;

  // `model` in its first pose; `requestFrame()` once a motion chosen has loaded and plays.
  constructor(model, requestFrame) {
    this.#model = model;
    this.#requestFrame = requestFrame;
    const { internalModel } = model;
    const { coreModel, motionManager } = internalModel;
    if (!coreModel._model) {
      this.#restPose = Float32Array.from(cubism2Parameters(coreModel));
      mendCubism2Blink(internalModel);
    }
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

  // The clock's seconds: the motion to its end, where it starts again or holds its last frame.
  // With no motion, the model still breathes and blinks, and its physics settle.
  update(seconds) {
    const duration = this.duration();
    if (!this.#playing || duration <= 0) {
      this.#advance(seconds);
      return;
    }
    let left = seconds;
    if (this.#time + left >= duration) {
      const toEnd = duration - this.#time;
      this.#advance(toEnd);
      if (!this.#loop) {
        this.#time = duration;
        return;
      }
      left = (left - toEnd) % duration;
      this.#replay();
    }
    this.#advance(left);
    this.#time += left;
  }

  // The whole model by `seconds` of its own clock, which Cubism 2's runtime keeps globally.
  #advance(seconds) {
    const { internalModel } = this.#model;
    this.#now += seconds * 1000;
    if (internalModel instanceof PIXI.live2d.Cubism2InternalModel) UtSystem.setUserTimeMSec(this.#now);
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
    if (internalModel instanceof PIXI.live2d.Cubism2InternalModel) pose.update(POSE_FADE_SECONDS * 1000);
    else pose.updateParameters(coreModel, POSE_FADE_SECONDS);
    coreModel.update();
  }

  // A slider's value, which the model keeps over what its update drives.
  pin(index, value) {
    this.#model.internalModel.coreModel._parameterValues[index] = value;
    this.#pins.set(index, value);
  }

  // The motion playing, alone and from its start at the model's time now (the queue managers
  // of both Cubism runtimes start an entry at its first update, this one).
  #replay() {
    const { queueManager } = this.#model.internalModel.motionManager;
    queueManager.stopAllMotions();
    queueManager.startMotion(this.#playing, false, this.#now / 1000);
    this.#time = 0;
    this.#advance(0);
  }

  seek(seconds) {
    if (!this.#playing) return;
    const time = Math.min(Math.max(seconds, 0), this.duration());
    if (time < this.#time) {
      this.#rest();
      this.#replay();
    }
    this.#stepTo(time);
  }

  // The parameters back where they were before any motion, so that a time is posed alike
  // however a seek came to it and "(none)" shows the first pose: a Cubism 3+ model's defaults
  // (where the sliders started) with its pose's first parts, physics and breath at rest; a
  // Cubism 2 model's first pose, which it was fitted by (its physics and breath offer no reset).
  #rest() {
    const { coreModel, physics, breath, pose } = this.#model.internalModel;
    if (coreModel._model) {
      coreModel._parameterValues.set(coreModel._model.parameters.defaultValues);
      coreModel.saveParameters();
      // Motions also switch between a pose's parts (one arm drawn or another), which the
      // sliders of the hidden part would not move.
      pose?.reset(coreModel);
      physics?.initialize();
      if (breath) breath._currentTime = 0;
    } else {
      // The array grows when the display layer asks for a parameter the moc lacks.
      const values = cubism2Parameters(coreModel);
      values.set(this.#restPose.subarray(0, Math.min(values.length, this.#restPose.length)));
      coreModel.saveParam();
    }
  }

  // Only the last step deforms the model: the steps before move parameters alone (motion,
  // physics and breath read and write nothing else), at a twentieth of the cost.
  #stepTo(time) {
    const { coreModel } = this.#model.internalModel;
    const deform = coreModel.update;
    coreModel.update = () => {};
    try {
      while (time - this.#time > SEEK_STEP_SECONDS) {
        this.#advance(SEEK_STEP_SECONDS);
        this.#time += SEEK_STEP_SECONDS;
      }
    } finally {
      coreModel.update = deform;
    }
    this.#advance(time - this.#time);
    this.#time = time;
  }

  get loop() {
    return this.#loop;
  }

  set loop(on) {
    this.#loop = on;
  }

  // Also with no motion playing ("(none)", or one still loading) the model moves by itself.
  moving() {
    return !this.#playing || this.#loop || this.#time < this.duration();
  }

  // The chosen motion from its start, also when it plays already (the display layer would
  // leave a motion on show as it is); it plays once its file has loaded, and until then its
  // time stays 0. "(none)" plays nothing and puts the model back in its first pose.
  play(value) {
    const { motionManager } = this.#model.internalModel;
    motionManager.stopAllMotions();
    this.#motion = value;
    this.#playing = undefined;
    this.#time = 0;
    if (value === NO_MOTION.value) {
      this.#motionStart = Promise.resolve();
      this.#rest();
    } else {
      const { group, index } = parseMotionValue(value);
      const start = motionManager.startMotion(group, index, FORCE).then(
        (started) => {
          // A file that failed to load was reported as it failed.
          if (this.#ended || this.#motionStart !== start || !started) return;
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

  async restart() {
    await this.#motionStart;
    if (this.#playing) this.#replay();
  }

  time() {
    return this.#time;
  }

  // The motion's length once it plays (restart() waits for that), 0 before and for "(none)";
  // a looping motion counts one loop.
  duration() {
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
