// The composition root: builds the viewer from its parts, opens paths and starts. The one
// module that does work as it loads; nothing imports it.
import { messageOf } from "./errors.js";
import { createExport, webglMissing } from "./export/export.js";
import { translated } from "./i18n.js";
import { newestOnly } from "./latest.js";
import { baseName, fewOf, folderName, sceneOfFile, sortNaturally } from "./lists.js";
import { createClock } from "./scenes/clock.js";
import { createThumbnails } from "./library/thumbnails.js";
import { createKinds, sharedByKinds } from "./scenes/kinds.js";
import { createSwitcher } from "./scenes/scene.js";
import { loadSettings, saveSetting } from "./settings.js";
import { createSoundOutput } from "./sound-output.js";
import { invoke, listen, logError, mark, onFileDrop, setInnerSize, showInFolder, signalReady } from "./shell.js";
import { onChange, setBusy, setFit, setOpenedPath, setOption, setScenesOpen, setSound, state } from "./state.js";
import { createDialog } from "./ui/dialog.js";
import { createExtraction } from "./ui/extraction.js";
import { createHelp } from "./ui/help.js";
import { createExportSection } from "./ui/export-section.js";
import { createInput } from "./ui/input.js";
import { createLibrary } from "./ui/library.js";
import { createMessages } from "./ui/messages.js";
import { createPanels } from "./ui/panels.js";
import { createPlaybackBar } from "./ui/playback.js";
import { createRecent } from "./ui/recent.js";
import { createProgress } from "./ui/progress.js";
import { createRecovery } from "./ui/recovery.js";
import { createSidebar } from "./ui/sidebar.js";

const byId = (id) => document.getElementById(id);

// Key f: the portrait framing, or back to the whole model; kept for the next run.
function toggleFit() {
  setFit(state.fit === "portrait" ? "contain" : "portrait");
  saveSetting("fit", state.fit);
}

function showSpinner(visible) {
  byId("spinner").hidden = !visible;
}

// Keys b and p: a drawing option of the scene on show, on or off.
function toggleOption(name) {
  if (state.scene?.options.includes(name)) setOption(name, !state.options[name]);
}

const clock = createClock();
const soundOutput = createSoundOutput();
onChange("sound", ({ volume, muted }) => soundOutput.setLevel(muted ? 0 : volume));
const shared = sharedByKinds(soundOutput);
// Each kind draws on the canvas of index.html named after it ("live2dCanvas"); the library's
// thumbnails on canvases of their own, with contexts of their own.
const switcher = createSwitcher({ kinds: createKinds((id) => byId(`${id}Canvas`), shared), clock });
const thumbnails = createThumbnails({ kinds: createKinds(() => document.createElement("canvas"), shared) });
const messages = createMessages();
// The path whose scenes are on show.
let openedPath;
const recovery = createRecovery({ messages, showOpened, startAfresh: () => dialog.show() });
const sidebar = createSidebar({ switcher, chosen: (dir, scene) => recovery.chosen(openedPath, dir, scene) });
createPanels({ switcher });
const help = createHelp();
const library = createLibrary({ thumbnails, clock, chosen: sidebar.chosen, openScene: sidebar.show });
const recent = createRecent({ openPath: openChosen, messages });
const dialog = createDialog({ switcher, openPath: openChosen });
const extraction = createExtraction({ cancel: cancelExtraction });
// Where a file was saved the file service tells (the event "saved"); failures are on the
// diagnostic log already and shown here too.
const notify = {
  saved() {},
  noted: (message) => messages.news("exportResized", { reason: message }),
  failed: (message) => messages.failure("exportFailed", { reason: message }),
};
// The export's Cancel lies under a modal dialog, which is closed first.
const exportChosen = () => {
  dialog.close();
  exporter.exportChosen();
};
const exportSection = createExportSection({ snapshot: () => exporter.snapshot(), exportChosen, messages });
const playback = createPlaybackBar({ switcher });
const exporter = createExport({
  switcher,
  clock,
  choices: exportSection.choices,
  scope: exportSection.scope,
  progress: createProgress({ onCancel: () => exporter.cancel() }),
  notify,
});
// An export key with no scene on show says so.
const withScene = (act) => () => (state.scene && switcher.scene ? act() : messages.news("nothingToExport", {}));
createInput({
  keys: {
    q: () => sidebar.step("dir", -1),
    w: () => sidebar.step("dir", 1),
    a: () => sidebar.step("scene", -1),
    s: () => sidebar.step("scene", 1),
    z: () => sidebar.step("animation", -1),
    x: () => sidebar.step("animation", 1),
    g: library.toggle,
    f: toggleFit,
    b: () => toggleOption("debug"),
    p: () => toggleOption("followPointer"),
    m: () => state.scene?.sound && setSound({ muted: !state.sound.muted }),
    e: dialog.toggle,
    d: withScene(exporter.snapshot),
    c: withScene(exportChosen),
    "?": help.toggle,
    F1: help.toggle,
    " ": playback.togglePlay,
    ",": playback.stepBack,
    ".": playback.stepForward,
    "[": playback.slower,
    "]": playback.faster,
    "\\": playback.normalSpeed,
    l: playback.toggleLoop,
    Escape: extraction.cancel,
  },
  keysWithoutScenes: new Set(["e", "?", "F1", "Escape"]),
  dialogOpen: () => dialog.isOpen() || help.isOpen() || library.isOpen(),
  pointerAt: (point) => switcher.scene?.lookAt(point),
  // A click on a hit area starts its animation as the selector would.
  clicked: (point) => {
    const value = switcher.scene?.tapAnimation(point);
    if (value !== undefined) sidebar.play(value);
  },
});

