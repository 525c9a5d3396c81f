// Input and widget handlers, and the view state they change.

import { dirFiles, dispose, init, isInit, isProcessing, modelType, processPath } from "./main.js";
import { currentModel } from "./live2d-loader.js";
import { animationStates, mainSkeleton, spine } from "./spine-loader.js";
import { exportAnimation, exportImage } from "./export.js";
import { createSceneSelector, resetSettingUI } from "./ui.js";
import { findSceneIndex, largestNumber, parseMotionValue } from "./lists.js";
import { convertFileSrc, logError, openDialog, setInnerSize } from "./shell.js";

// ---- View state and input ----

export let scale = 1;
export let moveX = 0;
export let moveY = 0;
export let rotate = 0;
export let premultipliedAlpha = false;
export let isFirstRender = true;
export let setting = "parameters";
// Height / width of the window, for the dialog's aspect lock.
export let aspectRatio;

export function setAspectRatio(ratio) {
  aspectRatio = ratio;
}

const scaleMin = 0.5;
const scaleMax = 8;
const rotateStep = 0.001;
const wheelBaseStep = 0.1;
const wheelFactor = 0.1;
const ROTATE_CURSOR = "url(cursors/rotate_right.svg) 6 12, default";
const INPUT_FIELD_TYPES = new Set(["text", "number", "checkbox", "range", "color"]);
const sidebarWidth = parseFloat(getComputedStyle(document.documentElement).getPropertyValue("--sidebar-width"));

// Drag state: the last pointer position seen, whether a drag is active, and whether it moves.
let startX = 0;
let startY = 0;
let mouseDown = false;
let isMove = false;

// The Live2D model takes the view state as properties of its own; Spine reads the numbers each frame.
function shownLive2DModel() {
  return modelType === "live2d" ? currentModel : undefined;
}

export function fitScale(model) {
  return Math.max(innerWidth / model.internalModel.originalWidth, innerHeight / model.internalModel.originalHeight);
}

function centreLive2DModel(model) {
  model.position.set(innerWidth / 2 + moveX, innerHeight / 2 + moveY);
}

// The bands use the Live2D surface's width whichever model is shown; handleResize keeps it at the viewport's.
function inRightBand(x) {
  return x >= document.getElementById("live2dCanvas").width - sidebarWidth;
}

function inMiddleBand(x) {
  return x > sidebarWidth && x < document.getElementById("live2dCanvas").width - sidebarWidth;
}

export function resetModelState() {
  scale = 1;
  moveX = 0;
  moveY = 0;
  rotate = 0;
  if (!isInit) return;
  const model = shownLive2DModel();
  if (!model) return;
  model.scale.set(fitScale(model));
  centreLive2DModel(model);
  model.rotation = 0;
}

export function setModelState(zoom, panX, panY, rotation) {
  scale = zoom;
  moveX = panX;
  moveY = panY;
  rotate = rotation;
}

export function resetConfiguration() {
  isFirstRender = true;
  setting = modelType === "live2d" ? "parameters" : "attachments";
  const settingSelector = document.getElementById("settingSelector");
  settingSelector.value = setting;
  settingSelector.disabled = false;
}

export function setFirstRenderFlag(flag) {
  isFirstRender = flag;
}

// The drawing buffer and the layout size alike, in layout pixels.
export function setCanvasSize(canvas, width, height) {
  canvas.width = width;
  canvas.height = height;
  canvas.style.width = `${width}px`;
  canvas.style.height = `${height}px`;
}

function sizeSurfaces(width, height) {
  for (const id of ["live2dCanvas", "spineCanvas"]) setCanvasSize(document.getElementById(id), width, height);
}

export function handleResize() {
  const width = innerWidth;
  const height = innerHeight;
  sizeSurfaces(width, height);
  document.getElementById("windowWidth").value = width;
  document.getElementById("windowHeight").value = height;
  setAspectRatio(height / width);
  const model = isInit && shownLive2DModel();
  if (model) centreLive2DModel(model);
}

