// What the user changes on a Live2D model: "(none)" and the parameter sliders, motions chosen
// What the user changes on a Live2D model: "(none)" and the parameter sliders, motions chosen
// again, expressions, the fit (the whole model, or a portrait with key f) and the viewer's own
// option labels.
// Pictures are compared once the model holds still: the breath and the Cubism 2 eye blink are
// switched off in these pages as each model first draws, so only what the user changed moves
// the model.
import { test, before, after } from "../node-test.mjs";
import assert from "node:assert/strict";
import { sceneReady, startSession } from "./harness.mjs";
import { pauseAtFirstFrame, watchLive2D } from "./live2d-page.mjs";
import { changedShare, readSurface, steadyRegion } from "./pixels.mjs";
import { HARU, HARU_STEM, widgetPackage } from "./scene-tree.mjs";

const SHIZUKU = widgetPackage("shizuku");
const MAP = { [`${HARU}/`]: [[HARU_STEM, ".moc3"]], [`${SHIZUKU}/`]: [["assets/moc/shizuku", ".moc"]] };
const VIEWPORT = { width: 1280, height: 720 };

let session;
before(async () => {
  session = await startSession();
});
after(async () => {
  await session?.close();
});

// Every motion the display layer is asked to start, with what it answered.
function watchMotions() {
  window.__motions = [];
  window.__afterDisplayLayer(() => {
    const { MotionManager } = PIXI.live2d;
    const start = MotionManager.prototype.startMotion;
    MotionManager.prototype.startMotion = function (group, index, priority) {
      const started = start.call(this, group, index, priority);
      const call = { group, index, priority };
      window.__motions.push(call);
      started.then((result) => (call.started = result));
      return started;
    };
  });
}

// The viewer with both models' directories open, the one of `dir` on show.
// `settings`: what the page remembers. The look at the pointer is off: the browser tells the page
// of a pointer no test moved, which would turn the model (live2d-interaction.test.mjs tests it).
async function openViewer(t, { storage, settings, dir = `${HARU}/` } = {}) {
  const viewer = await session.open({
    viewport: VIEWPORT,
    storage: { ...storage, torvane_settings: JSON.stringify({ followPointer: false, ...settings }) },
    findDescription: ({ moc }) =>
      moc.startsWith(SHIZUKU) ? `${SHIZUKU}/assets/shizuku.model.json` : `${HARU}/${HARU_STEM}.model3.json`,
    invoke: () => MAP,
  });
  t.after(() => viewer.context.close());
  const { page } = viewer;
  await watchLive2D(page);
  await page.evaluate(watchMotions);
  await page.evaluate(() =>
    window.__afterDisplayLayer(() => {
      const { Live2DModel, Live2DPlugin, CubismLegacyInternalModel } = PIXI.live2d;
      const stilled = new WeakSet();
      const execute = Live2DPlugin.prototype.execute;
      Live2DPlugin.prototype.execute = function (model) {
        if (model instanceof Live2DModel && !stilled.has(model)) {
          stilled.add(model);
          model.internalModel.updateNaturalMovements = () => {};
          if (model.internalModel instanceof CubismLegacyInternalModel) model.internalModel.eyeBlink.update = () => {};
        }
        return execute.call(this, model);
      };
    }),
  );
  await page.evaluate(() => window.__fake.drop(["/models"]));
  assert.equal((await sceneReady(page)).kind, "live2d");
  if ((await page.inputValue("#dirSelector")) !== dir) await choose(page, "dirSelector", dir);
  // The sidebar stays open over the left edge, clear of the model in the middle.
  await page.mouse.move(100, 100);
  return viewer;
}

// A choice in one of the sidebar's selectors, as the user makes it.
async function choose(page, id, value) {
  await page.selectOption(`#${id}`, value);
  if (id === "dirSelector") await sceneReady(page);
}

function moveSlider(page, parameter, value) {
  return page
    .locator("#parameter > .item", { has: page.locator(`label[title="${parameter}"]`) })
    .locator("input")
    .fill(value);
}

const motions = (page) => page.evaluate(() => window.__motions);
const stored = (page) => page.evaluate(() => JSON.parse(localStorage.getItem("torvane_settings"))?.fit);
const WHOLE = { x: 0, y: 0, ...VIEWPORT };

test("(none) stops every motion, idle ones too, so that a slider poses the model", async (t) => {
  const { page, errors } = await openViewer(t);
  // m06 draws the other left arm of the pose, which ParamArmLA does not move.
  const m06 = await page.$eval(
    "#animationSelector",
    (selector) => [...selector.options].find((option) => option.text === "haru_g_m06.motion3.json").value,
  );
  await choose(page, "animationSelector", m06);
  await page.waitForFunction(() => {
    const { coreModel } = window.__live2d.last.internalModel;
    const { parts } = coreModel._model;
    return parts.opacities[parts.ids.indexOf("Part01ArmLA001")] === 0;
  });
  await choose(page, "animationSelector", "");
  // An eye blink may come between two reads.
  const still = await steadyRegion(page, "live2dCanvas", WHOLE, { noise: 0.001 });
  const calls = (await motions(page)).length;
  await steadyRegion(page, "live2dCanvas", WHOLE, { noise: 0.001 });
  assert.equal((await motions(page)).length, calls, "no motion started by itself");

  await moveSlider(page, "ParamArmLA", "10");
  const posed = await steadyRegion(page, "live2dCanvas", WHOLE, { noise: 0.001 });
  const moved = await changedShare(page, still, posed);
  assert.ok(moved > 0.004, `the arm moved: ${moved}`);
  assert.deepEqual((await motions(page)).length, calls, "still no motion");

  // The next entry is the first motion: chosen again, it starts from its beginning.
  const first = (await sceneReady(page)).animations[1].value;
  await page.keyboard.press("x");
  assert.equal(await page.inputValue("#animationSelector"), first);
  await page.waitForFunction(() => window.__motions.at(-1)?.started !== undefined);
  assert.deepEqual((await motions(page)).slice(calls), [
    {
      group: first.slice(0, first.lastIndexOf(",")),
      index: Number(first.slice(first.lastIndexOf(",") + 1)),
      priority: 3,
      started: true,
    },
  ]);
  assert.deepEqual(errors, []);
});

