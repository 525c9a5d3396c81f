// The mouth follows the sound's loudness: the description's LipSync parameters (Cubism 3+;
// Cubism 2 names none, and its models open the mouth by PARAM_MOUTH_OPEN_Y) get the loudness
// at the model's time added to what the motion gives them, at the weight Live2D's own
// framework adds it with.
const WEIGHT = 0.8;
const CUBISM2_MOUTH = "PARAM_MOUTH_OPEN_Y";

// `loudness()` answers 0 to 1 for the time the model is posed at.
export function lipSyncOn(internalModel, loudness) {
  const { coreModel, settings } = internalModel;
  let open;
  if (internalModel instanceof PIXI.live2d.CubismLegacyInternalModel) {
    const index = coreModel.getParamIndex(CUBISM2_MOUTH);
    open = (value) => coreModel.addToParamFloat(index, value, WEIGHT);
  } else {
    // By index in the Core's list: the framework takes ids as its own handles, not names.
    const { ids } = coreModel._model.parameters;
    const indices = (settings.getLipSyncParameters?.() ?? []).map((id) => ids.indexOf(id)).filter((at) => at >= 0);
    open = (value) => {
      for (const index of indices) coreModel.addParameterValueByIndex(index, value, WEIGHT);
    };
  }
  // After motion, expression, physics and pose, so that nothing of them takes it back; the
  // moved sliders go over it.
  internalModel.on("beforeModelUpdate", () => {
    const value = loudness();
    if (value > 0) open(value);
  });
}
