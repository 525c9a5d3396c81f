// Live2D scenes through the display layer: one application for the viewer's life,
// one model on its stage at a time.

export let currentModel;

export function loadLive2DModel(dirName, fileNames) {}

export function disposeLive2D() {}
