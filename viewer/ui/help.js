// The help overlay: every key and mouse action that applies to the scene on show (all of them
// while none is), from the one table below. The keys themselves are bound in main.js.
import { onLanguage, t } from "../i18n.js";
import { state } from "../state.js";

// Sections of rows; a row names its keys (as shown on the key caps) or a mouse action (a
// text key), what it does (a text key), and the drawing option it works or the part of a
// description it needs (`hitAreas`, `sound`), which apply only to the scenes whose
// description offers them.
const SECTIONS = [
  {
    title: "helpOpening",
    rows: [
      { mouse: "helpDropInput", does: "helpDrop" },
      { keys: ["E"], does: "helpDialog" },
      { keys: ["?", "F1"], does: "helpHelp" },
      { keys: ["Esc"], does: "helpEscape" },
      { keys: ["Tab", "Shift+Tab"], does: "helpFocus" },
    ],
  },
  {
    title: "helpBrowsing",
    rows: [
      { mouse: "helpLeftEdgeInput", does: "helpSidebar" },
      { keys: ["Q", "W"], does: "helpDirectory" },
      { keys: ["A", "S"], does: "helpScene" },
      { keys: ["G"], does: "helpLibrary" },
      { keys: ["Z", "X"], does: "helpAnimation" },
    ],
  },
  {
    title: "helpView",
    rows: [
      { mouse: "helpDragInput", does: "helpPan" },
      { mouse: "helpRightEdgeInput", does: "helpRotate" },
      { mouse: "helpWheelInput", does: "helpZoom" },
      { mouse: "helpClickInput", does: "helpTap", part: "hitAreas" },
      { mouse: "helpPointerInput", does: "helpLook", option: "followPointer" },
      { keys: ["P"], does: "helpFollowPointer", option: "followPointer" },
      { keys: ["F"], does: "helpFit" },
      { keys: ["B"], does: "helpDebug", option: "debug" },
    ],
  },
  {
    title: "helpPlayback",
    rows: [
      { keys: ["Space"], does: "helpPause" },
      { keys: [",", "."], does: "helpFrameStep" },
      { keys: ["[", "]"], does: "helpSpeed" },
      { keys: ["\\"], does: "helpNormalSpeed" },
      { keys: ["L"], does: "helpLoop" },
      { keys: ["M"], does: "helpMute", part: "sound" },
    ],
  },
  {
    title: "helpExport",
    rows: [
      { keys: ["D"], does: "helpSnapshot" },
      { keys: ["C"], does: "helpRecording" },
    ],
  },
];

const byId = (id) => document.getElementById(id);

function cell(tag, ...children) {
  const element = document.createElement(tag);
  element.append(...children);
  return element;
}

function inputCell({ keys, mouse }) {
  if (mouse) return cell("td", t(mouse));
  const caps = keys.flatMap((key, index) => [...(index > 0 ? [" "] : []), cell("kbd", key)]);
  return cell("td", ...caps);
}

// Whether `row` applies to the scene of `description`.
function applies(row, description) {
  if (row.option && !description.options.includes(row.option)) return false;
  const part = row.part && description[row.part];
  return !row.part || part === true || part?.length > 0;
}

// The rows that apply to the scene of `description`, or every row while no scene is on show.
function rowsFor(description) {
  return SECTIONS.map(({ title, rows }) => ({
    title,
    rows: rows.filter((row) => !description || applies(row, description)),
  })).filter(({ rows }) => rows.length > 0);
}

export function createHelp() {
  const overlay = byId("help");

  // One table per section, its title as its caption.
  function fill() {
    byId("helpSections").replaceChildren(
      ...rowsFor(state.scene).map(({ title, rows }) =>
        cell(
          "table",
          cell("caption", t(title)),
          ...rows.map((row) => cell("tr", inputCell(row), cell("td", t(row.does)))),
        ),
      ),
    );
  }

  function toggle() {
    if (overlay.open) {
      overlay.close();
      return;
    }
    fill();
    overlay.showModal();
  }

  byId("helpClose").addEventListener("click", () => overlay.close());
  // A click on the backdrop lands on the dialog element itself, outside its box.
  overlay.addEventListener("click", (event) => {
    const box = overlay.getBoundingClientRect();
    const inside =
      event.clientX >= box.left &&
      event.clientX <= box.right &&
      event.clientY >= box.top &&
      event.clientY <= box.bottom;
    if (event.target === overlay && !inside) overlay.close();
  });
  onLanguage(() => overlay.open && fill());

  return { toggle, isOpen: () => overlay.open };
}
