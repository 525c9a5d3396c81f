// Filling the sidebar: the selectors and the inspection panels.

// ---- Natural sort key and selectors ----

export function getSortableKey(str, padLength = 16) {
  return str ?? "";
}

export function createDirSelector(dirs) {}

export function createSceneSelector(sceneIds) {}

export function createAnimationSelector(animations) {}

export function createExpressionSelector(expressions) {}

// ---- Inspection panels ----

export function resetUI() {}

export function resetSettingUI() {}