export function focusBody() {
  const focused = document.activeElement;
  if (focused && focused !== document.body) focused.blur();
}

function navigateAndTriggerChange(selector, delta) {
  const count = selector.options.length;
  if (count < 2) return;
  selector.selectedIndex = (selector.selectedIndex + delta + count) % count;
  selector.dispatchEvent(new Event("change", { bubbles: true }));
}

const KEY_ACTIONS = new Map([
  ["q", () => navigateAndTriggerChange(document.getElementById("dirSelector"), -1)],
  ["w", () => navigateAndTriggerChange(document.getElementById("dirSelector"), 1)],
  ["a", () => navigateAndTriggerChange(document.getElementById("sceneSelector"), -1)],
  ["s", () => navigateAndTriggerChange(document.getElementById("sceneSelector"), 1)],
  ["z", () => navigateAndTriggerChange(document.getElementById("animationSelector"), -1)],
  ["x", () => navigateAndTriggerChange(document.getElementById("animationSelector"), 1)],
  ["e", () => toggleDialog()],
  ["d", () => exportImage()],
  ["c", () => exportAnimation()],
]);

function isInputField(element) {
  return element instanceof HTMLInputElement && INPUT_FIELD_TYPES.has(element.type);
}

function handleKeyboardInput(event) {
  if (isInputField(document.activeElement)) return;
  if (!isInit && event.key !== "e") return;
  KEY_ACTIONS.get(event.key)?.();
  focusBody();
}

function handleMouseDown(event) {
  if (document.getElementById("dialog").open || !isInit || isProcessing || event.button === 2) return;
  startX = event.clientX;
  startY = event.clientY;
  mouseDown = true;
  isMove = inMiddleBand(event.clientX);
}

function handleMouseMove(event) {
  const x = event.clientX;
  const y = event.clientY;
  document.getElementById("sidebar").classList.toggle("hidden", x > sidebarWidth);
  document.body.style.cursor = inRightBand(x) ? ROTATE_CURSOR : "default";
  if (!mouseDown) return;
  const model = shownLive2DModel();
  if (isMove) {
    moveX += x - startX;
    moveY += y - startY;
    if (model) centreLive2DModel(model);
  } else if (inRightBand(x)) {
    rotate += (y - startY) * rotateStep;
    if (model) model.rotation = rotate;
  }
  startX = x;
  startY = y;
}

function endDrag() {
  mouseDown = false;
  isMove = false;
}

function handleWheel(event) {
  if (!isInit || event.clientX < sidebarWidth) return;
  const step = wheelBaseStep + Math.abs(scale - 1) * wheelFactor;
  scale = Math.min(scaleMax, Math.max(scaleMin, scale - Math.sign(event.deltaY) * step));
  const model = shownLive2DModel();
  if (model) model.scale.set(fitScale(model) * scale);
}

function handlePMACheckboxChange() {
  premultipliedAlpha = document.getElementById("pmaCheckbox").checked;
  focusBody();
}

window.addEventListener("contextmenu", (event) => event.preventDefault());
window.addEventListener("resize", handleResize);
document.addEventListener("keydown", handleKeyboardInput);
document.addEventListener("mousedown", handleMouseDown);
document.addEventListener("mousemove", handleMouseMove);
document.addEventListener("mouseup", endDrag);
document.addEventListener("mouseout", endDrag);
document.addEventListener("wheel", handleWheel);
document.getElementById("pmaCheckbox").addEventListener("change", handlePMACheckboxChange);
// The surfaces start at the viewport's size so the screen bands hold before the first resize.
sizeSurfaces(innerWidth, innerHeight);

// ---- Selector handlers ----

export function handleDirChange() {
  const number = largestNumber(document.getElementById("sceneSelector").value);
  const sceneIds = dirFiles[document.getElementById("dirSelector").value];
  createSceneSelector(sceneIds);
  document.getElementById("sceneSelector").selectedIndex = findSceneIndex(sceneIds, number);
  dispose();
  init();
}

export function handleSceneChange() {
  dispose();
  init();
}