// An error's own words; the file service's fixed texts ("Unsupported file type") translated.
function reasonOf(error) {
  return translated(messageOf(error));
}

// What the scan of the path opened found but could not list (skeletons without a usable
// atlas) or will not open (mocs without a description): how many, and which. It comes before
// the open's answer; the diagnostic log has each with its reason.
const PASSED_OVER = { skeletons: "skeletonsWithoutAtlas", mocs: "mocsWithoutDescription" };
function showPassedOver(report) {
  for (const [kind, key] of Object.entries(PASSED_OVER)) {
    const files = report[kind].map(({ path }) => path);
    if (files.length > 0) messages.failure(key, { count: files.length, files: fewOf(files) }, { id: key });
  }
}

// Only the newest open request may show its map; an older one that answers later is dropped.
const newestOpen = newestOnly();

// A drop, the command line's path, a dialog's choice or a recent path: a folder, an archive,
// or one model file, whose scene is then chosen. The scenes of the path opened before take
// no input while the request waits, and get it back when it fails or finds nothing.
// Resolves to the directories opened (none for a path without scenes, or while busy);
// rejects, after logging and telling the user, with the intake's failure.
async function openPath(paths) {
  if (state.busy || paths.length !== 1) return [];
  const [path] = paths;
  const signal = newestOpen();
  setScenesOpen(false);
  for (const id of Object.values(PASSED_OVER)) messages.dismiss(id);
  const fail = (key, params) => {
    if (!signal.aborted) setScenesOpen(state.dirFiles !== undefined);
    messages.failure(key, { file: baseName(path), path, ...params }, { id: "open" });
  };
  let map;
  try {
    map = await invoke("handle_dropped_path", { path });
    mark("path opened");
  } catch (error) {
    logError("Error handling dropped path:", error);
    showSpinner(false);
    setBusy(false);
    extraction.hide();
    if (error.kind === "cancelled") {
      if (!signal.aborted) setScenesOpen(state.dirFiles !== undefined);
      messages.news("openCancelled", { file: baseName(path) }, { id: "open" });
    } else {
      fail("openFailed", { reason: reasonOf(error) });
    }
    throw error;
  }
  if (signal.aborted) return [];
  const dirs = sortNaturally(Object.keys(map));
  if (dirs.length === 0) {
    fail("noModels", {});
    return [];
  }
  messages.dismiss("open");
  showOpened(path, map, sceneOfFile(map, path));
  return dirs;
}

// The scene map `map` of `path` in the sidebar, with the scene `chosen` ({ dir, index }) on
// show, else the first directory's first.
function showOpened(path, map, chosen) {
  library.close();
  openedPath = path;
  setOpenedPath(map);
  byId("startScreen").hidden = true;
  sidebar.open(sortNaturally(Object.keys(map)), chosen);
  dialog.close();
}

