// Input and widget handlers, and the view state they change.

// ---- View state and input ----

export let scale = 1;
export let moveX = 0;
export let moveY = 0;
export let rotate = 0;
export let premultipliedAlpha = false;
export let isFirstRender = true;
export let setting = "parameters";

export function resetModelState() {}

export function setModelState(zoom, panX, panY, rotation) {
  scale = zoom;
  moveX = panX;
  moveY = panY;
  rotate = rotation;
}

export function resetConfiguration() {}

export function setFirstRenderFlag(flag) {
  isFirstRender = flag;
}

export function handleResize() {}

export function focusBody() {}

// ---- Selector handlers ----

export function handleDirChange() {}

export function handleSceneChange() {}

export function handleAnimationChange() {}

export function handleLive2DAnimationChange(motion, index) {}

export function handleExpressionChange() {}

export function restoreAnimation(animationName) {}

// ---- Settings dialog ----

export function toggleDialog() {}

// ---- Inspection panels ----

import { resetSettingUI } from "./ui.js";
import { skeletons, spine } from "./spine-loader.js";
import { currentModel } from "./live2d-loader.js";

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
const mainSkeleton = () => skeletons["0"]?.skeleton;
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