export function handleAnimationChange() {
  const animationSelector = document.getElementById("animationSelector");
  if (modelType === "live2d") {
    if (!currentModel) return;
    const { group, index } = parseMotionValue(animationSelector.value);
    handleLive2DAnimationChange(group, index);
    return;
  }
  const animation = mainSkeleton()?.data.animations[animationSelector.selectedIndex];
  if (!animation) return;
  for (const state of animationStates) {
    try {
      state.setAnimation(0, animation.name, true);
    } catch (error) {
      // A background layer without this animation keeps its own.
      if (!String(error?.message).startsWith("Animation not found")) throw error;
    }
  }
  setFirstRenderFlag(true);
}

export function handleLive2DAnimationChange(motion, index) {
  currentModel?.motion(motion, index, 3);
}

export function handleExpressionChange() {
  if (!currentModel) return;
  const value = document.getElementById("expressionSelector").value;
  if (value === "") currentModel.internalModel.motionManager.expressionManager?.resetExpression();
  else currentModel.expression(Number(value));
}

export function restoreAnimation(animationName) {
  const animationSelector = document.getElementById("animationSelector");
  const index = [...animationSelector.options].findIndex((option) => option.value === animationName);
  if (index < 0) return;
  animationSelector.selectedIndex = index;
  animationSelector.dispatchEvent(new Event("change", { bubbles: true }));
}

document.getElementById("dirSelector").addEventListener("change", handleDirChange);
document.getElementById("sceneSelector").addEventListener("change", handleSceneChange);
document.getElementById("animationSelector").addEventListener("change", handleAnimationChange);
document.getElementById("expressionSelector").addEventListener("change", handleExpressionChange);

// ---- Settings dialog ----

const LANGUAGE_KEY = "torvane_language";
const DEFAULT_LANGUAGE = "en";
const WINDOW_SIZE_MIN = 100;
const WINDOW_SIZE_MAX = 10000;
const ARCHIVE_FILTER = { name: "Archive", extensions: ["zip", "7z"] };
const IMAGE_FILTER = { name: "Images", extensions: ["jpg", "jpeg", "png", "gif", "webp"] };

// The page background: a colour, a picture URL, or neither, which shows the checkerboard.
let backgroundColor = "";
let backgroundImageUrl = "";
// The language whose texts are on show; the page's built-in texts are English.
let shownLanguage = DEFAULT_LANGUAGE;
// Only the newest choice of language shows its texts; a table that arrives after a later
// choice (the stored language's, say, while the user picks another) is dropped.
let latestLanguageRequest = 0;
// A click closes the dialog only when the press also landed outside it, so a drag
// that starts in a field and ends outside does not.
let pressedOutsideDialog = false;

// Nearest integer, halves going up.
export const roundHalfUp = (value) => Math.floor(value + 0.5);

export function getBackground() {
  return { color: backgroundColor, imageUrl: backgroundImageUrl };
}

export function isExportAtOriginalSize() {
  return document.getElementById("originalSizeCheckbox").checked;
}

// The loaded model's own size, or undefined while the scene's model has not loaded.
export function getOriginalSize() {
  if (modelType === "live2d") {
    const model = currentModel?.internalModel;
    return model && { width: model.originalWidth, height: model.originalHeight };
  }
  const data = mainSkeleton()?.data;
  return data && { width: data.width, height: data.height };
}

export function toggleDialog() {
  const dialog = document.getElementById("dialog");
  if (dialog.open) {
    closeDialog();
    return;
  }
  dialog.showModal();
  const size = isInit && getOriginalSize();
  if (!size) return;
  document.getElementById("originalWidth").value = String(size.width);
  document.getElementById("originalHeight").value = String(size.height);
}

function isOutsideDialog(event) {
  const dialog = document.getElementById("dialog");
  if (event.target !== dialog) return false;
  const box = dialog.getBoundingClientRect();
  return event.clientX < box.left || event.clientX > box.right || event.clientY < box.top || event.clientY > box.bottom;
}

