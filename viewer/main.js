// The composition root: builds the viewer from its parts, opens paths and starts. The one
// module that does work as it loads; nothing imports it.
import { createExport } from "./export/export.js";
import { newestOnly } from "./latest.js";
import { sortNaturally } from "./lists.js";
import { createClock } from "./scenes/clock.js";
import { createLive2DKind } from "./scenes/live2d-scene.js";
import { createSwitcher } from "./scenes/scene.js";
import { createSpineKind } from "./scenes/spine-scene.js";
import { invoke, listen, logError, onFileDrop, signalReady } from "./shell.js";
import { SPINE_VERSIONS, loadSpineRuntime } from "./spine-runtimes.js";
import { loadSettings, saveSetting } from "./settings.js";
import { setBusy, setFit, setOpenedPath, setOption, setScenesOpen, state } from "./state.js";
import { createDialog } from "./ui/dialog.js";
import { createInput } from "./ui/input.js";
import { createPanels } from "./ui/panels.js";
import { createSidebar } from "./ui/sidebar.js";

const byId = (id) => document.getElementById(id);

// The runtimes load side by side from the start, and a scene opened meanwhile (a path on the
// command line) waits for its own. A runtime that fails to load counts as none.
function loadSpineRuntimes() {
  const loads = Object.fromEntries(
    SPINE_VERSIONS.map((version) => [version, loadSpineRuntime(version).catch(() => undefined)]),
  );
  return (version) => loads[version] ?? Promise.resolve(undefined);
}

// Key f: the whole model in the window, or each kind's usual fit; kept for the next run.
function toggleFit() {
  setFit(state.fit === "contain" ? "cover" : "contain");
  saveSetting("fit", state.fit);
}

function showSpinner(visible) {
  byId("spinner").hidden = !visible;
}

const switcher = createSwitcher({
  kinds: [
    createLive2DKind({ surface: byId("live2dCanvas") }),
    createSpineKind({ surface: byId("spineCanvas"), runtimeFor: loadSpineRuntimes() }),
  ],
  clock: createClock(),
});
const sidebar = createSidebar({ switcher });
createPanels({ switcher });
const dialog = createDialog({ switcher, openPath });
const exporter = createExport({ switcher });
createInput({
  keys: {
    q: () => sidebar.step("dir", -1),
    w: () => sidebar.step("dir", 1),
    a: () => sidebar.step("scene", -1),
    s: () => sidebar.step("scene", 1),
    z: () => sidebar.step("animation", -1),
    x: () => sidebar.step("animation", 1),
    f: toggleFit,
    b: () => state.scene?.options.includes("debug") && setOption("debug", !state.options.debug),
    e: dialog.toggle,
    d: exporter.snapshot,
    c: exporter.record,
  },
  dialogOpen: dialog.isOpen,
});

// Only the newest open request may show its map; an older one that answers later is dropped.
const newestOpen = newestOnly();

// A drop, the command line's path or a dialog's choice. The scenes of the path opened before
// take no input while the request waits, and get it back when it fails or finds nothing.
async function openPath(paths) {
  if (state.busy || paths.length !== 1) return;
  const signal = newestOpen();
  setScenesOpen(false);
  let map;
  try {
    map = await invoke("handle_dropped_path", { path: paths[0] });
  } catch (error) {
    logError("Error handling dropped path:", error);
    showSpinner(false);
    setBusy(false);
    if (!signal.aborted) setScenesOpen(state.dirFiles !== undefined);
    return;
  }
  if (signal.aborted) return;
  const dirs = sortNaturally(Object.keys(map));
  if (dirs.length === 0) {
    setScenesOpen(state.dirFiles !== undefined);
    return;
  }
  setOpenedPath(map);
  sidebar.open(dirs);
  dialog.close();
}

function followWindow() {
  switcher.resize(innerWidth, innerHeight);
  dialog.showWindowSize(innerWidth, innerHeight);
}

// The one hook for tests: a promise for the newest scene request's description.
globalThis.sceneReady = () => switcher.ready();

if (loadSettings().fit === "contain") setFit("contain");
followWindow();
addEventListener("resize", followWindow);
dialog.show();
listen("progress", (busy) => {
  setBusy(busy);
  showSpinner(busy);
});
onFileDrop(openPath);
signalReady();
