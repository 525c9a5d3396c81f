// The sidebar's selectors: the opened path's directories and scenes, which start scenes,
// and the animations, overlay animations, expressions, drawing options, sound and details of
// the scene on show.
import { onLanguage, t } from "../i18n.js";
import { dirOptions, findSceneIndex, largestNumber, sceneOptions } from "../lists.js";
import { loadSettings, saveSetting } from "../settings.js";
import { onChange, setChoices, setOption, setPanels, setSound, state } from "../state.js";
import { focusPage } from "./input.js";
import { textOption } from "./texts.js";

const byId = (id) => document.getElementById(id);
// The drawing options remembered between runs.
const REMEMBERED_OPTIONS = ["premultipliedAlpha", "followPointer"];

// Replaces every option; names from model files go in as text, never as markup.
function fillSelector(selector, options) {
  selector.replaceChildren(
    ...options.map(({ value, label, textKey }) => (textKey ? textOption(textKey, value) : new Option(label, value))),
  );
  selector.selectedIndex = 0;
}

// What the scene is: its format, size and number of pictures, one line each, as its
// description words them.
function detailLines({ details, originalSize }) {
  const { format, encoding, pictures } = details;
  return [
    encoding ? t("formatWithEncoding", { format, encoding: t(encoding) }) : format,
    t("modelSize", { width: Math.round(originalSize.width), height: Math.round(originalSize.height) }),
    t(pictures.textKey, { count: pictures.count }),
  ];
}

function showDetails(description) {
  const lines = description ? detailLines(description) : [];
  byId("sceneDetails").replaceChildren(
    ...lines.map((line) => {
      const element = document.createElement("div");
      element.textContent = line;
      return element;
    }),
  );
}

