// The settings dialog: language, opening a path, the page background, the window size and
// the model's original size, and resetting the view (its export section: ui/export-section.js).
// The background is remembered: its kind and colour in the page's settings, a picture's path by
// the file service (the only one that may let the page read it again after a restart).
import { applyTable } from "../i18n.js";
import { newestOnly } from "../latest.js";
import { roundHalfUp } from "../lists.js";
import { loadLanguage, loadSettings, saveLanguage, saveSetting } from "../settings.js";
import { convertFileSrc, invoke, logError, openDialog, setInnerSize } from "../shell.js";
import { resetView, setBackground, state } from "../state.js";

const DEFAULT_LANGUAGE = "en";
const WINDOW_SIZE_MIN = 100;
const WINDOW_SIZE_MAX = 10000;
// What the file service opens by its bytes, as names usually say it; the first part of a split archive too.
const ARCHIVE_FILTER = {
  name: "Archive",
  extensions: ["zip", "zipx", "7z", "rar", "tar", "tgz", "gz", "txz", "xz", "tzst", "zst", "tbz2", "bz2", "001", "z01"],
};
const IMAGE_FILTER = { name: "Images", extensions: ["jpg", "jpeg", "png", "gif", "webp"] };

const byId = (id) => document.getElementById(id);

// A field's size in whole pixels within the limits; undefined for text that is no number
// (which a number field reads as empty) and for numbers below 1.
function windowSizeOf(field) {
  const size = roundHalfUp(Number(field.value));
  if (field.value.trim() === "" || field.validity.badInput || !(size >= 1)) return undefined;
  return Math.min(Math.max(size, WINDOW_SIZE_MIN), WINDOW_SIZE_MAX);
}

// A CSS string for a URL: quotes, backslashes and line breaks escaped.
function cssString(text) {
  return `"${text.replace(/["\\\n\r]/g, (c) => `\\${c.charCodeAt(0).toString(16)} `)}"`;
}

function showBackground(color, imageUrl) {
  setBackground({ color, imageUrl });
  const body = document.body;
  body.classList.toggle("bg-color", color !== "");
  body.classList.toggle("bg-image", imageUrl !== "");
  body.style.backgroundColor = color;
  body.style.backgroundImage = imageUrl ? `url(${cssString(imageUrl)})` : "";
}

async function loadTranslationTable(language) {
  const response = await fetch(`locales/${language}.json`);
  if (!response.ok) throw new Error(`HTTP status ${response.status}`);
  const table = await response.json();
  if (typeof table !== "object" || table === null || Array.isArray(table)) throw new Error("not a JSON object");
  return table;
}

