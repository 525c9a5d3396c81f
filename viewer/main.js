// Viewer core: start-up, the runtime registry, the core state, and the dispatch
// of scenes to the Spine and Live2D loaders.
import { invoke, listen, logError, onFileDrop, signalReady } from "./shell.js";
import { SPINE_VERSIONS, loadSpineRuntime } from "./spine-runtimes.js";
import { sortNaturally } from "./lists.js";
import { createDirSelector, createSceneSelector } from "./ui.js";
import { resetAttachmentsCache, resetConfiguration, resetModelState, setAspectRatio } from "./events.js";
import { disposeSpine, loadSpineModel } from "./spine-loader.js";
import { disposeLive2D, loadLive2DModel } from "./live2d-loader.js";

export let dirFiles;
export let isInit = false;
export let isProcessing = false;
export let modelType = "live2d";
export const spines = {};
// Each version's load, resolving to its runtime or to nothing when it failed: a scene
// opened at start-up (a path on the command line) may need a runtime still on its way.
const runtimeLoads = {};

export function whenSpineRuntimeLoaded(version) {
  return runtimeLoads[version] ?? Promise.resolve(undefined);
}

const byId = (id) => document.getElementById(id);

// Whether any open request has started a scene: a request that starts none leaves
// `isInit` at this value, so the scene still on show keeps taking input.
let hasStartedScene = false;
// Only the newest open request may show its map; an older one that answers later is dropped.
let latestRequest = 0;

export function setProcessing(status) {
  isProcessing = status;
}

function showSpinner(visible) {
  byId("spinner").hidden = !visible;
}

export async function processPath(paths) {
  if (isProcessing || paths.length !== 1) return;
  const request = ++latestRequest;
  isInit = false;
  let map;
  try {
    map = await invoke("handle_dropped_path", { path: paths[0] });
  } catch (error) {
    logError("Error handling dropped path:", error);
    showSpinner(false);
    setProcessing(false);
    if (request === latestRequest) isInit = hasStartedScene;
    return;
  }
  if (request !== latestRequest) return;
  const dirs = sortNaturally(Object.keys(map));
  if (dirs.length === 0) {
    isInit = hasStartedScene;
    return;
  }
  dirFiles = map;
  createDirSelector(dirs);
  createSceneSelector(dirFiles[dirs[0]]);
  resetAttachmentsCache();
  dispose();
  init();
  isInit = hasStartedScene = true;
  const dialog = byId("dialog");
  if (dialog.open) dialog.close();
}

export function init() {
  const dirName = byId("dirSelector").value;
  const fileNames = dirFiles[dirName][byId("sceneSelector").selectedIndex];
  if (fileNames[1].includes(".moc")) {
    modelType = "live2d";
    loadLive2DModel(dirName, fileNames);
  } else {
    modelType = "spine";
    loadSpineModel(dirName, fileNames);
  }
  resetConfiguration();
  resetModelState();
}

export function dispose() {
  if (modelType === "live2d") disposeLive2D();
  else disposeSpine();
}

function start() {
  // Side by side and unawaited; a runtime that fails is never registered.
  for (const version of SPINE_VERSIONS) {
    runtimeLoads[version] = loadSpineRuntime(version).then((runtime) => (spines[version] = runtime), () => undefined);
  }
  // Layout pixels, as every later resize writes them.
  byId("windowWidth").value = innerWidth;
  byId("windowHeight").value = innerHeight;
  setAspectRatio(innerHeight / innerWidth);
  byId("dialog").showModal();
  listen("progress", (busy) => {
    setProcessing(busy);
    showSpinner(busy);
  });
  onFileDrop((paths) => processPath(paths));
  signalReady();
}

start();
