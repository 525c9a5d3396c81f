// PNG snapshots and WebM recordings of the scene on show, over the page background, at the
// window's size or at the model's original size.
import { roundHalfUp } from "../lists.js";
import { logError, setInnerSize } from "../shell.js";
import { resetView, setBusy, setView, state } from "../state.js";
import { WebCodecsRecorder, canRecordWithWebCodecs } from "./webm-recorder.js";

const RECORDING_MIME_TYPE = "video/webm;codecs=vp8";
const RECORDING_BITRATE = 12000000;
const RECORDING_FRAME_RATE = 60;
// Long enough for the host to have read the file behind the URL.
const DOWNLOAD_URL_LIFETIME_MS = 60000;

const byId = (id) => document.getElementById(id);

const snapshotFileName = (scene, atOriginalSize) => `${scene}${atOriginalSize ? "_original" : ""}.png`;
const recordingFileName = (scene, animation) => `${scene}_${animation.split(".")[0]}.webm`;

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

function encodePng(canvas) {
  return new Promise((resolve, reject) =>
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error("PNG encoding failed"))), "image/png"),
  );
}

// Opaque when a colour fills it, with an alpha channel otherwise.
function createCompositingCanvas(surface, color) {
  const canvas = document.createElement("canvas");
  canvas.width = surface.width;
  canvas.height = surface.height;
  canvas.getContext("2d", { alpha: !color });
  return canvas;
}

function loadPicture(url) {
  return new Promise((resolve, reject) => {
    const picture = new Image();
    picture.crossOrigin = "anonymous";
    picture.onload = () => resolve(picture);
    picture.onerror = () => reject(new Error("Background image failed to load"));
    picture.src = url;
  });
}

// The background, stretched over the whole canvas, then the model over it. The
// checkerboard is never drawn: without colour or picture the model's surroundings stay transparent.
function compose(canvas, surface, picture, color) {
  const context = canvas.getContext("2d");
  const { width, height } = canvas;
  context.clearRect(0, 0, width, height);
  if (picture) {
    context.drawImage(picture, 0, 0, width, height);
  } else if (color) {
    context.fillStyle = color;
    context.fillRect(0, 0, width, height);
  }
  context.drawImage(surface, 0, 0, width, height);
}

// MediaRecorder where it writes WebM with VP8; our WebCodecs recorder where only that exists.
async function chooseRecorder(width, height) {
  if (globalThis.MediaRecorder?.isTypeSupported(RECORDING_MIME_TYPE)) return "MediaRecorder";
  if (await canRecordWithWebCodecs(width, height, RECORDING_BITRATE, RECORDING_FRAME_RATE)) return "WebCodecs";
  return undefined;
}

// The recorder with the one call each frame makes: a captured stream takes its frames by
// itself; our recorder takes the frame with the animation time it shows.
function createRecorder(kind, streamSource) {
  if (kind === "WebCodecs") {
    const recorder = new WebCodecsRecorder(streamSource, {
      bitrate: RECORDING_BITRATE,
      frameRate: RECORDING_FRAME_RATE,
    });
    return { recorder, captureFrame: (seconds) => recorder.captureFrame(seconds), release() {} };
  }
  const stream = streamSource.captureStream(RECORDING_FRAME_RATE);
  const recorder = new MediaRecorder(stream, { mimeType: RECORDING_MIME_TYPE, videoBitsPerSecond: RECORDING_BITRATE });
  return { recorder, captureFrame() {}, release: () => stream.getTracks().forEach((track) => track.stop()) };
}

function showProgress(percent) {
  byId("progressBar").style.width = `${percent}%`;
}