test("an expression changes the face and Default brings the model's own back", async (t) => {
  const { page, errors } = await openViewer(t, { dir: `${SHIZUKU}/` });
  await choose(page, "animationSelector", "");
  const { box } = await readSurface(page, "live2dCanvas");
  const [width, height] = [box.right - box.left, box.bottom - box.top];
  // Eyes, brows and mouth, clear of the hair's edges, which the physics leave a little apart
  // from one rest to the next.
  const face = {
    x: Math.round(box.left + width * 0.36),
    y: Math.round(box.top + height * 0.07),
    width: Math.round(width * 0.28),
    height: Math.round(height * 0.19),
  };
  const own = await steadyRegion(page, "live2dCanvas", face);
  // f01 sets nothing; "1" is f02, chosen again after Default.
  const steps = [
    ["1", true],
    ["", false],
    ["1", true],
    ["0", false],
    ["2", true],
    ["3", true],
  ];
  for (const [expression, changes] of steps) {
    await choose(page, "expressionSelector", expression);
    const shown = await changedShare(page, own, await steadyRegion(page, "live2dCanvas", face));
    if (changes) assert.ok(shown > 0.01, `expression ${expression} changed ${shown} of the face`);
    else assert.ok(shown < 0.001, `expression "${expression}" changed ${shown} of the face`);
  }
  assert.deepEqual(errors, []);
});

// The box of the model's pixels on the surface, shares of the viewport: [left, top, right, bottom].
async function shownShares(page) {
  await page.evaluate(pauseAtFirstFrame);
  const { left, top, right, bottom } = (await readSurface(page, "live2dCanvas")).box;
  return [left / VIEWPORT.width, top / VIEWPORT.height, (right + 1) / VIEWPORT.width, (bottom + 1) / VIEWPORT.height];
}

// Whole: these tall models fill the window's height with the margin, centred. Portrait: their
// top at the top margin, the rest below the window's edge.
const near = (actual, expected) => Math.abs(actual - expected) < 0.01;
const whole = ([left, top, right, bottom]) => near(top, 0.025) && near(bottom, 0.975) && near(left + right, 1);
const portrait = ([, top, , bottom]) => near(top, 0.025) && bottom === 1;

test("the model opens whole; f frames its top across the window, holds from scene to scene and is remembered", async (t) => {
  const { page, errors } = await openViewer(t);
  let shares = await shownShares(page);
  assert.ok(whole(shares), `at first the whole model: ${shares}`);
  await page.keyboard.press("f");
  shares = await shownShares(page);
  assert.ok(portrait(shares), `f: the portrait: ${shares}`);
  assert.equal(await stored(page), "portrait");
  // Zoomed out, f twice gives the portrait back.
  await page.mouse.move(640, 360);
  await page.mouse.wheel(0, 100);
  assert.ok(!portrait(await shownShares(page)), "zoomed out");
  await page.keyboard.press("f");
  assert.ok(whole(await shownShares(page)), "f again: the whole model");
  assert.equal(await stored(page), "contain");
  await page.keyboard.press("f");
  assert.ok(portrait(await shownShares(page)), "f twice: the portrait, zoom undone");
  await page.mouse.move(100, 100);
  await choose(page, "dirSelector", `${SHIZUKU}/`);
  shares = await shownShares(page);
  assert.ok(portrait(shares), `the next scene: the portrait: ${shares}`);
  assert.deepEqual(errors, []);

  // The next run: the fit stored, and the "cover" of earlier versions (their default) as the whole model.
  for (const [fit, expected] of [
    ["portrait", portrait],
    ["contain", whole],
    ["cover", whole],
  ]) {
    const again = await openViewer(t, { settings: { fit } });
    shares = await shownShares(again.page);
    assert.ok(expected(shares), `stored ${fit}: ${shares}`);
    assert.deepEqual(again.errors, [], fit);
  }
});

test("the viewer's own entries of the selectors are translated, also when the language changes", async (t) => {
  const { page, errors } = await openViewer(t, { storage: { torvane_language: "zh" }, dir: `${SHIZUKU}/` });
  const firstLabels = () =>
    page.evaluate(() =>
      ["animationSelector", "expressionSelector"].map((id) => document.getElementById(id).options[0].text),
    );
  await page.waitForFunction(() => document.getElementById("openDirectoryButton").textContent === "打开目录");
  assert.deepEqual(await firstLabels(), ["（无）", "默认"]);
  await page.keyboard.press("e");
  await page.selectOption("#languageSelector", "en");
  await page.waitForFunction(() => localStorage.getItem("torvane_language") === "en");
  assert.deepEqual(await firstLabels(), ["(none)", "Default"]);
  assert.deepEqual(errors, []);
});
