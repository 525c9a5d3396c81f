// The composition root: builds the viewer from its parts, opens paths and starts. The one
// module that does work as it loads; nothing imports it.
import { createExport } from "./export/export.js";
import { newestOnly } from "./latest.js";
import { sortNaturally } from "./lists.js";
import { createClock } from "./scenes/clock.js";
import { createLive2DKind } from "./scenes/live2d-scene.js";
import { createSwitcher } from "./scenes/scene.js";
import { createSpineKind } from "./scenes/spine-scene.js";
import { live2dRuntime, spineRuntimes } from "./runtimes.js";
import { loadSettings, saveSetting } from "./settings.js";
import { invoke, listen, logError, mark, onFileDrop, signalReady } from "./shell.js";
import { setBusy, setFit, setOpenedPath, setOption, setScenesOpen, state } from "./state.js";
import { createDialog } from "./ui/dialog.js";
import { createExportSection } from "./ui/export-section.js";
import { createInput } from "./ui/input.js";
import { createPanels } from "./ui/panels.js";
import { createProgress } from "./ui/progress.js";
import { createSidebar } from "./ui/sidebar.js";

const byId = (id) => document.getElementById(id);

// Key f: the whole model in the window, or each kind's usual fit; kept for the next run.
function toggleFit() {
  setFit(state.fit === "contain" ? "cover" : "contain");
  saveSetting("fit", state.fit);
}

function showSpinner(visible) {
  byId("spinner").hidden = !visible;
}

const clock = createClock();
const switcher = createSwitcher({
  kinds: [
    createLive2DKind({ surface: byId("live2dCanvas"), runtime: live2dRuntime() }),
    createSpineKind({ surface: byId("spineCanvas"), runtimeFor: spineRuntimes() }),
  ],
  clock,
});
const sidebar = createSidebar({ switcher });
createPanels({ switcher });
const dialog = createDialog({ switcher, openPath: openChosen });
// News and failures of exports; the failures are on the diagnostic log already.
const notify = { saved() {}, failed() {} };
// The export's Cancel lies under a modal dialog, which is closed first.
const exportChosen = () => {
  dialog.close();
  exporter.exportChosen();
};
const exportSection = createExportSection({ snapshot: () => exporter.snapshot(), exportChosen });
const exporter = createExport({
  switcher,
  clock,
  choices: exportSection.choices,
  scope: exportSection.scope,
  progress: createProgress({ onCancel: () => exporter.cancel() }),
  notify,
});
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
    c: exportChosen,
  },
  dialogOpen: dialog.isOpen,
});

// Only the newest open request may show its map; an older one that answers later is dropped.
const newestOpen = newestOnly();

// A drop, the command line's path or a dialog's choice. The scenes of the path opened before
// take no input while the request waits, and get it back when it fails or finds nothing.
// Resolves to the directories opened (none for a path without scenes, or while busy);
// rejects, after logging, with the intake's failure.
async function openPath(paths) {
  if (state.busy || paths.length !== 1) return [];
  const signal = newestOpen();
  setScenesOpen(false);
  let map;
  try {
    map = await invoke("handle_dropped_path", { path: paths[0] });
    mark("path opened");
  } catch (error) {
    logError("Error handling dropped path:", error);
    showSpinner(false);
    setBusy(false);
    if (!signal.aborted) setScenesOpen(state.dirFiles !== undefined);
    throw new Error(String(error));
  }
  if (signal.aborted) return [];
  const dirs = sortNaturally(Object.keys(map));
  if (dirs.length === 0) {
    setScenesOpen(state.dirFiles !== undefined);
    return [];
  }
  setOpenedPath(map);
  sidebar.open(dirs);
  dialog.close();
  return dirs;
}

function openChosen(paths) {
  openPath(paths).catch(() => {});
}

// `torvane --export`: the job's path opens as a drop would and its exports run; each outcome
// goes to the shell, which prints it, and then the end, after which the program exits.
async function runExportJob(job) {
  const report = {
    saved: (path) => invoke("job_saved", { path }),
    failed: (message) => invoke("job_failed", { message }),
  };
  try {
    if ((await openPath([job.path])).length === 0) report.failed(`no scene found in ${job.path}`);
    else await exporter.runJob(job, report);
  } catch (error) {
    report.failed(error instanceof Error ? error.message : String(error));
  } finally {
    invoke("job_done", {});
  }
}

function followWindow() {
  switcher.resize(innerWidth, innerHeight);
  dialog.showWindowSize(innerWidth, innerHeight);
}

// The one hook for tests: a promise for the newest scene request's description.
globalThis.sceneReady = () => switcher.ready();

if (loadSettings().fit === "contain") setFit("contain");

// Start-up timing: the first frame that draws a scene, and the frame after it, which WebKit
// begins once that one has been composited (the screen shows it a few milliseconds later).
const stopTiming = switcher.onFrame(() => {
  if (!switcher.scene) return;
  stopTiming();
  mark("first frame drawn");
  requestAnimationFrame(() => mark("first frame shown"));
});

followWindow();
addEventListener("resize", followWindow);
dialog.show();
listen("progress", (busy) => {
  setBusy(busy);
  showSpinner(busy);
});
listen("export_job", runExportJob);
onFileDrop(openChosen);
mark("viewer built");
signalReady();