function handleDialogMouseDown(event) {
  pressedOutsideDialog = isOutsideDialog(event);
}

// A field of a closed dialog keeps the focus until the page next lays out, and would
// swallow an "e" pressed at once to open the dialog again; so the focus leaves the
// dialog as it closes (on Escape that is its cancel notification, which comes first).
function releaseDialogFocus() {
  const focused = document.activeElement;
  if (focused && document.getElementById("dialog").contains(focused)) focused.blur();
}

function closeDialog() {
  releaseDialogFocus();
  document.getElementById("dialog").close();
}

function handleDialogClick(event) {
  if (pressedOutsideDialog && isOutsideDialog(event)) closeDialog();
  pressedOutsideDialog = false;
}

async function loadTranslationTable(language) {
  const response = await fetch(`locales/${language}.json`);
  if (!response.ok) throw new Error(`HTTP status ${response.status}`);
  const table = await response.json();
  if (typeof table !== "object" || table === null || Array.isArray(table)) throw new Error("not a JSON object");
  return table;
}

export async function handleLanguageSelectorChange(language) {
  const request = ++latestLanguageRequest;
  const selector = document.getElementById("languageSelector");
  let table;
  try {
    table = await loadTranslationTable(language);
  } catch (error) {
    logError(`Language table "${language}" failed to load:`, error);
    // The texts stay as they are, so the selector goes on naming their language.
    if (request === latestLanguageRequest) selector.value = shownLanguage;
    return;
  }
  if (request !== latestLanguageRequest) return;
  for (const widget of document.querySelectorAll("[data-i18n]")) {
    const text = table[widget.dataset.i18n];
    if (typeof text === "string" && text !== "") widget.textContent = text;
  }
  shownLanguage = language;
  localStorage.setItem(LANGUAGE_KEY, language);
  selector.value = language;
}

async function openOnePath(options) {
  try {
    const path = await openDialog(options);
    if (path) processPath([path]);
  } catch (error) {
    logError("Open dialog failed:", error);
  }
}

export function handleOpenDirectory() {
  return openOnePath({ directory: true });
}

export function handleOpenArchiveFile() {
  return openOnePath({ directory: false, filters: [ARCHIVE_FILTER] });
}

// A CSS string for a URL: quotes, backslashes and line breaks escaped.
function cssString(text) {
  return `"${text.replace(/["\\\n\r]/g, (c) => `\\${c.charCodeAt(0).toString(16)} `)}"`;
}

function showBackground(color, imageUrl) {
  backgroundColor = color;
  backgroundImageUrl = imageUrl;
  const body = document.body;
  body.classList.toggle("bg-color", color !== "");
  body.classList.toggle("bg-image", imageUrl !== "");
  body.style.backgroundColor = color;
  body.style.backgroundImage = imageUrl ? `url(${cssString(imageUrl)})` : "";
}

export async function handleOpenImage() {
  let path;
  try {
    path = await openDialog({ directory: false, filters: [IMAGE_FILTER] });
  } catch (error) {
    logError("Open dialog failed:", error);
    return;
  }
  if (path) showBackground("", convertFileSrc(path));
}

export function handleRemoveImage() {
  showBackground("", "");
}

export function handleColorPickerChange(event) {
  showBackground(event.target.value, "");
}

// An empty or unreadable field counts as below the minimum.
function clampWindowSize(value) {
  const size = roundHalfUp(Number(value));
  if (!(size >= WINDOW_SIZE_MIN)) return WINDOW_SIZE_MIN;
  return Math.min(size, WINDOW_SIZE_MAX);
}

function commitWindowSize(lockedStep) {
  const widthField = document.getElementById("windowWidth");
  const heightField = document.getElementById("windowHeight");
  if (document.getElementById("aspectRatioToggle").checked) lockedStep(widthField, heightField);
  const width = clampWindowSize(widthField.value);
  const height = clampWindowSize(heightField.value);
  widthField.value = width;
  heightField.value = height;
  setInnerSize(width, height).catch((error) => logError("Window resize failed:", error));
  setAspectRatio(height / width);
}

