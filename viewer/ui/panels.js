// The inspection panels: the rows the scene on show lists, the one panel the setting
// selector chooses, the filter over every panel's rows, and the rows' changes, which go to
// the scene.
import { onChange, setChoices, setPanels } from "../state.js";
import { focusPage } from "./input.js";
import { textOption } from "./texts.js";

// Each panel by its name in the scene's description, the setting selector's option value
// and the key of its label, with the element that holds its rows.
const PANEL_ELEMENTS = {
  parameters: "parameter",
  parts: "part",
  drawables: "drawable",
  attachments: "attachment",
  skins: "skin",
};

const byId = (id) => document.getElementById(id);

// One row: the name as plain text with the same name as its tooltip, and its checkbox or slider.
export function rowElement(row) {
  const element = document.createElement("div");
  element.className = "item";
  const label = document.createElement("label");
  label.title = row.name;
  const text = document.createElement("span");
  text.textContent = row.name;
  label.append(text);
  element.append(label);
  const control = document.createElement("input");
  if ("checked" in row) {
    control.type = "checkbox";
    control.checked = row.checked;
    label.prepend(control);
  } else {
    control.type = "range";
    control.min = row.min;
    control.max = row.max;
    control.step = row.step;
    control.value = row.value;
    element.append(control);
  }
  return element;
}

export function createPanels({ switcher }) {
  const selector = byId("settingSelector");
  const filterBox = byId("filterBox");
  const panels = byId("setting");
  // Each row element's panel and row, as the scene listed them.
  const rows = new WeakMap();
  let chosen;

  function fill(panelRows) {
    for (const [name, id] of Object.entries(PANEL_ELEMENTS)) {
      byId(id).replaceChildren(
        ...(panelRows[name] ?? []).map((row) => {
          const element = rowElement(row);
          rows.set(element, { panel: name, row });
          return element;
        }),
      );
    }
    filter();
  }

  function showChosen() {
    for (const [name, id] of Object.entries(PANEL_ELEMENTS)) byId(id).hidden = name !== chosen;
  }

  function filter() {
    const text = filterBox.value.toLowerCase();
    for (const row of panels.querySelectorAll(".item")) {
      row.hidden = !row.querySelector("label").title.toLowerCase().includes(text);
    }
  }

  function changeRow(control) {
    const scene = switcher.scene;
    const { panel, row } = rows.get(control.closest(".item")) ?? {};
    if (scene && row) {
      const value = control.type === "checkbox" ? control.checked : Number(control.value);
      const anew = scene.changeRow(panel, row, value);
      setChoices(scene.choices());
      if (anew) setPanels(anew);
    }
    focusPage();
  }

  // The selector offers the scene's panels only (rebuilt: a native pop-up may list hidden
  // options); the first is chosen, and with a single one there is nothing to choose.
  function showScene(description) {
    if (!description) return;
    const names = Object.keys(description.panels);
    chosen = names[0];
    selector.replaceChildren(...names.map((name) => textOption(name, name)));
    selector.value = chosen;
    selector.disabled = names.length < 2;
    fill(description.panels);
    showChosen();
    panels.scrollTop = 0;
  }

  selector.addEventListener("change", () => {
    chosen = selector.value;
    showChosen();
  });
  filterBox.addEventListener("input", filter);
  // A slider acts on every step of a drag, a checkbox once per toggle.
  panels.addEventListener("input", (event) => event.target.type === "range" && changeRow(event.target));
  panels.addEventListener("change", (event) => event.target.type === "checkbox" && changeRow(event.target));
  onChange("scene", showScene);
  onChange("panels", fill);
  onChange("failure", () => {
    selector.replaceChildren();
    fill({});
  });
}
