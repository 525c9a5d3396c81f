// A Cubism 3+ model's physics over a step of no time. The Cubism 5 framework's physics writes
// nothing for one, where the earlier framework wrote its outputs again: a pose made anew at the
// same time (a paused model, a slider moved, a look) would drop what the physics moved. Its
// last outputs are written again, at the weight of the last step's remainder.
export function physicsAtNoTime(internalModel) {
  const { physics } = internalModel;
  if (typeof physics?.interpolate !== "function") return;
  const evaluate = physics.evaluate;
  let weight;
  physics.evaluate = function (model, seconds) {
    if (seconds > 0) {
      evaluate.call(this, model, seconds);
      const { fps } = this._physicsRig;
      weight = fps > 0 ? this._currentRemainTime * fps : this._currentRemainTime / seconds;
    } else if (weight !== undefined) {
      this.interpolate(model, weight);
    }
  };
}