export function handleWindowWidthChange() {
  commitWindowSize((widthField, heightField) => {
    heightField.value = roundHalfUp(Number(widthField.value) * aspectRatio);
  });
}

export function handleWindowHeightChange() {
  commitWindowSize((widthField, heightField) => {
    widthField.value = roundHalfUp(Number(heightField.value) / aspectRatio);
  });
}

export async function handleSetOriginalSize() {
  if (!isInit) return;
  const width = roundHalfUp(Number(document.getElementById("originalWidth").value));
  const height = roundHalfUp(Number(document.getElementById("originalHeight").value));
  // Empty fields: the model had not loaded when the dialog last opened.
  if (!(width > 0 && height > 0)) return;
  try {
    await setInnerSize(width, height);
  } catch (error) {
    logError("Window resize failed:", error);
    return;
  }
  resetModelState();
}

function onDialogWidget(id, type, handler) {
  document.getElementById(id).addEventListener(type, handler);
}

onDialogWidget("dialog", "mousedown", handleDialogMouseDown);
onDialogWidget("dialog", "click", handleDialogClick);
onDialogWidget("dialog", "cancel", releaseDialogFocus);
onDialogWidget("dialog", "close", releaseDialogFocus);
onDialogWidget("languageSelector", "change", (event) => handleLanguageSelectorChange(event.target.value));
onDialogWidget("openDirectoryButton", "click", handleOpenDirectory);
onDialogWidget("openArchiveButton", "click", handleOpenArchiveFile);
onDialogWidget("openImageButton", "click", handleOpenImage);
onDialogWidget("removeImageButton", "click", handleRemoveImage);
onDialogWidget("bgColorPicker", "input", handleColorPickerChange);
onDialogWidget("windowWidth", "change", handleWindowWidthChange);
onDialogWidget("windowHeight", "change", handleWindowHeightChange);
onDialogWidget("setOriginalSizeButton", "click", handleSetOriginalSize);
onDialogWidget("resetStateButton", "click", () => resetModelState());
handleLanguageSelectorChange(localStorage.getItem(LANGUAGE_KEY) ?? DEFAULT_LANGUAGE);

// ---- Inspection panels ----

// Spine attachments the user hid, by name: { slotIndex, attachment }. Kept across scenes
// until a new path is opened.
export const attachmentsCache = new Map();
export let opacities = new Float32Array(0);

// Moved sliders, per Live2D model: parameter index -> value.
const pinnedParameters = new WeakMap();

const settingPanels = document.getElementById("setting");
const settingSelector = document.getElementById("settingSelector");
const filterBox = document.getElementById("filterBox");

settingSelector.addEventListener("change", handleSettingSelectorChange);
filterBox.addEventListener("input", handleFilterInput);
// A slider acts on every step of a drag, a checkbox once per toggle.
settingPanels.addEventListener("input", (event) => {
  if (event.target.type === "range") handleSettingChange(event);
});
settingPanels.addEventListener("change", (event) => {
  if (event.target.type === "checkbox") handleSettingChange(event);
});

const rowName = (row) => row.querySelector("label").title;
const rowIndex = (row) => Number(row.dataset.oldIndex);
const rowCheckbox = (row) => row.querySelector("input[type=checkbox]");
const panelRows = (panelId) => document.querySelectorAll(`#${panelId} > .item`);
const live2DCoreModel = () => currentModel?.internalModel?.coreModel;

export function handleSettingSelectorChange() {
  setting = settingSelector.value;
  resetSettingUI();
}

export function handleFilterInput() {
  const filter = filterBox.value.toLowerCase();
  for (const row of settingPanels.querySelectorAll(".item")) {
    row.hidden = !rowName(row).toLowerCase().includes(filter);
  }
}

