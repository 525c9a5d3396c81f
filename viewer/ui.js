// Filling the sidebar: the selectors and the inspection panels.

import { animationOptions, dirOptions, expressionOptions, sceneOptions, sortNaturally } from "./lists.js";
import { modelType } from "./main.js";
import { mainSkeleton } from "./spine-loader.js";
import { currentModel } from "./live2d-loader.js";
import { setting, handleFilterInput, setOpacities } from "./events.js";

// ---- Selectors ----

// Replaces every option; names from model files go in as text, never as markup.
function fillSelector(id, options) {
  const selector = document.getElementById(id);
  selector.replaceChildren(...options.map(({ value, label }) => new Option(label, value)));
  selector.selectedIndex = 0;
}

export function createDirSelector(dirs) {
  fillSelector("dirSelector", dirOptions(dirs));
}

export function createSceneSelector(sceneIds) {
  fillSelector("sceneSelector", sceneOptions(sceneIds));
}

export function createAnimationSelector(animations) {
  fillSelector("animationSelector", animationOptions(animations));
}

export function createExpressionSelector(expressions) {
  fillSelector("expressionSelector", expressionOptions(expressions));
}

// ---- Inspection panels ----

const PANEL_IDS = {
  parameters: "parameter",
  parts: "part",
  drawables: "drawable",
  attachments: "attachment",
  skins: "skin",
};
const LIVE2D_SETTINGS = ["parameters", "parts", "drawables"];
const SPINE_SETTINGS = ["attachments", "skins"];

const byId = (id) => document.getElementById(id);

function showAll(ids, shown) {
  for (const id of ids) byId(id).hidden = !shown;
}

export function resetUI() {
  const live2d = modelType === "live2d";
  const [shownSettings, hiddenSettings] = live2d
    ? [LIVE2D_SETTINGS, SPINE_SETTINGS]
    : [SPINE_SETTINGS, LIVE2D_SETTINGS];
  // Option ids equal their setting values.
  showAll(shownSettings, true);
  showAll(hiddenSettings, false);
  showAll(Object.values(PANEL_IDS), false);
  byId(live2d ? "parameter" : "attachment").hidden = false;
  byId("expressionSelector").hidden = true;
  byId("pmaDiv").hidden = live2d;
  if (live2d) {
    const coreModel = currentModel?.internalModel?.coreModel;
    createParameterUI(coreModel);
    createPartUI(coreModel);
    createDrawableUI(coreModel);
  } else {
    const skeleton = mainSkeleton();
    createAttachmentUI(skeleton);
    createSkinUI(skeleton);
  }
  byId("setting").scrollTop = 0;
  handleFilterInput();
}

export function resetSettingUI() {
  for (const [key, panelId] of Object.entries(PANEL_IDS)) byId(panelId).hidden = key !== setting;
}

// One panel row: the name as plain text with the same name as its tooltip.
function createRow(name, oldIndex) {
  const row = document.createElement("div");
  row.className = "item";
  if (oldIndex !== undefined) row.dataset.oldIndex = oldIndex;
  const label = document.createElement("label");
  label.title = name;
  const text = document.createElement("span");
  text.textContent = name;
  label.append(text);
  row.append(label);
  return row;
}

function createCheckboxRow(name, checked, oldIndex) {
  const row = createRow(name, oldIndex);
  const checkbox = document.createElement("input");
  checkbox.type = "checkbox";
  checkbox.checked = checked;
  row.querySelector("label").prepend(checkbox);
  return row;
}

function sortByName(items) {
  return sortNaturally(items, (item) => item.name);
}

function fillPanel(panelId, rows) {
  byId(panelId).replaceChildren(...rows);
}

// Slider rows carry their parameter's index in the model's own list, so a slider stays
// bound to its parameter whatever its sorted position.
export function createParameterUI(coreModel) {
  const ids = coreModel?._parameterIds ?? [];
  const items = Array.from(ids, (name, index) => ({ name, index }));
  fillPanel("parameter", sortByName(items).map(({ name, index }) => {
    const min = coreModel._parameterMinimumValues[index];
    const max = coreModel._parameterMaximumValues[index];
    const row = createRow(name, index);
    const slider = document.createElement("input");
    slider.type = "range";
    slider.min = min;
    slider.max = max;
    slider.step = (max - min) / 100;
    slider.value = coreModel._parameterValues[index];
    row.append(slider);
    return row;
  }));
}

export function createPartUI(coreModel) {
  const ids = coreModel?._partIds ?? [];
  const items = Array.from(ids, (name, index) => ({ name, index }));
  fillPanel("part", sortByName(items).map(({ name, index }) => createCheckboxRow(name, true, index)));
}

// Drawables already (nearly) invisible when the panel is built get no row.
export function createDrawableUI(coreModel) {
  const ids = coreModel?._drawableIds;
  if (!ids) {
    fillPanel("drawable", []);
    return;
  }
  const opacities = Float32Array.from(coreModel._model.drawables.opacities);
  setOpacities(opacities);
  const items = Array.from(ids, (name, index) => ({ name, index }))
    .filter(({ index }) => opacities[index] >= 0.5);
  fillPanel("drawable", sortByName(items).map(({ name, index }) => createCheckboxRow(name, true, index)));
}

// Rows for the main skeleton's current attachments only; background layers get none.
export function createAttachmentUI(skeleton) {
  const items = [];
  (skeleton?.slots ?? []).forEach((slot, index) => {
    const name = slot.getAttachment()?.name;
    if (name) items.push({ name, index });
  });
  fillPanel("attachment", sortByName(items).map(({ name, index }) => createCheckboxRow(name, true, index)));
}

// Every skin but the first (the default skin), in the skeleton's order; with nothing to
// combine the setting selector stays on the attachments.
export function createSkinUI(skeleton) {
  const skins = skeleton?.data.skins ?? [];
  byId("settingSelector").disabled = skins.length <= 1;
  fillPanel("skin", skins.slice(1).map((skin) => createCheckboxRow(skin.name, false)));
}
