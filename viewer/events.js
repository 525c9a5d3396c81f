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

export function handleFilterInput() {}

export function saveSkins() {
  return [];
}

export function restoreSkins(skinFlags) {}

export function removeAttachments() {}

export function resetAttachmentsCache() {}

export function setOpacities(value) {}
