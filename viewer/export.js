// PNG snapshots and WebM recordings of what the viewer shows, over the page background,
// at the window's size or at the model's original size.
import { isProcessing, modelType, setProcessing } from "./main.js";
import {
  getBackground, getOriginalSize, handleLive2DAnimationChange, handleResize, isExportAtOriginalSize,
  fitScale, moveX, moveY, resetModelState, rotate, roundHalfUp, scale, setCanvasSize, setModelState,
} from "./events.js";
import { currentModel } from "./live2d-loader.js";
import { animationStates, mainSkeleton } from "./spine-loader.js";
import { parseMotionValue } from "./lists.js";
import { logError, setInnerSize } from "./shell.js";
import { WebCodecsRecorder, canRecordWithWebCodecs } from "./webm-recorder.js";

export const RECORDING_MIME_TYPE = "video/webm;codecs=vp8";
export const RECORDING_BITRATE = 12000000;
export const RECORDING_FRAME_RATE = 60;

const SNAPSHOT_SETTLE_MS = 200;
const RECORDING_SETTLE_MS = 100;
const LIVE2D_RESTART_MS = 300;
const UNLOADED_MOTION_SECONDS = 0.1;
// Long enough for the host to have read the file behind the URL.
const DOWNLOAD_URL_LIFETIME_MS = 60000;

export let activeCanvas;
export let animationDuration = 0;
export let recordingStartTime = 0;
let _prevActiveCanvasState;
let backgroundImageToRender;
// The recording that runs: its recorder, how to feed it a frame, its compositing surface.
let recording;
// An original-size snapshot resizes the window and puts it back; a snapshot or recording
// started meanwhile (a held key repeats) would save the resized view and put that back last.
let originalSizeSnapshotRunning = false;

const byId = (id) => document.getElementById(id);
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// ---- File names and saving ----

export function snapshotFileName(sceneLabel, atOriginalSize) {
  return `${sceneLabel}${atOriginalSize ? "_original" : ""}.png`;
}

export function recordingFileName(sceneLabel, animationName) {
  return `${sceneLabel}_${animationName.split(".")[0]}.webm`;
}

function sceneLabel() {
  return byId("sceneSelector").selectedOptions[0]?.label ?? "";
}

// Spine: the animation's name; Live2D: the motion's file name. Empty with none selected.
function animationName() {
  const selector = byId("animationSelector");
  const option = selector.selectedOptions[0];
  if (!option) return "";
  return modelType === "spine" ? selector.value : option.label;
}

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
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error("PNG encoding failed"))), "image/png"));
}

// ---- Surfaces and compositing ----

function modelIsLoaded() {
  if (modelType === "live2d") return Boolean(currentModel);
  return Boolean(mainSkeleton() && animationStates.length > 0);
}

function chooseActiveCanvas() {
  activeCanvas = byId(modelType === "live2d" ? "live2dCanvas" : "spineCanvas");
}

