// The pointer, the wheel and the keys: the view they change, the sidebar and cursor the
// pointer's place shows, the pointer's place and clicks on the model, the key actions main.js
// hands in, and the keyboard's way round the controls.
import { setView, state } from "../state.js";

const SCALE_MIN = 0.5;
const SCALE_MAX = 8;
const ROTATE_STEP = 0.001;
const WHEEL_BASE_STEP = 0.1;
const WHEEL_FACTOR = 0.1;
const ROTATE_CURSOR = "url(cursors/rotate_right.svg) 6 12, default";
// A press that moves less than this far (layout pixels) before it is let go is a click, which
// never pans or turns the view.
const CLICK_SLOP = 4;
const INPUT_FIELD_TYPES = new Set(["text", "number", "checkbox", "range", "color"]);
// The keys a button or a selector focused from the keyboard keeps for itself, shortcut or not:
// they press the one and step the other. Any other key, and every key once the pointer chose it,
// gives the keys back to the scene.
const CONTROL_KEYS = new Set(["Enter", " ", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Home", "End"]);
// Alone they mean nothing; Shift+Tab starts with one.
const MODIFIER_KEYS = new Set(["Shift", "Control", "Alt", "AltGraph", "Meta"]);
const FOCUSABLE = "button, select, input, textarea, a[href], [tabindex]";

// Gives the keys back to the scene after a widget was used.
export function focusPage() {
  const focused = document.activeElement;
  if (focused && focused !== document.body) focused.blur();
}

function isInputField(element) {
  return element instanceof HTMLInputElement && INPUT_FIELD_TYPES.has(element.type);
}

const focusedFromKeyboard = (element) => element !== document.body && element.matches(":focus-visible");

// Controls in sight or brought into sight by the focus (the sidebar and the playback bar show
// while they hold it, style.css), in the modal dialog while one is open.
function reachableControls() {
  const scope = document.querySelector("dialog:modal") ?? document;
  return [...scope.querySelectorAll(FOCUSABLE)].filter(
    (control) =>
      control.tabIndex >= 0 &&
      !control.disabled &&
      !control.closest("[inert]") &&
      control.checkVisibility({ visibilityProperty: true }),
  );
}

// Tab and Shift+Tab go round those controls, never out of the page: WebKit hands the focus to
// the window past the last one, and the keys go with it.
function moveFocus(event) {
  event.preventDefault();
  const controls = reachableControls();
  if (controls.length === 0) return;
  const step = event.shiftKey ? -1 : 1;
  const at = controls.indexOf(document.activeElement);
  const next = at === -1 ? (step > 0 ? 0 : controls.length - 1) : (at + step + controls.length) % controls.length;
  controls[next].focus();
}

// `keys`: key -> action; `keysWithoutScenes`: the keys that act while no path's scenes take
// input; `dialogOpen()`: whether a dialog lies over the scene; `pointerAt(point)` hears where
// the pointer is over the window ({ x, y }, layout pixels), undefined once it has left;
// `clicked(point)` a click on the view (a press let go where it was made).
export function createInput({ keys, keysWithoutScenes, dialogOpen, pointerAt, clicked }) {
  const sidebarWidth = parseFloat(getComputedStyle(document.documentElement).getPropertyValue("--sidebar-width"));
  // Bands of the window: the sidebar's at the left, the rotation band as wide at the right.
  const inRightBand = (x) => x >= innerWidth - sidebarWidth;
  const inMiddleBand = (x) => x > sidebarWidth && x < innerWidth - sidebarWidth;
  // While a button is held: where it was pressed, the last pointer position seen, whether the
  // drag pans (else it turns), whether it has left the click's slop, and whether it is a click
  // on the view, which a press on a control never is.
  let drag;

  function handleKey(event) {
    // WebKitGTK names Shift+Tab (X's ISO_Left_Tab) by its key alone.
    if (event.key === "Tab" || event.code === "Tab") return moveFocus(event);
    const focused = document.activeElement;
    if (isInputField(focused)) {
      // Escape leaves the field and gives the keys back to the scene (and closes a dialog).
      if (event.key === "Escape") focusPage();
      return;
    }
    if (MODIFIER_KEYS.has(event.key) || (focusedFromKeyboard(focused) && CONTROL_KEYS.has(event.key))) return;
    if (!state.scenesOpen && !keysWithoutScenes.has(event.key)) return;
    // Before the action, which may place the focus itself (a dialog on its first control).
    focusPage();
    if (Object.hasOwn(keys, event.key)) {
      // F1 and the like have meanings of their own in a web view; Escape keeps closing a dialog.
      if (event.key !== "Escape") event.preventDefault();
      keys[event.key]();
    }
  }

  function startDrag(event) {
    if (dialogOpen() || !state.scenesOpen || state.busy || event.button === 2) return;
    const { clientX: x, clientY: y } = event;
    const onView = event.target instanceof HTMLCanvasElement;
    drag = { from: { x, y }, x, y, pans: inMiddleBand(x), moved: false, onView };
  }

  function movePointer({ clientX: x, clientY: y }) {
    pointerAt({ x, y });
    const sidebar = document.getElementById("sidebar");
    sidebar.classList.toggle("hidden", x > sidebarWidth);
    // A control the pointer chose there hides with it, and gives its keys back.
    if (x > sidebarWidth && sidebar.contains(document.activeElement) && !focusedFromKeyboard(document.activeElement))
      focusPage();
    document.body.style.cursor = inRightBand(x) ? ROTATE_CURSOR : "default";
    if (!drag) return;
    drag.moved ||= Math.hypot(x - drag.from.x, y - drag.from.y) >= CLICK_SLOP;
    if (!drag.moved) return;
    const { moveX, moveY, rotate } = state.view;
    if (drag.pans) setView({ moveX: moveX + x - drag.x, moveY: moveY + y - drag.y });
    else if (inRightBand(x)) setView({ rotate: rotate + (y - drag.y) * ROTATE_STEP });
    drag.x = x;
    drag.y = y;
  }

  function endDrag() {
    drag = undefined;
  }

  function release(event) {
    const click = drag && !drag.moved && drag.onView && event.button === 0;
    endDrag();
    if (click) clicked({ x: event.clientX, y: event.clientY });
  }

  function leaveWindow(event) {
    endDrag();
    // Over a child element the pointer is still in the window.
    if (!event.relatedTarget) pointerAt(undefined);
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
  document.addEventListener("mouseup", release);
  document.addEventListener("mouseout", leaveWindow);
  document.addEventListener("wheel", zoom);
}