// `chosen(dir, scene)` hears each scene the selectors start: its directory and stem.
export function createSidebar({ switcher, chosen }) {
  const selectors = {
    dir: byId("dirSelector"),
    scene: byId("sceneSelector"),
    animation: byId("animationSelector"),
    overlay: byId("layerSelector"),
    expression: byId("expressionSelector"),
  };
  // Each drawing option's checkbox and the row that holds it.
  const optionBoxes = {
    premultipliedAlpha: { box: byId("pmaCheckbox"), row: byId("pmaDiv") },
    debug: { box: byId("debugCheckbox"), row: byId("debugDiv") },
    followPointer: { box: byId("followPointerCheckbox"), row: byId("followPointerDiv") },
  };
  const volume = byId("volumeSlider");
  const mute = byId("muteCheckbox");

  function showSound(sound) {
    volume.value = String(sound.volume);
    mute.checked = sound.muted;
  }

  function listScenes(sceneIds) {
    fillSelector(selectors.scene, sceneOptions(sceneIds));
  }

  function showSelectedScene() {
    const dir = selectors.dir.value;
    const entry = state.dirFiles[dir][selectors.scene.selectedIndex];
    chosen(dir, entry[0]);
    switcher.show(dir, entry);
  }

  // The scene that shares the current one's number, if the new directory has one.
  function changeDirectory() {
    const number = largestNumber(selectors.scene.value);
    const sceneIds = state.dirFiles[selectors.dir.value];
    listScenes(sceneIds);
    selectors.scene.selectedIndex = findSceneIndex(sceneIds, number);
    showSelectedScene();
  }

  // `act(scene)` changes what the scene plays, and may give its panels anew.
  function changePlaying(act) {
    const scene = switcher.scene;
    if (!scene) return;
    const panels = act(scene);
    setChoices(scene.choices());
    if (panels) setPanels(panels);
  }

  // The lists stay as they are until the next scene is ready, or empty once it has failed. A
  // drawing option shows what the scene is drawn with: what its files set, else the user's choice.
  function showScene(description) {
    if (!description) return;
    fillSelector(selectors.animation, description.animations);
    selectors.animation.value = description.animation;
    const overlays = description.overlays ?? [];
    fillSelector(selectors.overlay, overlays);
    selectors.overlay.value = description.overlay ?? "";
    byId("layerRow").hidden = overlays.length === 0;
    fillSelector(selectors.expression, description.expressions);
    selectors.expression.hidden = description.expressions.length === 0;
    for (const [name, { box, row }] of Object.entries(optionBoxes)) {
      row.hidden = !description.options.includes(name);
      box.checked = description.modelOptions?.[name] ?? state.options[name];
    }
    byId("soundRow").hidden = description.sound !== true;
    showDetails(description);
  }

  function clearScene() {
    for (const selector of [selectors.animation, selectors.overlay, selectors.expression]) fillSelector(selector, []);
    selectors.expression.hidden = true;
    byId("layerRow").hidden = true;
    for (const { row } of Object.values(optionBoxes)) row.hidden = true;
    byId("soundRow").hidden = true;
    showDetails(undefined);
  }

  selectors.dir.addEventListener("change", changeDirectory);
  selectors.scene.addEventListener("change", showSelectedScene);
  selectors.animation.addEventListener("change", () => changePlaying((scene) => scene.play(selectors.animation.value)));
  selectors.overlay.addEventListener("change", () =>
    changePlaying((scene) => scene.playOverlay(selectors.overlay.value)),
  );
  selectors.expression.addEventListener("change", () => switcher.scene?.setExpression(selectors.expression.value));
  const settings = loadSettings();
  for (const name of REMEMBERED_OPTIONS) if (typeof settings[name] === "boolean") setOption(name, settings[name]);
  for (const [name, { box }] of Object.entries(optionBoxes)) {
    box.checked = state.options[name];
    box.addEventListener("change", () => {
      setOption(name, box.checked);
      focusPage();
    });
  }
  const { volume: storedVolume, muted } = settings.sound ?? {};
  setSound({
    volume: Number.isFinite(storedVolume) ? Math.min(1, Math.max(0, storedVolume)) : state.sound.volume,
    muted: typeof muted === "boolean" ? muted : state.sound.muted,
  });
  showSound(state.sound);
  volume.addEventListener("input", () => setSound({ volume: Number(volume.value), muted: false }));
  volume.addEventListener("change", focusPage);
  mute.addEventListener("change", () => {
    setSound({ muted: mute.checked });
    focusPage();
  });
  onChange("scene", showScene);
  onChange("failure", clearScene);
  onLanguage(() => state.scene && showDetails(state.scene));
  // A key changes an option too.
  onChange("options", (options, name) => {
    if (optionBoxes[name]) optionBoxes[name].box.checked = options[name];
    if (REMEMBERED_OPTIONS.includes(name)) saveSetting(name, options[name]);
  });
  onChange("sound", (sound) => {
    showSound(sound);
    saveSetting("sound", sound);
  });

  return {
    // A newly opened path: its directories in natural order, and the first one's first scene
    // on show, or the scene `chosen` ({ dir, index }: the one of a model file opened).
    open(dirs, chosen = { dir: dirs[0], index: 0 }) {
      fillSelector(selectors.dir, dirOptions(dirs));
      selectors.dir.value = chosen.dir;
      listScenes(state.dirFiles[chosen.dir]);
      selectors.scene.selectedIndex = chosen.index;
      showSelectedScene();
    },

    // The animation `value` plays as if chosen in its selector.
    play(value) {
      selectors.animation.value = value;
      selectors.animation.dispatchEvent(new Event("change", { bubbles: true }));
    },

    // The previous or next entry of the "dir", "scene" or "animation" selector, wrapping round.
    step(name, delta) {
      const selector = selectors[name];
      const count = selector.options.length;
      if (count < 2) return;
      selector.selectedIndex = (selector.selectedIndex + delta + count) % count;
      selector.dispatchEvent(new Event("change", { bubbles: true }));
    },
  };
}
