// A Live2D model's breath on the scene's clock. The display layer breathes by slow waves over
// the head, body and breath parameters, each on a clock of its own that never comes round with
// the motion; here each wave is a function of the time into the cycle, its period fitted to a
// whole number of waves a cycle, so that the last frame of a loop joins its first. A wave the
// fit makes faster is made smaller alike: it moves no faster than the model's own.

// The display layer's waves, alike for both runtimes: the parameter (Cubism 3+ id, Cubism 2
// id), the amplitude its weight gives it, and the period in seconds.
const WAVES = [
  { id: "ParamAngleX", cubism2: "PARAM_ANGLE_X", amplitude: 7.5, period: 6.5345 },
  { id: "ParamAngleY", cubism2: "PARAM_ANGLE_Y", amplitude: 4, period: 3.5345 },
  { id: "ParamAngleZ", cubism2: "PARAM_ANGLE_Z", amplitude: 5, period: 5.5345 },
  { id: "ParamBodyAngleX", cubism2: "PARAM_BODY_ANGLE_X", amplitude: 2, period: 15.5345 },
];
// The breath parameter itself: Cubism 3+ adds a wave about 0 at half weight, Cubism 2 sets one
// about its middle.
const BREATH = { id: "ParamBreath", cubism2: "PARAM_BREATH", period: 3.2345 };

// A wave of `period` seconds fitted to a cycle of `cycle` seconds, at `time` into it: -1 to 1,
// scaled down where the fit shortened the period. Without a cycle, the wave itself.
export function fittedWave(period, cycle, time) {
  if (!(cycle > 0)) return Math.sin((2 * Math.PI * time) / period);
  const fitted = cycle / Math.max(1, Math.round(cycle / period));
  return Math.min(1, fitted / period) * Math.sin((2 * Math.PI * time) / fitted);
}

// Puts the model's breath on `clock()`, which answers { time, cycle }: the seconds into the
// cycle and its length.
export function breatheOnClock(internalModel, clock) {
  const wave = (period) => {
    const { time, cycle } = clock();
    return fittedWave(period, cycle, time);
  };
  if (internalModel instanceof PIXI.live2d.CubismLegacyInternalModel) {
    const { coreModel } = internalModel;
    const indices = WAVES.map(({ cubism2 }) => coreModel.getParamIndex(cubism2));
    const breath = coreModel.getParamIndex(BREATH.cubism2);
    internalModel.updateNaturalMovements = () => {
      WAVES.forEach(({ amplitude, period }, i) => coreModel.addToParamFloat(indices[i], amplitude * wave(period)));
      coreModel.setParamFloat(breath, 0.5 + 0.5 * wave(BREATH.period));
    };
  } else if (internalModel.breath) {
    // By index in the Core's list: the framework takes ids as its own handles, not names.
    const { ids } = internalModel.coreModel._model.parameters;
    const waves = WAVES.map((each) => ({ ...each, index: ids.indexOf(each.id) })).filter(({ index }) => index >= 0);
    const breath = ids.indexOf(BREATH.id);
    internalModel.breath.updateParameters = (model) => {
      for (const { index, amplitude, period } of waves) model.addParameterValueByIndex(index, amplitude * wave(period));
      if (breath >= 0) model.addParameterValueByIndex(breath, 0.25 * wave(BREATH.period));
    };
  }
}
