// The third-party runtimes, each fetched and run the first time a scene needs it: a page that
// shows a Spine 4.2 skeleton loads the 4.2 runtime alone, and a Live2D stack only comes with the
// first Live2D model. A scene asked for meanwhile waits for the same load.
import { logError, mark } from "./shell.js";
import { SPINE_VERSIONS, loadSpineRuntime } from "./spine-runtimes.js";

// The Live2D stack, run in this order: the two Cubism runtimes (Cubism Core 5, WebAssembly,
// and Cubism 2), the scene-graph library with its shader and uniform code made without
// generated code (which the page's policy forbids: without it the first sprite or graphic it
// draws throws), then the display layer that drives both runtimes.
const LIVE2D_SCRIPTS = [
  "vendor/live2d/live2dcubismcore.min.js",
  "vendor/live2d/live2d.min.js",
  "vendor/pixi/pixi.min.js",
  "vendor/pixi/unsafe-eval.min.js",
  "vendor/pixi-live2d-engine/index.min.js",
];

function ready(load) {
  return load.then((runtime) => {
    mark("runtime ready");
    return runtime;
  });
}

// `(version) →` the runtime namespace of a Spine version ("4.2"), or undefined when there is none
// for it; one that fails to load counts as none, its reason on the diagnostic log.
export function spineRuntimes() {
  const loads = new Map();
  return (version) => {
    if (!SPINE_VERSIONS.includes(version)) return Promise.resolve(undefined);
    if (!loads.has(version)) {
      const load = loadSpineRuntime(version).catch((error) => {
        logError(`The Spine ${version} runtime did not load:`, error);
        return undefined;
      });
      loads.set(version, ready(load));
    }
    return loads.get(version);
  };
}

// `() →` a promise that resolves once the Live2D stack has run (the global PIXI with its
// display layer), or rejects naming the script that failed.
export function live2dRuntime() {
  let load;
  return () => (load ??= ready(Promise.all(LIVE2D_SCRIPTS.map(addScript)).then(checkLive2D).then(coreStarted)));
}

// Scripts the page adds run in the order added unless marked async, and are fetched side by side.
function addScript(src) {
  return new Promise((resolve, reject) => {
    const script = document.createElement("script");
    script.async = false;
    script.src = src;
    script.onload = resolve;
    script.onerror = () => reject(new Error(`${src} could not be loaded`));
    document.head.append(script);
  });
}

// A script that throws as it runs still counts as loaded.
function checkLive2D() {
  if (typeof globalThis.PIXI?.live2d?.Live2DModel !== "function")
    throw new Error("the Live2D display layer did not start");
}

// Cubism Core 5 compiles its WebAssembly as its script runs and answers once that is done,
// which may be a few tasks after the script has loaded.
async function coreStarted() {
  for (let task = 0; task < 1000; task++) {
    try {
      Live2DCubismCore.Version.csmGetVersion();
      return;
    } catch {
      await new Promise((resolve) => setTimeout(resolve));
    }
  }
  throw new Error("Cubism Core did not start");
}
