// The sidebar's selectors: the opened path's directories and scenes that the search leaves
// (and always those on show), which start scenes, the scenes next to the one chosen read
// ahead; and the animations, overlay animations, expressions, drawing options, sound and details of
// the scene on show.
import { onLanguage, t } from "../i18n.js";
import { dirOptions, findSceneIndex, largestNumber, sceneOptions, searchScenes, sortNaturally } from "../lists.js";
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

// Fills the selector unless it holds those options already: a list may be thousands long.
function refill(selector, options) {
  const held = selector.options;
  if (options.length !== held.length || options.some(({ value }, index) => held[index].value !== value))
    fillSelector(selector, options);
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

  // The scene the selectors started last, { dir, entry }, and the entries the search leaves.
  let chosenScene;
  let found = new Set();
  const listed = (entry) => found.has(entry) || entry === chosenScene?.entry;

  // The selectors list what the search leaves and what is on show, which stays selected.
  function fillLists() {
    const { dir, entry } = chosenScene;
    const dirs = sortNaturally(Object.keys(state.dirFiles)).filter((each) => state.dirFiles[each].some(listed));
    refill(selectors.dir, dirOptions(dirs));
    selectors.dir.value = dir;
    refill(selectors.scene, sceneOptions(state.dirFiles[dir].filter(listed)));
    selectors.scene.value = entry[0];
  }

  const entryOf = (dir, stem) => state.dirFiles[dir].find((entry) => entry[0] === stem);

  // The scenes before and after the one chosen, as `a` and `s` would choose them, are read ahead.
  function prefetchNeighbours() {
    const { dir } = chosenScene;
    const { options, selectedIndex } = selectors.scene;
    const neighbours = [1, -1]
      .map((step) => options[(selectedIndex + step + options.length) % options.length].value)
      .filter((stem, index, stems) => stem !== selectors.scene.value && stems.indexOf(stem) === index);
    switcher.prefetch(neighbours.map((stem) => ({ dirName: dir, entry: entryOf(dir, stem) })));
  }

  function showScene(dir, entry) {
    chosenScene = { dir, entry };
    fillLists();
    chosen(dir, entry[0]);
    switcher.show(dir, entry);
    prefetchNeighbours();
  }

  function showSelectedScene() {
    const dir = selectors.dir.value;
    showScene(dir, entryOf(dir, selectors.scene.value));
  }

  // The scene that shares the current one's number, if the new directory has one.
  function changeDirectory() {
    const number = largestNumber(chosenScene.entry[0]);
    const dir = selectors.dir.value;
    const scenes = state.dirFiles[dir].filter(listed);
    showScene(dir, scenes[findSceneIndex(scenes, number)]);
  }

  function followSearch(search) {
    found = new Set(searchScenes(state.dirFiles, search).flatMap(({ entries }) => entries));
    if (!chosenScene) return;
    fillLists();
    prefetchNeighbours();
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
  function showDescription(description) {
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
  onChange("scene", showDescription);
  onChange("failure", clearScene);
  onChange("search", followSearch);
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
    // A newly opened path (its search empty): its directories in natural order, and the first
    // one's first scene on show, or the scene `chosen` ({ dir, index }: the one of a model file
    // opened).
    open(dirs, chosen = { dir: dirs[0], index: 0 }) {
      chosenScene = undefined;
      followSearch(state.search);
      showScene(chosen.dir, state.dirFiles[chosen.dir][chosen.index]);
    },

    // The animation `value` plays as if chosen in its selector.
    play(value) {
      selectors.animation.value = value;
      selectors.animation.dispatchEvent(new Event("change", { bubbles: true }));
    },

    // Shows the scene `entry` of the directory `dir`, chosen elsewhere (the library).
    show: showScene,

    // The scene chosen last, { dir, entry }; undefined before a path opens.
    chosen: () => chosenScene,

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