// Opaque when a colour fills it, with an alpha channel otherwise.
function createCompositingCanvas(color) {
  const canvas = document.createElement("canvas");
  canvas.width = activeCanvas.width;
  canvas.height = activeCanvas.height;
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

// The background, stretched over the whole surface, then the model over it. The
// checkerboard is never drawn: without colour or picture the model's surroundings stay transparent.
function compose(canvas, picture, color) {
  const context = canvas.getContext("2d");
  const { width, height } = canvas;
  context.clearRect(0, 0, width, height);
  if (picture) {
    context.drawImage(picture, 0, 0, width, height);
  } else if (color) {
    context.fillStyle = color;
    context.fillRect(0, 0, width, height);
  }
  context.drawImage(activeCanvas, 0, 0, width, height);
}

// ---- Original size ----

export async function changeToOriginalSize(compositingCanvas) {
  const saved = {
    scale, moveX, moveY, rotate,
    width: activeCanvas.width,
    height: activeCanvas.height,
    styleWidth: activeCanvas.style.width,
    styleHeight: activeCanvas.style.height,
    hidden: activeCanvas.hidden,
  };
  const size = getOriginalSize();
  const width = roundHalfUp(size.width);
  const height = roundHalfUp(size.height);
  await setInnerSize(width, height);
  setCanvasSize(activeCanvas, width, height);
  if (compositingCanvas) {
    compositingCanvas.width = width;
    compositingCanvas.height = height;
  }
  resetModelState();
  return { saved, width, height };
}

export async function restorePreviousSize(saved) {
  try {
    await setInnerSize(saved.width, saved.height);
  } catch (error) {
    // The view is put back all the same; handleResize fits the surfaces to the window as it is.
    logError("Window resize failed:", error);
  }
  activeCanvas.width = saved.width;
  activeCanvas.height = saved.height;
  activeCanvas.style.width = saved.styleWidth;
  activeCanvas.style.height = saved.styleHeight;
  activeCanvas.hidden = saved.hidden;
  setModelState(saved.scale, saved.moveX, saved.moveY, saved.rotate);
  if (modelType === "live2d" && currentModel) {
    currentModel.scale.set(fitScale(currentModel) * saved.scale);
    currentModel.rotation = saved.rotate;
  }
  handleResize();
}

// ---- Snapshot ----

export async function exportImage() {
  if (!modelIsLoaded() || originalSizeSnapshotRunning) return;
  chooseActiveCanvas();
  try {
    if (isExportAtOriginalSize()) await exportImageOriginalSize();
    else await exportImageWindowSize();
  } catch (error) {
    logError("Snapshot failed:", error);
  }
}

async function composeSnapshot(canvas, { color, imageUrl }) {
  const picture = imageUrl ? await loadPicture(imageUrl) : undefined;
  compose(canvas, picture, color);
  return encodePng(canvas);
}

async function exportImageWindowSize() {
  const fileName = snapshotFileName(sceneLabel(), false);
  const background = getBackground();
  const canvas = createCompositingCanvas(background.color);
  saveFile(await composeSnapshot(canvas, background), fileName);
}

async function exportImageOriginalSize() {
  originalSizeSnapshotRunning = true;
  try {
    const fileName = snapshotFileName(sceneLabel(), true);
    const background = getBackground();
    const canvas = createCompositingCanvas(background.color);
    const { saved } = await changeToOriginalSize(canvas);
    try {
      // The resized window draws the model at its new size first.
      await wait(SNAPSHOT_SETTLE_MS);
      saveFile(await composeSnapshot(canvas, background), fileName);
    } finally {
      await restorePreviousSize(saved);
    }
  } finally {
    originalSizeSnapshotRunning = false;
  }
}

// ---- Recording ----

function showProgress(percent) {
  byId("progressBar").style.width = `${percent}%`;
}

// Seconds of a Live2D motion as loaded; a motion not loaded yet counts as 0.1 s.
function live2DMotionDuration() {
  const { group, index } = parseMotionValue(byId("animationSelector").value);
  const motion = currentModel.internalModel.motionManager.motionGroups[group]?.[index];
  if (motion?._loopDurationSeconds !== undefined) return motion._loopDurationSeconds;
  if (typeof motion?.getDurationMSec === "function") return motion.getDurationMSec() / 1000;
  return UNLOADED_MOTION_SECONDS;
}

// MediaRecorder where it writes WebM with VP8; our WebCodecs recorder where only that exists.
export async function chooseRecorder(width, height) {
  if (globalThis.MediaRecorder?.isTypeSupported(RECORDING_MIME_TYPE)) return "MediaRecorder";
  if (await canRecordWithWebCodecs(width, height, RECORDING_BITRATE, RECORDING_FRAME_RATE)) return "WebCodecs";
  return undefined;
}

// The recorder with the one call the frame step makes per display frame: a captured
// stream takes its frames by itself; our recorder takes the frame with the animation time it shows.
function createRecorder(kind, streamSource) {
  if (kind === "WebCodecs") {
    const recorder = new WebCodecsRecorder(streamSource, { bitrate: RECORDING_BITRATE, frameRate: RECORDING_FRAME_RATE });
    return { recorder, captureFrame: (seconds) => recorder.captureFrame(seconds), release() {} };
  }
  const stream = streamSource.captureStream(RECORDING_FRAME_RATE);
  const recorder = new MediaRecorder(stream, { mimeType: RECORDING_MIME_TYPE, videoBitsPerSecond: RECORDING_BITRATE });
  return { recorder, captureFrame() {}, release: () => stream.getTracks().forEach((track) => track.stop()) };
}

export async function exportAnimation() {
  if (isProcessing || originalSizeSnapshotRunning || !modelIsLoaded()) return;
  const name = animationName();
  if (!name) return;
  setProcessing(true);
  showProgress(0);
  byId("progressBarContainer").hidden = false;
  try {
    await startRecording(recordingFileName(sceneLabel(), name));
  } catch (error) {
    await cleanup(error);
  }
}

async function startRecording(fileName) {
  chooseActiveCanvas();
  const recordedType = modelType;
  const { color, imageUrl } = getBackground();
  let compositingCanvas;
  if (imageUrl) backgroundImageToRender = await loadPicture(imageUrl);
  if (imageUrl || color) compositingCanvas = createCompositingCanvas(color);
  const streamSource = compositingCanvas ?? activeCanvas;
  if (isExportAtOriginalSize()) _prevActiveCanvasState = (await changeToOriginalSize(compositingCanvas)).saved;
  if (compositingCanvas) {
    compositingCanvas.width = activeCanvas.width;
    compositingCanvas.height = activeCanvas.height;
  }
  if (recordedType === "live2d") animationDuration = live2DMotionDuration();
  const kind = await chooseRecorder(streamSource.width, streamSource.height);
  if (!kind) {
    logError("Video recording is not supported on this platform.");
    await cleanup();
    return;
  }
  await wait(RECORDING_SETTLE_MS);

  const session = { ...createRecorder(kind, streamSource), recordedType, compositingCanvas, color, finished: false };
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

  if (recordedType === "spine") {
    for (const state of animationStates) {
      const track = state.tracks[0];
      if (track) track.trackTime = 0;
    }
    beginFrameSteps(session);
  } else {
    const { group, index } = parseMotionValue(byId("animationSelector").value);
    handleLive2DAnimationChange(group, index);
    await wait(LIVE2D_RESTART_MS);
    beginFrameSteps(session);
  }
}

function beginFrameSteps(session) {
  session.recorder.start();
  recordingStartTime = performance.now();
  requestAnimationFrame(() => checkCondition(session));
}

// Seconds of animation shown: Spine's main track time (reset to 0 at the start), or for
// Live2D, whose display layer advances by the wall clock, the time since the start.
function animationTime(session) {
  if (session.recordedType === "spine") return animationStates[0]?.tracks[0]?.trackTime ?? 0;
  return (performance.now() - recordingStartTime) / 1000;
}

function checkCondition(session) {
  if (session !== recording || session.recorder.state !== "recording") return;
  if (session.compositingCanvas) compose(session.compositingCanvas, backgroundImageToRender, session.color);
  session.captureFrame(animationTime(session));
  let progress;
  let done;
  if (session.recordedType === "spine") {
    const track = animationStates[0]?.tracks[0];
    done = !track || track.trackTime >= track.animationEnd;
    progress = done ? 0 : (track.trackTime / track.animationEnd) * 100;
  } else {
    const elapsed = (performance.now() - recordingStartTime) / 1000;
    done = elapsed >= animationDuration;
    progress = (elapsed / animationDuration) * 100;
  }
  if (done) {
    showProgress(0);
    session.recorder.stop();
    return;
  }
  showProgress(Math.min(progress, 100));
  requestAnimationFrame(() => checkCondition(session));
}

async function cleanup(error) {
  if (error) logError("Recording failed:", error);
  recording = undefined;
  const saved = _prevActiveCanvasState;
  _prevActiveCanvasState = undefined;
  backgroundImageToRender = undefined;
  try {
    // A window changed to the original size goes back even if the checkbox was cleared meanwhile.
    if (saved) await restorePreviousSize(saved);
  } finally {
    setProcessing(false);
    byId("progressBarContainer").hidden = true;
  }
}
