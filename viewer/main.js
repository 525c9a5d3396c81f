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

// Start-up (to be completed): runtimes load side by side; one that fails is never registered.
import { SPINE_VERSIONS, loadSpineRuntime } from "./spine-runtimes.js";
import { signalReady } from "./shell.js";
for (const version of SPINE_VERSIONS) {
  loadSpineRuntime(version).then((runtime) => (spines[version] = runtime), () => {});
}
signalReady();
