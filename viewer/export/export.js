// Exports of the scene on show and of batches of scenes: PNG snapshots, and clips that the
// export service writes, drawn frame-exact offscreen (clip.js). One export runs at a time;
// the clock is held meanwhile, and the window goes on showing the scene as the
// export steps it. Choices come from the dialog's export section (plan.js says what they
// mean); news, notes and failures go to `notify`, failures also to the diagnostic log.
import { messageOf } from "../errors.js";
import { sortNaturally } from "../lists.js";
import { logError } from "../shell.js";
import { setBusy, setChoices, setPanels, setView, state } from "../state.js";
import { exportBackdrop } from "./backdrop.js";
import { exportClip } from "./clip.js";
import {
  animationName,
  carriesSound,
  cappedText,
  clipName,
  exportBackground,
  exportSize,
  exportView,
  frameCounts,
  sceneFileName,
  sceneMatches,
  snapshotName,
} from "./plan.js";
import { snapshotPng } from "./snapshot.js";
import { soundTrack } from "./soundtrack.js";

// Long enough for the host to have read the file behind the URL.
const DOWNLOAD_URL_LIFETIME_MS = 60000;

// The host's standard download of a named file.
function saveFile(blob, fileName) {
  const url = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = url;
  link.download = fileName;
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), DOWNLOAD_URL_LIFETIME_MS);
}

// The user changed what the export shows: the batch stops there and nothing is put back.
class Interrupted extends Error {}

// The animations of a scene that an export can show: those its description does not mark.
function exportable({ animations }) {
  return animations.filter((animation) => animation.exportable !== false);
}

// An animation of a command-line job's scene: by its value or label, or by the name its
// files carry; the first one when none is named.
function jobAnimations(job, description) {
  const { name } = description;
  const animations = exportable(description);
  if (job.allAnimations) return animations;
  if (!job.animation) {
    if (animations.length === 0) throw new Error(`${name} has no animation`);
    return animations.slice(0, 1);
  }
  const wanted = job.animation;
  const found = animations.find(
    ({ value, label }) => value === wanted || label === wanted || animationName(label) === wanted,
  );
  if (!found) throw new Error(`${name} has no animation "${wanted}"`);
  return [found];
}

// The choices a command-line job stands for: one cycle, physics settled, the model fitted, the
// animation's sound where the format holds one.
function jobChoices(job) {
  return {
    size: job.width ? "custom" : "scale",
    scale: job.scale ?? 1,
    width: job.width,
    height: job.height,
    fps: job.fps,
    length: "cycle",
    background: job.background === "transparent" ? "transparent" : "color",
    color: job.background,
    format: job.format,
    quality: job.quality,
    settle: true,
    sound: true,
  };
}

// Why this page cannot draw with WebGL, which every scene and export does; "" when it can.
export function webglMissing() {
  const canvas = document.createElement("canvas");
  let reason = "";
  canvas.addEventListener("webglcontextcreationerror", (event) => (reason = event.statusMessage));
  const gl = canvas.getContext("webgl");
  if (!gl) return reason || "WebGL is not available";
  gl.getExtension("WEBGL_lose_context")?.loseContext();
  return "";
}

// Every scene of the opened path, directories in natural order, each with its entries.
function pathScenes() {
  return sortNaturally(Object.keys(state.dirFiles)).flatMap((dir) =>
    state.dirFiles[dir].map((entry) => ({ dir, entry })),
  );
}

