// Viewer core: start-up, the runtime registry, the core state, and the dispatch
// of scenes to the Spine and Live2D loaders.

export let dirFiles;
export let isInit = false;
export let isProcessing = false;
export let modelType = "live2d";
export const spines = {};

export function setProcessing(status) {
  isProcessing = status;
}

export async function processPath(paths) {}

export function init() {}

export function dispose() {}

import { signalReady } from "./shell.js";
signalReady();
