// The settings dialog's export section: the size, frame rate, length, background, format and
// quality of exports, whether physics settles first and whether a clip has its animation's
// sound, remembered between runs as one stored
// choice (export/plan.js says what each means); and what an export takes in, chosen afresh
// each run. `snapshot()` and `exportChosen()` run its two buttons; a number it cannot take
// is refused in a message of `messages`, and its field shows again the one in effect.
import { MAX_FPS, MAX_SIDE, validChoices } from "../export/plan.js";
import { loadSettings, saveSetting } from "../settings.js";
import { logError } from "../shell.js";

const SETTING = "export";
const FPS_PRESETS = ["24", "30", "60"];
// The message that refuses each number choice, and the limit it names.
const REFUSALS = {
  scale: { key: "exportRefusedScale" },
  width: { key: "exportRefusedWidth", max: MAX_SIDE },
  height: { key: "exportRefusedHeight", max: MAX_SIDE },
  fps: { key: "exportRefusedFps", max: MAX_FPS },
  cycles: { key: "exportRefusedCycles" },
  seconds: { key: "exportRefusedSeconds" },
};
const REFUSAL_ID = "exportChoice";

const byId = (id) => document.getElementById(id);

export function createExportSection({ snapshot, exportChosen, messages }) {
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
  const quality = byId("exportQuality");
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
    quality.value = choices.quality;
    settle.checked = choices.settle;
    sound.checked = choices.sound;
    scale.hidden = choices.size !== "scale";
    byId("exportCustomSize").hidden = choices.size !== "custom";
    fps.hidden = !otherFps;
    cycles.hidden = choices.length !== "cycles";
    seconds.hidden = choices.length !== "seconds";
    color.hidden = choices.background !== "color";
    byId("exportQualityRow").hidden = choices.format !== "webm";
  }

  // A value the choice can take is taken and stored; any other is refused, saying so, and
  // the field shows the value in effect again.
  function change(name, value, typed = value) {
    const next = validChoices({ ...choices, [name]: value });
    if (next[name] === value) {
      choices = next;
      saveSetting(SETTING, choices);
      if (REFUSALS[name]) messages.dismiss(REFUSAL_ID);
    } else {
      const { key, max } = REFUSALS[name];
      logError(`Export ${name} "${typed}" refused, ${choices[name]} kept`);
      messages.failure(key, { value: typed, max, kept: choices[name] }, { id: REFUSAL_ID });
    }
    show();
  }

  const on = (element, take) => element.addEventListener("change", take);
  const number = (name, element) => on(element, () => change(name, Number(element.value), element.value));
  on(size, () => change("size", size.value));
  number("scale", scale);
  number("width", width);
  number("height", height);
  on(fpsChoice, () => {
    otherFps = fpsChoice.value === "other";
    change("fps", otherFps ? choices.fps : Number(fpsChoice.value));
  });
  number("fps", fps);
  on(length, () => change("length", length.value));
  number("cycles", cycles);
  number("seconds", seconds);
  on(background, () => change("background", background.value));
  on(color, () => change("color", color.value));
  on(format, () => change("format", format.value));
  on(quality, () => change("quality", quality.value));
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