// `openPath(paths)` opens what the open buttons chose. The stored language is applied at once.
export function createDialog({ switcher, openPath }) {
  const dialog = byId("dialog");
  const languageSelector = byId("languageSelector");
  const widthField = byId("windowWidth");
  const heightField = byId("windowHeight");
  const newestLanguage = newestOnly();
  // The language whose texts are on show; the page's built-in texts are English.
  let shownLanguage = DEFAULT_LANGUAGE;
  // Height / width of the window, which the aspect lock keeps.
  let aspectRatio = 1;
  // A click closes the dialog only when the press also landed outside it, so a drag
  // that starts in a field and ends outside does not.
  let pressedOutside = false;

  async function chooseLanguage(language) {
    const signal = newestLanguage();
    let table;
    try {
      table = await loadTranslationTable(language);
    } catch (error) {
      logError(`Language table "${language}" failed to load:`, error);
      // The texts stay as they are, so the selector goes on naming their language.
      if (!signal.aborted) languageSelector.value = shownLanguage;
      return;
    }
    if (signal.aborted) return;
    applyTable(table);
    shownLanguage = language;
    saveLanguage(language);
    languageSelector.value = language;
  }

  function isOutside(event) {
    if (event.target !== dialog) return false;
    const box = dialog.getBoundingClientRect();
    return (
      event.clientX < box.left || event.clientX > box.right || event.clientY < box.top || event.clientY > box.bottom
    );
  }

  // A field of a closed dialog keeps the focus until the page next lays out, and would
  // swallow an "e" pressed at once to open the dialog again; so the focus leaves the
  // dialog as it closes (on Escape that is its cancel notification, which comes first).
  function releaseFocus() {
    const focused = document.activeElement;
    if (focused && dialog.contains(focused)) focused.blur();
  }

  function close() {
    releaseFocus();
    dialog.close();
  }

  // Opening shows the size of the scene on show.
  function toggle() {
    if (dialog.open) {
      close();
      return;
    }
    dialog.showModal();
    const size = state.scenesOpen && state.scene?.originalSize;
    if (!size) return;
    byId("originalWidth").value = String(roundHalfUp(size.width));
    byId("originalHeight").value = String(roundHalfUp(size.height));
  }

  async function openOnePath(options) {
    try {
      const path = await openDialog(options);
      if (path) openPath([path]);
    } catch (error) {
      logError("Open dialog failed:", error);
    }
  }

  // The file service remembers the picture (or, with "", that there is none).
  function rememberPicture(path) {
    invoke("set_background", { path }).catch((error) => logError("Background not remembered:", error));
  }

  async function openImage() {
    let path;
    try {
      path = await openDialog({ directory: false, filters: [IMAGE_FILTER] });
    } catch (error) {
      logError("Open dialog failed:", error);
      return;
    }
    if (!path) return;
    showBackground("", convertFileSrc(path));
    saveSetting("background", { kind: "picture" });
    rememberPicture(path);
  }

  function removeImage() {
    showBackground("", "");
    saveSetting("background", { kind: "checkerboard" });
    rememberPicture("");
  }

  function pickColor(color) {
    showBackground(color, "");
    saveSetting("background", { kind: "color", color });
  }

  // Text that is no size leaves the window as it is and marks its field.
  function commitWindowSize(changed, lockedStep) {
    const valid = windowSizeOf(changed) !== undefined;
    changed.setAttribute("aria-invalid", String(!valid));
    byId("sizeHint").hidden = valid;
    if (!valid) return;
    if (byId("aspectRatioToggle").checked) lockedStep();
    // The other field, if it holds no size, takes the window's.
    const width = windowSizeOf(widthField) ?? innerWidth;
    const height = windowSizeOf(heightField) ?? innerHeight;
    showWindowSize(width, height);
    setInnerSize(width, height).catch((error) => logError("Window resize failed:", error));
  }

  function showWindowSize(width, height) {
    widthField.value = width;
    heightField.value = height;
    for (const field of [widthField, heightField]) field.setAttribute("aria-invalid", "false");
    byId("sizeHint").hidden = true;
    aspectRatio = height / width;
  }

  // Empty fields: the model had not loaded when the dialog last opened.
  async function setOriginalSize() {
    if (!state.scenesOpen) return;
    const width = roundHalfUp(Number(byId("originalWidth").value));
    const height = roundHalfUp(Number(byId("originalHeight").value));
    if (!(width > 0 && height > 0)) return;
    try {
      await setInnerSize(width, height);
    } catch (error) {
      logError("Window resize failed:", error);
      return;
    }
    switcher.resize(innerWidth, innerHeight);
    resetView();
  }

  const on = (id, type, handler) => byId(id).addEventListener(type, handler);
  on("dialog", "mousedown", (event) => (pressedOutside = isOutside(event)));
  on("dialog", "click", (event) => {
    if (pressedOutside && isOutside(event)) close();
    pressedOutside = false;
  });
  on("dialog", "cancel", releaseFocus);
  on("dialog", "close", releaseFocus);
  on("languageSelector", "change", () => chooseLanguage(languageSelector.value));
  on("openDirectoryButton", "click", () => openOnePath({ directory: true }));
  on("openArchiveButton", "click", () => openOnePath({ directory: false, filters: [ARCHIVE_FILTER] }));
  on("openImageButton", "click", openImage);
  on("removeImageButton", "click", removeImage);
  on("bgColorPicker", "input", (event) => pickColor(event.target.value));
  on("windowWidth", "change", () =>
    commitWindowSize(widthField, () => (heightField.value = roundHalfUp(Number(widthField.value) * aspectRatio))),
  );
  on("windowHeight", "change", () =>
    commitWindowSize(heightField, () => (widthField.value = roundHalfUp(Number(heightField.value) / aspectRatio))),
  );
  on("setOriginalSizeButton", "click", setOriginalSize);
  on("resetStateButton", "click", resetView);
  chooseLanguage(loadLanguage() ?? DEFAULT_LANGUAGE);

  return {
    toggle,
    close,
    show: () => dialog.showModal(),
    // The background remembered: its kind and colour from the settings; `picture`, the path
    // the file service remembered (null when it has none or the file has gone).
    restoreBackground(picture) {
      const { background } = loadSettings();
      if (background?.kind === "color" && /^#[0-9a-f]{6}$/i.test(background.color)) {
        byId("bgColorPicker").value = background.color;
        showBackground(background.color, "");
      } else if (background?.kind === "picture" && picture) {
        showBackground("", convertFileSrc(picture));
      }
    },
    isOpen: () => dialog.open,
    // The window's size in layout pixels, as the size fields and the aspect lock take it.
    showWindowSize,
  };
}
