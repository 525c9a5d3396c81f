// The Live2D panels on the sample models: sliders bound to their own parameter and held
// where the user put them, the drawable cut-off and toggles, parts, and Cubism 2.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { startSession, repoRoot } from "./harness.mjs";

const HARU_DIR = path.join(repoRoot, "node_modules/live2dcubismcore/characters/haru_greeter_pro_jp/runtime") + "/";
const SHIZUKU_DIR = path.join(repoRoot, "node_modules/live2d-widget-model-shizuku/assets") + "/";
const SCENES = {
  haru: { [HARU_DIR]: [["haru_greeter_t03", ".moc3"]] },
  shizuku: { [SHIZUKU_DIR]: [["shizuku", ".moc"]] },
};

let session;
before(async () => {
  session = await startSession();
});
after(async () => {
  await session?.close();
});

// Opens one sample model as a dropped path and waits until its panels are built.
async function openModel(name) {
  const viewer = await session.open({
    invoke: (command, args) => {
      if (command === "handle_dropped_path") return SCENES[args.path];
      throw `unexpected command ${command}`;
    },
  });
  await viewer.page.evaluate(async (scene) => {
    window.live2dLoader = await import("/live2d-loader.js");
    window.__fake.drop([scene]);
  }, name);
  await viewer.page.waitForFunction(() => window.live2dLoader.currentModel);
  return viewer;
}

// Values of one parameter just before each of the next `frames` model updates.
const sampleBeforeUpdates = (page, parameterId, frames) => page.evaluate(([id, count]) => new Promise(async (resolve) => {
  const { internalModel } = live2dLoader.currentModel;
  const index = internalModel.coreModel._parameterIds.indexOf(id);
  const values = [];
  const sample = () => {
    values.push(internalModel.coreModel._parameterValues[index]);
    if (values.length === count) {
      internalModel.off("beforeModelUpdate", sample);
      resolve(values);
    }
  };
  internalModel.on("beforeModelUpdate", sample);
}), [parameterId, frames]);

