// A Live2D model's eye blinks on the scene's clock, while no motion plays (a motion keys the
// eyes itself). The display layer blinks at random times on a clock of its own, so no two
// exports of a pose were alike; and its Cubism 2 blink opened the eyes further where it should
// close them. Here the blinks come at even times of the cycle, about every four seconds as the
// display layer's do, each as long as one of its own, and none runs over the cycle's end.
const INTERVAL = 4;
const CLOSING = 0.1;
const CLOSED = 0.05;
const OPENING = 0.15;
const BLINK = CLOSING + CLOSED + OPENING;

// How open the eyes are at `time` into a cycle of `cycle` seconds: 1 open, 0 shut. Without a
// cycle (a motion still loading), open.
export function eyeOpenness(time, cycle) {
  if (!(cycle >= BLINK)) return 1;
  const count = Math.max(1, Math.round(cycle / INTERVAL));
  const span = cycle / count;
  // Each blink in the middle of its span: the eyes are open at the cycle's start and end.
  const into = (time % span) - (span - BLINK) / 2;
  if (into < 0) return 1;
  if (into < CLOSING) return 1 - into / CLOSING;
  if (into < CLOSING + CLOSED) return 0;
  return Math.min(1, (into - CLOSING - CLOSED) / OPENING);
}

// Puts the model's blink on `clock()`, which answers { time, cycle }.
export function blinkOnClock(internalModel, clock) {
  const blink = internalModel.eyeBlink;
  if (!blink) return;
  const openness = () => {
    const { time, cycle } = clock();
    return eyeOpenness(time, cycle);
  };
  if (internalModel instanceof PIXI.live2d.CubismLegacyInternalModel) {
    blink.update = () => blink.setEyeParams(openness());
  } else {
    // The eyes' ids, in one of the Cubism framework's vectors, which are no arrays.
    const ids = blink.getParameterIds();
    blink.updateParameters = (model) => {
      const value = openness();
      for (let index = 0; index < ids.getSize(); index++) model.setParameterValueById(ids.at(index), value);
    };
  }
}