// `report` tells the user: nothing(why) when there is nothing to save ("noScene",
// "noAnimation"), failed(what, error) with "snapshot" or "recording". Where a saved file
// landed the shell tells (a download).
export function createExport({ switcher, report }) {
  // An original-size snapshot resizes the window and puts it back; a snapshot or recording
  // started meanwhile (a held key repeats) would save the resized view and put that back last.
  let originalSizeSnapshotRunning = false;
  // The recording that runs, and the window size and view it puts back when it ends.
  let recording;
  let savedWindow;

  // The window at the model's original size, fitted; resolves to what puts it back.
  async function changeToOriginalSize(surface, compositingCanvas) {
    const saved = { view: state.view, width: surface.width, height: surface.height };
    const width = roundHalfUp(state.scene.originalSize.width);
    const height = roundHalfUp(state.scene.originalSize.height);
    await setInnerSize(width, height);
    switcher.resize(width, height);
    if (compositingCanvas) {
      compositingCanvas.width = width;
      compositingCanvas.height = height;
    }
    resetView();
    return saved;
  }

  async function restorePreviousSize(saved) {
    try {
      await setInnerSize(saved.width, saved.height);
    } catch (error) {
      // The view is put back all the same, on the window as it is.
      logError("Window resize failed:", error);
    }
    switcher.resize(innerWidth, innerHeight);
    setView(saved.view);
  }

  async function composeSnapshot(canvas, surface, { color, imageUrl }) {
    const picture = imageUrl ? await loadPicture(imageUrl) : undefined;
    compose(canvas, surface, picture, color);
    return encodePng(canvas);
  }

  async function snapshotAtOriginalSize(surface) {
    originalSizeSnapshotRunning = true;
    try {
      const fileName = snapshotFileName(state.scene.name, true);
      const background = state.background;
      const canvas = createCompositingCanvas(surface, background.color);
      const saved = await changeToOriginalSize(surface, canvas);
      try {
        // A frame drawn at the new size first.
        await switcher.nextFrame();
        saveFile(await composeSnapshot(canvas, surface, background), fileName);
      } finally {
        await restorePreviousSize(saved);
      }
    } finally {
      originalSizeSnapshotRunning = false;
    }
  }

  async function snapshot() {
    const surface = switcher.scene?.surface;
    if (!surface) {
      report.nothing("noScene");
      return;
    }
    if (originalSizeSnapshotRunning) return;
    try {
      if (state.exportAtOriginalSize) {
        await snapshotAtOriginalSize(surface);
      } else {
        const fileName = snapshotFileName(state.scene.name, false);
        const background = state.background;
        // A scene just shown may not have drawn yet.
        await switcher.nextFrame();
        saveFile(
          await composeSnapshot(createCompositingCanvas(surface, background.color), surface, background),
          fileName,
        );
      }
    } catch (error) {
      logError("Snapshot failed:", error);
      report.failed("snapshot", error);
    }
  }

  // One cycle of the animation playing, from its start.
  async function record() {
    const scene = switcher.scene;
    if (!scene) {
      report.nothing("noScene");
      return;
    }
    if (state.busy || originalSizeSnapshotRunning) return;
    const animation = state.scene.animations.find(({ value }) => value === state.choices.animation);
    if (!animation?.label) {
      report.nothing("noAnimation");
      return;
    }
    setBusy(true);
    showProgress(0);
    byId("progressBarContainer").hidden = false;
    try {
      await startRecording(scene, recordingFileName(state.scene.name, animation.label));
    } catch (error) {
      await cleanup(error);
    }
  }

  async function startRecording(scene, fileName) {
    const { surface } = scene;
    const { color, imageUrl } = state.background;
    const picture = imageUrl ? await loadPicture(imageUrl) : undefined;
    const compositingCanvas = imageUrl || color ? createCompositingCanvas(surface, color) : undefined;
    const streamSource = compositingCanvas ?? surface;
    if (state.exportAtOriginalSize) savedWindow = await changeToOriginalSize(surface, compositingCanvas);
    // The length as loaded now: a Live2D motion not loaded yet counts as a short one.
    const duration = scene.duration();
    const kind = await chooseRecorder(streamSource.width, streamSource.height);
    if (!kind) {
      const unsupported = new Error("Video recording is not supported on this platform.");
      logError(unsupported.message);
      report.failed("recording", unsupported);
      await cleanup();
      return;
    }
    await switcher.nextFrame();

    const session = { ...createRecorder(kind, streamSource), finished: false };
    const chunks = [];
    const finish = async (error) => {
      if (session.finished) return;
      session.finished = true;
      session.release();
      if (!error) {
        const video = new Blob(chunks, { type: "video/webm" });
        if (video.size > 0) saveFile(video, fileName);
      }
      await cleanup(error);
    };
    session.recorder.ondataavailable = (event) => {
      if (event.data.size > 0) chunks.push(event.data);
    };
    session.recorder.onstop = () => finish();
    session.recorder.onerror = (event) => finish(event.error ?? new Error("Recorder error"));
    recording = session;

    // Each frame, after the scene has drawn: compose; once the cycle runs, capture, and stop
    // past its end or once the scene has ended.
    let cycleRuns = false;
    const stop = switcher.onFrame(() => {
      if (session !== recording || session.recorder.state !== "recording") {
        stop();
        return;
      }
      if (compositingCanvas) compose(compositingCanvas, surface, picture, color);
      if (!cycleRuns) return;
      const time = scene.time();
      session.captureFrame(time);
      if (time >= duration || switcher.scene !== scene) {
        stop();
        showProgress(0);
        session.recorder.stop();
        return;
      }
      showProgress(Math.min((time / duration) * 100, 100));
    });
    // MediaRecorder records from its start notification on, which can take a good part of a
    // second; the cycle starts then.
    const started = new Promise((resolve) => (session.recorder.onstart = resolve));
    session.recorder.start();
    if (kind === "MediaRecorder") await started;
    await scene.restart();
    cycleRuns = true;
  }

  async function cleanup(error) {
    if (error) {
      logError("Recording failed:", error);
      report.failed("recording", error);
    }
    recording = undefined;
    const saved = savedWindow;
    savedWindow = undefined;
    try {
      // A window changed to the original size goes back even if the checkbox was cleared meanwhile.
      if (saved) await restorePreviousSize(saved);
    } finally {
      setBusy(false);
      byId("progressBarContainer").hidden = true;
    }
  }

  return { snapshot, record };
}
