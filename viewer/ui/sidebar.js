// The sidebar's selectors: the opened path's directories and scenes, which start scenes,
// and the animations, expressions and drawing options of the scene on show.
import { dirOptions, findSceneIndex, largestNumber, sceneOptions } from "../lists.js";
import { onChange, setChoices, setOption, setPanels, state } from "../state.js";
import { focusPage } from "./input.js";

const byId = (id) => document.getElementById(id);

// Replaces every option; names from model files go in as text, never as markup.
function fillSelector(selector, options) {
  selector.replaceChildren(...options.map(({ value, label }) => new Option(label, value)));
  selector.selectedIndex = 0;
}

export function createSidebar({ switcher }) {
  const selectors = {
    dir: byId("dirSelector"),
    scene: byId("sceneSelector"),
    animation: byId("animationSelector"),
    expression: byId("expressionSelector"),
  };
  const pmaCheckbox = byId("pmaCheckbox");

  function listScenes(sceneIds) {
    fillSelector(selectors.scene, sceneOptions(sceneIds));
  }

  function showSelectedScene() {
    const dir = selectors.dir.value;
    switcher.show(dir, state.dirFiles[dir][selectors.scene.selectedIndex]);
  }

  // The scene that shares the current one's number, if the new directory has one.
  function changeDirectory() {
    const number = largestNumber(selectors.scene.value);
    const sceneIds = state.dirFiles[selectors.dir.value];
    listScenes(sceneIds);
    selectors.scene.selectedIndex = findSceneIndex(sceneIds, number);
    showSelectedScene();
  }

  function changeAnimation() {
    const scene = switcher.scene;
    if (!scene) return;
    const panels = scene.play(selectors.animation.value);
    setChoices(scene.choices());
    if (panels) setPanels(panels);
  }

  // The lists stay as they are until the next scene is ready.
  function showScene(description) {
    if (!description) return;
    fillSelector(selectors.animation, description.animations);
    selectors.animation.value = description.animation;
    fillSelector(selectors.expression, description.expressions);
    selectors.expression.hidden = true;
    byId("pmaDiv").hidden = !description.options.includes("premultipliedAlpha");
  }

  selectors.dir.addEventListener("change", changeDirectory);
  selectors.scene.addEventListener("change", showSelectedScene);
  selectors.animation.addEventListener("change", changeAnimation);
  selectors.expression.addEventListener("change", () => switcher.scene?.setExpression(selectors.expression.value));
  pmaCheckbox.addEventListener("change", () => {
    setOption("premultipliedAlpha", pmaCheckbox.checked);
    focusPage();
  });
  onChange("scene", showScene);

  return {
    // A newly opened path: its directories in natural order, and the first one's first scene on show.
    open(dirs) {
      fillSelector(selectors.dir, dirOptions(dirs));
      listScenes(state.dirFiles[dirs[0]]);
      showSelectedScene();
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
