// The Live2D panels on the sample models: sliders bound to their own parameter and held
// where the user put them, the drawable cut-off and toggles, parts, and Cubism 2.
import { test, before, after } from "../node-test.mjs";
import assert from "node:assert/strict";
import path from "node:path";
import { sceneReady, startSession, repoRoot } from "./harness.mjs";
import { watchLive2D } from "./live2d-page.mjs";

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

// Opens one sample model as a dropped path and waits until it is drawn with its panels.
async function openModel(name) {
  const viewer = await session.open({
    invoke: (command, args) => {
      if (command === "handle_dropped_path") return SCENES[args.path];
      throw `unexpected command ${command}`;
    },
  });
  await watchLive2D(viewer.page);
  await viewer.page.evaluate((scene) => window.__fake.drop([scene]), name);
  await viewer.page.waitForFunction(() => document.getElementById("sceneSelector").options.length > 0);
  assert.equal((await sceneReady(viewer.page)).kind, "live2d");
  await viewer.page.waitForFunction(() => window.__live2d.last);
  await viewer.page.mouse.move(100, 100);
  return viewer;
}

// Values of one parameter of the model on show just before each of its next `frames` updates.
const sampleBeforeUpdates = (page, parameterId, frames) =>
  page.evaluate(
    ([id, count]) =>
      new Promise((resolve) => {
        const { internalModel } = window.__live2d.last;
        const index = internalModel.coreModel._model.parameters.ids.indexOf(id);
        const values = [];
        const sample = () => {
          values.push(internalModel.coreModel._parameterValues[index]);
          if (values.length === count) {
            internalModel.off("beforeModelUpdate", sample);
            resolve(values);
          }
        };
        internalModel.on("beforeModelUpdate", sample);
      }),
    [parameterId, frames],
  );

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
    assert.deepEqual(shown, {
      options: ["parameters", "parts", "drawables"],
      panels: ["parameter"],
      pma: false,
      expressions: false,
    });
  });

  await t.test("a slider changes its own parameter, not the one at its sorted position, and holds it", async () => {
    const { rowIndex, ownIndex, atSortedPosition } = await page.evaluate(async () => {
      const { coreModel } = window.__live2d.last.internalModel;
      const rows = [...document.querySelectorAll("#parameter > .item")];
      const rowIndex = rows.findIndex((row) => row.querySelector("label").title === "ParamArmLA");
      return {
        rowIndex,
        ownIndex: coreModel._model.parameters.ids.indexOf("ParamArmLA"),
        atSortedPosition: coreModel._model.parameters.ids[rowIndex],
      };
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
    const slider = page
      .locator("#parameter > .item", { has: page.locator('label[title="ParamAngleX"]') })
      .locator("input");
    await slider.fill("-21");
    const target = Math.fround(Number(await slider.inputValue()));
    assert.ok(
      driven.some((value) => value !== target),
      "the motion moves ParamAngleX on its own",
    );
    assert.deepEqual(await sampleBeforeUpdates(page, "ParamAngleX", 30), Array(30).fill(target));
  });

  // Which drawables get a row at all is the rule of panels-rows' stand-ins.
  await t.test("a cleared drawable row hides its drawable", async () => {
    await page.selectOption("#settingSelector", "drawables");
    const first = await page.$eval("#drawable > .item label", (label) => label.title);
    const opacity = (id) =>
      page.evaluate((id) => {
        const { coreModel } = window.__live2d.last.internalModel;
        return coreModel.getDrawableOpacity(coreModel._model.drawables.ids.indexOf(id));
      }, id);
    await page
      .locator("#drawable > .item", { has: page.locator(`label[title="${first}"]`) })
      .locator("input")
      .uncheck();
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    assert.equal(await opacity(first), 0);
    assert.equal(
      await page.evaluate(() => document.activeElement === document.body),
      true,
      "focus goes back to the page",
    );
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
      const { parts } = window.__live2d.last.internalModel.coreModel._model;
      return { partId, opacity: parts.opacities[parts.ids.indexOf(partId)] };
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
  assert.deepEqual(shown, {
    selected: "parameters",
    options: ["parameters", "parts", "drawables"],
    panels: ["parameter"],
    rows: 0,
  });
  assert.deepEqual(errors, []);
});