function openChosen(paths) {
  openPath(paths).catch(() => {});
}

// `torvane --export`: the job's path opens as a drop would and its exports run; each outcome
// goes to the shell, which prints it, and then the end, after which the program exits. A
// page that cannot draw says so before the start: the job could not start.
async function runExportJob(job) {
  const report = {
    saved: (path) => invoke("job_saved", { path }),
    noted: (message) => invoke("job_noted", { message }),
    failed: (message) => invoke("job_failed", { message }),
  };
  try {
    const missing = webglMissing();
    if (missing) {
      report.failed(`cannot draw: ${missing}`);
      return;
    }
    await invoke("job_started", {});
    // The whole model inside each frame, as `f` shows it, whatever the window last kept.
    setFit("contain");
    if ((await openPath([job.path])).length === 0) report.failed(`no scene found in ${job.path}`);
    else await exporter.runJob(job, report);
  } catch (error) {
    report.failed(messageOf(error));
  } finally {
    invoke("job_done", {});
  }
}

function cancelExtraction() {
  invoke("cancel_extraction", {}).catch((error) => logError("Cancel failed:", error));
}

// The file service tells where each export landed; the button shows it in the file manager.
function announceSaved(path) {
  messages.news(
    "saved",
    { file: baseName(path), folder: folderName(path) },
    {
      action: {
        label: "showInFolder",
        run: () =>
          showInFolder(path).catch((error) => messages.failure("showInFolderFailed", { reason: reasonOf(error) })),
      },
    },
  );
}

// The window's size follows the user's last choice; the first size is the one it opens with.
function restoreWindowSize() {
  const { windowSize } = loadSettings();
  const valid = (value) => Number.isInteger(value) && value >= 100 && value <= 10000;
  if (!valid(windowSize?.width) || !valid(windowSize?.height)) return;
  if (windowSize.width === innerWidth && windowSize.height === innerHeight) return;
  setInnerSize(windowSize.width, windowSize.height).catch((error) => logError("Window resize failed:", error));
}

function followWindow() {
  switcher.resize(innerWidth, innerHeight);
  dialog.showWindowSize(innerWidth, innerHeight);
}

// The one hook for tests: a promise for the newest scene request's description.
globalThis.sceneReady = () => switcher.ready();

// Any other value stored keeps the whole model, the stored "cover" of earlier versions too: it
// was their default, which the whole model now is.
if (loadSettings().fit === "portrait") setFit("portrait");

// Start-up timing: the first frame that draws a scene, and the frame after it, which WebKit
// begins once that one has been composited (the screen shows it a few milliseconds later).
const stopTiming = switcher.onFrame(() => {
  if (!switcher.scene) return;
  stopTiming();
  mark("first frame drawn");
  requestAnimationFrame(() => mark("first frame shown"));
});

followWindow();
restoreWindowSize();
addEventListener("resize", () => {
  followWindow();
  saveSetting("windowSize", { width: innerWidth, height: innerHeight });
});
onChange("failure", ({ name, dirName, error }) =>
  messages.failure("sceneFailed", { scene: name, reason: error.message.replaceAll(dirName, "") }, { id: "scene" }),
);
// A scene on show answers the failure of the one before: its message would only mislead.
onChange("scene", (description) => description && messages.dismiss("scene"));
listen("progress", (busy) => {
  setBusy(busy);
  showSpinner(busy);
  if (!busy) extraction.hide();
});
// A long wait with its Cancel: nothing modal may lie over it.
listen("extraction", (progress) => {
  showSpinner(false);
  dialog.close();
  extraction.show(progress);
});
listen("saved", ({ path }) => announceSaved(path));
listen("save_failed", ({ file, reason }) => messages.failure("saveFailed", { file, reason }));
listen("recent", recent.show);
listen("passed_over", showPassedOver);
listen("export_job", runExportJob);
onFileDrop(openChosen);
mark("viewer built");
signalReady().then((start) => {
  recent.show(start.recent);
  dialog.restoreBackground(start.background);
  if (start.restart) recovery.restart(start.restart);
  // A path on the command line opens at once; the dialog would only lie over it.
  else if (!start.opening) dialog.show();
});