// `clock`: the switcher's (scenes/clock.js), held while an export steps the scene itself;
// `choices()`: the dialog's export choices; `scope()`: what its export takes in, "animation",
// "scene", "directory" or "path"; `progress`: { show(label, fraction), hide() };
// `notify`: { saved(where), noted(message), failed(message) }, where a clip's file (or a PNG sequence's folder)
// is its path and a snapshot is its file name in the download folder.
export function createExport({ switcher, clock, choices, scope, progress, notify }) {
  // The abort controller of the export that runs.
  let running;

  const fileNameOf = ({ dir, name }) => sceneFileName(state.dirFiles, dir, name);

  // The original size is what the scene draws of the animation on show, which a batch changes.
  function sizes() {
    const { surface } = switcher.scene;
    return { windowSize: { width: surface.width, height: surface.height }, originalSize: switcher.scene.drawnSize() };
  }

  async function snapshot() {
    const scene = switcher.scene;
    const description = state.scene;
    if (!scene || !description) return;
    const settings = choices();
    try {
      const size = exportSize(settings, sizes());
      if (size.capped) notify.noted(cappedText(description.name, size));
      const view = exportView(settings, state.view);
      const background = await exportBackdrop(exportBackground(settings, state.background));
      if (switcher.scene !== scene) return;
      const { width, height } = size;
      const png = await snapshotPng(scene, { width, height, view }, background);
      const fileName = snapshotName(fileNameOf(description), settings, size);
      saveFile(png, fileName);
      notify.saved(fileName);
    } catch (error) {
      logError("Snapshot failed:", error);
      notify.failed(`Snapshot of ${description.name} failed: ${messageOf(error)}`);
    }
  }

  // The animation plays on the scene as the sidebar would start it.
  function play(scene, value) {
    if (state.choices.animation === value) return;
    const panels = scene.play(value);
    setChoices(scene.choices());
    if (panels) setPanels(panels);
  }

  // One clip of `animation`; a failure names the clip, a note goes to `report`.
  async function exportAnimation(scene, description, animation, settings, signal, progressOf, report) {
    play(scene, animation.value);
    const name = clipName(fileNameOf(description), animation.label);
    const guard = () => {
      signal.throwIfAborted();
      if (switcher.scene !== scene) throw new Interrupted(`${name}: stopped, another scene was chosen`);
      if (state.choices.animation !== animation.value)
        throw new Interrupted(`${name}: stopped, another animation was chosen`);
    };
    let target;
    try {
      // A motion may load as it starts, and has a length only then.
      await scene.restart();
      const { frames, cycleFrames } = frameCounts(settings, scene.duration());
      const sound = carriesSound(settings) ? await scene.sound() : undefined;
      const track = sound && (await soundTrack(sound, { frames, cycleFrames, fps: settings.fps }));
      const size = exportSize(settings, sizes());
      if (size.capped) report.noted(cappedText(name, size));
      const background = await exportBackdrop(exportBackground(settings, state.background));
      guard();
      target = scene.target(size.width, size.height, exportView(settings, state.view), background);
      return await exportClip({
        scene,
        target,
        settings: {
          width: size.width,
          height: size.height,
          format: settings.format,
          quality: settings.quality,
          fps: settings.fps,
          alpha: !background,
          frames,
          cycleFrames,
          settle: settings.settle,
          track,
        },
        name,
        guard,
        progress: (fraction) => progress.show(name, progressOf(fraction)),
      });
    } catch (error) {
      if (error instanceof Interrupted || signal.aborted) throw error;
      throw new Error(`${name}: ${messageOf(error)}`);
    } finally {
      target?.dispose();
    }
  }

  // Shows each item's scene in turn (the scene on show is used as it is) and exports the
  // animations `pick(description)` chooses of it. Puts back the scene, its animation and the
  // view as they were, unless the user chose another scene or animation meanwhile.
  async function run(items, settings, pick, report) {
    if (running) return;
    const controller = new AbortController();
    const { signal } = controller;
    running = controller;
    const before = { description: state.scene, choices: state.choices, view: state.view };
    const release = clock.hold();
    setBusy(true);
    progress.show("", 0);
    let interrupted = false;
    try {
      for (const [index, item] of items.entries()) {
        signal.throwIfAborted();
        let description = state.scene;
        if (item.entry !== description?.entry) {
          try {
            description = await switcher.show(item.dir, item.entry);
          } catch (error) {
            signal.throwIfAborted();
            // The switcher has logged it.
            report.failed(messageOf(error));
            continue;
          }
        }
        const scene = switcher.scene;
        let animations;
        try {
          animations = pick(description);
        } catch (error) {
          logError("Export failed:", error);
          report.failed(messageOf(error));
          continue;
        }
        for (const [number, animation] of animations.entries()) {
          const progressOf = (fraction) => (index + (number + fraction) / animations.length) / items.length;
          try {
            report.saved(await exportAnimation(scene, description, animation, settings, signal, progressOf, report));
          } catch (error) {
            if (signal.aborted) throw signal.reason;
            logError("Export failed:", error);
            report.failed(messageOf(error));
            if (error instanceof Interrupted) throw error;
          }
        }
      }
    } catch (error) {
      interrupted = error instanceof Interrupted;
      if (!interrupted && !signal.aborted) throw error;
    } finally {
      release();
      running = undefined;
      if (!interrupted && before.description) await putBack(before);
      setBusy(false);
      progress.hide();
    }
  }

  async function putBack({ description, choices: chosen, view }) {
    if (state.scene?.entry !== description.entry) {
      setChoices(chosen);
      try {
        await switcher.show(description.dir, description.entry);
      } catch {
        return; // the switcher has logged it
      }
      setView(view);
    } else if (switcher.scene) {
      play(switcher.scene, chosen.animation);
    }
  }

  // The dialog's choices over what `scope()` takes in: the animation playing, or every
  // animation of the scene, of each scene of its directory, or of each scene of the path.
  function exportChosen() {
    const shown = state.scene;
    if (!shown || !switcher.scene) return Promise.resolve();
    const taken = scope();
    const scenes = {
      animation: [{ entry: shown.entry }],
      scene: [{ entry: shown.entry }],
      directory: state.dirFiles[shown.dir].map((entry) => ({ dir: shown.dir, entry })),
      path: pathScenes(),
    }[taken];
    const pick = (description) => {
      const animations =
        taken === "animation"
          ? exportable(description).filter(({ value }) => value === state.choices.animation)
          : exportable(description);
      if (animations.length === 0) throw new Error(`${description.name} has no animation to export`);
      return animations;
    };
    return run(scenes, choices(), pick, notify);
  }

  return {
    snapshot,
    exportChosen,

    // A command-line job (see main.js) over the opened path: `report` takes each outcome.
    async runJob(job, report) {
      // The path's first scene may still be loading.
      await switcher.ready().catch(() => {});
      const scenes = pathScenes().filter(({ dir, entry }) => !job.scene || sceneMatches(job.scene, dir, entry[0]));
      if (scenes.length === 0) {
        report.failed(`no scene "${job.scene}" in ${job.path}`);
        return;
      }
      await run(scenes, jobChoices(job), (description) => jobAnimations(job, description), report);
    },

    cancel: () => running?.abort(),
  };
}
