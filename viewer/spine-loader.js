// Spine scenes: version detection, loading through the matching runtime, and the frame loop.

export let spine;
export let skeletons = {};
export let animationStates = [];

export function loadSpineModel(dirName, fileNames) {}

export function disposeSpine() {}
