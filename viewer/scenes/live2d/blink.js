// Cubism 2 eye blinks that close. The display layer's blink opens the eyes further where it
// should close them, so it never leaves its closing step and, whenever no motion plays, holds
// the eyes wide open, over an expression too. Its closed step also sets nothing, and the
// model's saved parameters open the eyes again for a frame.
const CLOSING = 1;
const CLOSED = 2;
const OPENING = 3;

// Mends the blink of a Cubism 2 model's display layer model; its other steps stay its own.
export function mendCubism2Blink(internalModel) {
  const blink = internalModel.eyeBlink;
  if (!blink) return;
  const update = blink.update;
  blink.update = function (milliseconds) {
    if (this.eyeState === CLOSING) {
      this.setEyeParams(this.eyeParamValue - milliseconds / this.closingDuration);
      if (this.eyeParamValue <= 0) {
        this.eyeState = CLOSED;
        this.closedTimer = 0;
      }
    } else if (this.eyeState === CLOSED) {
      this.setEyeParams(0);
      this.closedTimer += milliseconds;
      if (this.closedTimer >= this.closedDuration) this.eyeState = OPENING;
    } else {
      update.call(this, milliseconds);
    }
  };
}
