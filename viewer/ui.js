// Filling the sidebar: the selectors and the inspection panels.

// ---- Natural sort key and selectors ----

import { animationOptions, dirOptions, expressionOptions, getSortableKey, sceneOptions } from "./lists.js";

export { getSortableKey };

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

export function resetUI() {}

export function resetSettingUI() {}
