// The pointer, the wheel and the keys: the view they change, the sidebar and cursor the
// pointer's place shows, and the key actions main.js hands in.
import { setView, state } from "../state.js";

const SCALE_MIN = 0.5;
const SCALE_MAX = 8;
const ROTATE_STEP = 0.001;
const WHEEL_BASE_STEP = 0.1;
const WHEEL_FACTOR = 0.1;
const ROTATE_CURSOR = "url(cursors/rotate_right.svg) 6 12, default";
const INPUT_FIELD_TYPES = new Set(["text", "number", "checkbox", "range", "color"]);

// Gives the keys back to the scene after a widget was used.
export function focusPage() {
  const focused = document.activeElement;
  if (focused && focused !== document.body) focused.blur();
}

function isInputField(element) {
  return element instanceof HTMLInputElement && INPUT_FIELD_TYPES.has(element.type);
}

// `keys`: key -> action; `keysWithoutScenes`: the keys that act while no path's scenes take
// input; `dialogOpen()`: whether a dialog lies over the scene.
export function createInput({ keys, keysWithoutScenes, dialogOpen }) {
  const sidebarWidth = parseFloat(getComputedStyle(document.documentElement).getPropertyValue("--sidebar-width"));
  // Bands of the window: the sidebar's at the left, the rotation band as wide at the right.
  const inRightBand = (x) => x >= innerWidth - sidebarWidth;
  const inMiddleBand = (x) => x > sidebarWidth && x < innerWidth - sidebarWidth;
  // While a button is held: the last pointer position seen, and whether the drag pans (else it turns).
  let drag;

  function handleKey(event) {
    if (isInputField(document.activeElement)) return;
    if (!state.scenesOpen && !keysWithoutScenes.has(event.key)) return;
    if (Object.hasOwn(keys, event.key)) {
      // F1 and the like have meanings of their own in a web view.
      event.preventDefault();
      keys[event.key]();
    }
    focusPage();
  }

  function startDrag(event) {
    if (dialogOpen() || !state.scenesOpen || state.busy || event.button === 2) return;
    drag = { x: event.clientX, y: event.clientY, pans: inMiddleBand(event.clientX) };
  }

  function movePointer({ clientX: x, clientY: y }) {
    document.getElementById("sidebar").classList.toggle("hidden", x > sidebarWidth);
    document.body.style.cursor = inRightBand(x) ? ROTATE_CURSOR : "default";
    if (!drag) return;
    const { moveX, moveY, rotate } = state.view;
    if (drag.pans) setView({ moveX: moveX + x - drag.x, moveY: moveY + y - drag.y });
    else if (inRightBand(x)) setView({ rotate: rotate + (y - drag.y) * ROTATE_STEP });
    drag.x = x;
    drag.y = y;
  }

  function endDrag() {
    drag = undefined;
  }

  // Steps grow with the distance from the fitted size.
  function zoom(event) {
    if (!state.scenesOpen || event.clientX < sidebarWidth) return;
    const { scale } = state.view;
    const step = WHEEL_BASE_STEP + Math.abs(scale - 1) * WHEEL_FACTOR;
    setView({ scale: Math.min(SCALE_MAX, Math.max(SCALE_MIN, scale - Math.sign(event.deltaY) * step)) });
  }

  window.addEventListener("contextmenu", (event) => event.preventDefault());
  document.addEventListener("keydown", handleKey);
  document.addEventListener("mousedown", startDrag);
  document.addEventListener("mousemove", movePointer);
  document.addEventListener("mouseup", endDrag);
  document.addEventListener("mouseout", endDrag);
  document.addEventListener("wheel", zoom);
}