test("Cubism 3: sliders, drawables and parts act on their own items", { timeout: 120000 }, async (t) => {
  const { page, context, errors } = await openModel("haru");
  t.after(() => context.close());

  await t.test("the options and panels of a Live2D model", async () => {
    const shown = await page.evaluate(() => ({
      options: [...document.querySelectorAll("#settingSelector option")].filter((o) => !o.hidden).map((o) => o.value),
      panels: [...document.querySelectorAll("#setting > .panel")].filter((p) => !p.hidden).map((p) => p.id),
      pma: !document.getElementById("pmaDiv").hidden,
      expressions: !document.getElementById("expressionSelector").hidden,
    }));
    assert.deepEqual(shown, { options: ["parameters", "parts", "drawables"], panels: ["parameter"], pma: false, expressions: false });
  });

  await t.test("a slider changes its own parameter, not the one at its sorted position, and holds it", async () => {
    const { rowIndex, ownIndex, atSortedPosition } = await page.evaluate(async () => {
      const { coreModel } = live2dLoader.currentModel.internalModel;
      const rows = [...document.querySelectorAll("#parameter > .item")];
      const rowIndex = rows.findIndex((row) => row.querySelector("label").title === "ParamArmLA");
      return { rowIndex, ownIndex: coreModel._parameterIds.indexOf("ParamArmLA"), atSortedPosition: coreModel._parameterIds[rowIndex] };
    });
    assert.notEqual(rowIndex, ownIndex, "the sample's sorted order differs from its own order here");
    const slider = page.locator("#parameter > .item input[type=range]").nth(rowIndex);
    const before = await sampleBeforeUpdates(page, "ParamArmLA", 1);
    const otherBefore = await sampleBeforeUpdates(page, atSortedPosition, 1);
    await slider.fill("7");
    const target = Math.fround(Number(await slider.inputValue()));
    assert.notEqual(target, before[0]);
    assert.deepEqual(await sampleBeforeUpdates(page, "ParamArmLA", 10), Array(10).fill(target));
    const other = await sampleBeforeUpdates(page, atSortedPosition, 1);
    assert.notEqual(other[0], target, `${atSortedPosition} is left alone (was ${otherBefore[0]})`);
  });

  await t.test("a moved slider holds a parameter that the motion drives", async () => {
    const driven = await sampleBeforeUpdates(page, "ParamAngleX", 30);
    const slider = page.locator("#parameter > .item", { has: page.locator('label[title="ParamAngleX"]') }).locator("input");
    await slider.fill("-21");
    const target = Math.fround(Number(await slider.inputValue()));
    assert.ok(driven.some((value) => value !== target), "the motion moves ParamAngleX on its own");
    assert.deepEqual(await sampleBeforeUpdates(page, "ParamAngleX", 30), Array(30).fill(target));
  });

  await t.test("drawables below 0.5 when the panel is built get no row; a cleared row hides its drawable", async () => {
    const [lowId, halfId] = await page.evaluate(async () => {
      const { coreModel } = live2dLoader.currentModel.internalModel;
      const visible = coreModel._drawableIds.filter((_, i) => coreModel._model.drawables.opacities[i] === 1);
      const [low, half] = visible;
      coreModel._model.drawables.opacities[coreModel._drawableIds.indexOf(low)] = 0.4;
      coreModel._model.drawables.opacities[coreModel._drawableIds.indexOf(half)] = 0.5;
      (await import("/ui.js")).resetUI();
      return [low, half];
    });
    const rowIds = await page.$$eval("#drawable > .item label", (labels) => labels.map((label) => label.title));
    assert.ok(!rowIds.includes(lowId), `${lowId} at 0.4 has no row`);
    assert.ok(rowIds.includes(halfId), `${halfId} at 0.5 has a row`);

    await page.selectOption("#settingSelector", "drawables");
    const row = page.locator("#drawable > .item", { has: page.locator(`label[title="${halfId}"]`) });
    await row.locator("input").uncheck();
    await page.waitForTimeout(100);
    const drawn = await page.evaluate(async (id) => {
      const { coreModel } = live2dLoader.currentModel.internalModel;
      return coreModel.getDrawableOpacity(coreModel._drawableIds.indexOf(id));
    }, halfId);
    assert.equal(drawn, 0);
    assert.equal(await page.evaluate(() => document.activeElement === document.body), true, "focus goes back to the page");
  });

  // Haru's motions drive every part's opacity, so the value is read before the next update.
  await t.test("a cleared part row sets that part's opacity to 0", async () => {
    await page.selectOption("#settingSelector", "parts");
    const { partId, opacity } = await page.evaluate(() => {
      const row = document.querySelector("#part > .item:nth-child(3)");
      const checkbox = row.querySelector("input");
      checkbox.checked = false;
      checkbox.dispatchEvent(new Event("change", { bubbles: true }));
      const partId = row.querySelector("label").title;
      return { partId, opacity: live2dLoader.currentModel.internalModel.coreModel.getPartOpacityById(partId) };
    });
    assert.equal(opacity, 0, partId);
  });
  assert.deepEqual(errors, []);
});

test("a Cubism 2 model shows the parameters option with an empty panel", { timeout: 60000 }, async (t) => {
  const { page, context, errors } = await openModel("shizuku");
  t.after(() => context.close());
  const shown = await page.evaluate(() => ({
    selected: document.getElementById("settingSelector").value,
    options: [...document.querySelectorAll("#settingSelector option")].filter((o) => !o.hidden).map((o) => o.value),
    panels: [...document.querySelectorAll("#setting > .panel")].filter((p) => !p.hidden).map((p) => p.id),
    rows: document.querySelectorAll("#setting .item").length,
  }));
  assert.deepEqual(shown, { selected: "parameters", options: ["parameters", "parts", "drawables"], panels: ["parameter"], rows: 0 });
  assert.deepEqual(errors, []);
});
