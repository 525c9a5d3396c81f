// The settings dialog's export section: the size, frame rate, length, background and format
// of exports, whether physics settles first and whether a clip has the motion's sound, remembered between runs as one stored
// choice (export/plan.js says what each means); and what an export takes in, chosen afresh
// each run. `snapshot()` and `exportChosen()` run its two buttons.
import { validChoices } from "../export/plan.js";
import { loadSettings, saveSetting } from "../settings.js";

const SETTING = "export";
const FPS_PRESETS = ["24", "30", "60"];

const byId = (id) => document.getElementById(id);

export function createExportSection({ snapshot, exportChosen }) {
  const size = byId("exportSize");
  const scale = byId("exportScale");
  const width = byId("exportWidth");
  const height = byId("exportHeight");
  const fpsChoice = byId("exportFpsChoice");
  const fps = byId("exportFps");
  const length = byId("exportLength");
  const cycles = byId("exportCycles");
  const seconds = byId("exportSeconds");
  const background = byId("exportBackground");
  const color = byId("exportColor");
  const format = byId("exportFormat");
  const settle = byId("exportSettle");
  const sound = byId("exportSound");
  let choices = validChoices(loadSettings()[SETTING]);
  // "Other" was picked for the frame rate: its field stays open whatever the rate.
  let otherFps = !FPS_PRESETS.includes(String(choices.fps));

  // The fields as the choices are, each number field only beside the choice it belongs to.
  function show() {
    size.value = choices.size;
    scale.value = choices.scale;
    width.value = choices.width;
    height.value = choices.height;
    fpsChoice.value = otherFps ? "other" : String(choices.fps);
    fps.value = choices.fps;
    length.value = choices.length;
    cycles.value = choices.cycles;
    seconds.value = choices.seconds;
    background.value = choices.background;
    color.value = choices.color;
    format.value = choices.format;
    settle.checked = choices.settle;
    sound.checked = choices.sound;
    scale.hidden = choices.size !== "scale";
    byId("exportCustomSize").hidden = choices.size !== "custom";
    fps.hidden = !otherFps;
    cycles.hidden = choices.length !== "cycles";
    seconds.hidden = choices.length !== "seconds";
    color.hidden = choices.background !== "color";
  }

  // A value the choice can take is taken and stored; any other puts the field back.
  function change(name, value) {
    const next = validChoices({ ...choices, [name]: value });
    if (next[name] === value) {
      choices = next;
      saveSetting(SETTING, choices);
    }
    show();
  }

  const on = (element, take) => element.addEventListener("change", take);
  on(size, () => change("size", size.value));
  on(scale, () => change("scale", Number(scale.value)));
  on(width, () => change("width", Number(width.value)));
  on(height, () => change("height", Number(height.value)));
  on(fpsChoice, () => {
    otherFps = fpsChoice.value === "other";
    change("fps", otherFps ? choices.fps : Number(fpsChoice.value));
  });
  on(fps, () => change("fps", Number(fps.value)));
  on(length, () => change("length", length.value));
  on(cycles, () => change("cycles", Number(cycles.value)));
  on(seconds, () => change("seconds", Number(seconds.value)));
  on(background, () => change("background", background.value));
  on(color, () => change("color", color.value));
  on(format, () => change("format", format.value));
  on(settle, () => change("settle", settle.checked));
  on(sound, () => change("sound", sound.checked));
  byId("snapshotButton").addEventListener("click", snapshot);
  byId("exportButton").addEventListener("click", exportChosen);
  show();

  return {
    choices: () => choices,
    scope: () => byId("exportScope").value,
  };
}