// Rows act by the chosen setting, not by the panel they sit in.
export function handleSettingChange(event) {
  const control = event.target;
  const row = control.closest(".item");
  switch (setting) {
    case "parameters":
      setParameter(rowIndex(row), Number(control.value));
      break;
    case "parts":
      live2DCoreModel()?.setPartOpacityById(rowName(row), control.checked ? 1 : 0);
      break;
    case "drawables":
      setDrawableOpacity(rowIndex(row), control.checked ? 1 : 0);
      break;
    case "attachments":
      handleAttachmentCheckboxChange(event);
      break;
    case "skins":
      handleSkinCheckboxChange();
      break;
  }
  focusBody();
}

// The display layer overwrites parameters driven by motion, physics or eye blink on its
// next update; re-applying the moved value just before each model update keeps the
// slider's value on show.
function setParameter(index, value) {
  const internalModel = currentModel?.internalModel;
  const coreModel = internalModel?.coreModel;
  if (!coreModel?._parameterValues) return;
  coreModel._parameterValues[index] = value;
  let pins = pinnedParameters.get(internalModel);
  if (!pins) {
    pins = new Map();
    pinnedParameters.set(internalModel, pins);
    internalModel.on("beforeModelUpdate", () => {
      for (const [pinnedIndex, pinnedValue] of pins) coreModel._parameterValues[pinnedIndex] = pinnedValue;
    });
  }
  pins.set(index, value);
}

function setDrawableOpacity(index, opacity) {
  const coreModel = live2DCoreModel();
  if (!coreModel?._model) return;
  opacities[index] = opacity;
  coreModel._model.drawables.opacities = opacities;
}

export function handleAttachmentCheckboxChange(event) {
  const skeleton = mainSkeleton();
  if (!skeleton) return;
  const row = event.target.closest(".item");
  const name = rowName(row);
  const defaultSkin = skeleton.data.defaultSkin;
  if (event.target.checked) {
    const cached = attachmentsCache.get(name);
    if (cached?.attachment) defaultSkin.setAttachment(cached.slotIndex, name, cached.attachment);
    // A ticked row is no longer hidden by name, whether or not its attachment was cached.
    attachmentsCache.delete(name);
  } else {
    const slotIndex = rowIndex(row);
    const attachment = defaultSkin.getAttachment(slotIndex, name);
    if (attachment) {
      attachmentsCache.set(name, { slotIndex, attachment });
      defaultSkin.removeAttachment(slotIndex, name);
    }
  }
  skeleton.setToSetupPose();
}

export function handleSkinCheckboxChange() {
  const skeleton = mainSkeleton();
  if (!skeleton) return;
  const skin = new spine.Skin("_");
  skeleton.setSkin(null);
  for (const row of panelRows("skin")) {
    if (!rowCheckbox(row).checked) continue;
    const ticked = skeleton.data.findSkin(rowName(row));
    if (ticked) skin.addSkin(ticked);
  }
  skeleton.setSkin(skin);
  skeleton.setToSetupPose();
}

export function saveSkins() {
  return Array.from(panelRows("skin"), (row) => rowCheckbox(row).checked);
}

// Flags go by position: the rows at the same places of the new skin list are ticked.
export function restoreSkins(skinFlags) {
  if (!mainSkeleton()) return;
  panelRows("skin").forEach((row, index) => (rowCheckbox(row).checked = Boolean(skinFlags[index])));
  handleSkinCheckboxChange();
}

// Hides again, in a newly built scene, every attachment hidden by name before.
export function removeAttachments() {
  const skeleton = mainSkeleton();
  if (!skeleton || attachmentsCache.size === 0) return;
  const defaultSkin = skeleton.data.defaultSkin;
  for (const row of panelRows("attachment")) {
    const name = rowName(row);
    if (!attachmentsCache.has(name)) continue;
    const slotIndex = rowIndex(row);
    rowCheckbox(row).checked = false;
    attachmentsCache.set(name, { slotIndex, attachment: defaultSkin.getAttachment(slotIndex, name) ?? null });
    defaultSkin.removeAttachment(slotIndex, name);
  }
  skeleton.setToSetupPose();
}

export function resetAttachmentsCache() {
  attachmentsCache.clear();
}

export function setOpacities(value) {
  opacities = value;
}
