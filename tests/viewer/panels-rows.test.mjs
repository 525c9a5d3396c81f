// Panel rows built from stand-in models of the shapes the runtimes give: sorting, the
// bound indices, plain-text names, the drawable cut-off, the skin rule and the filter.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startSession } from "./harness.mjs";

let session, page, context;
before(async () => {
  session = await startSession();
  ({ page, context } = await session.open());
  // The settings dialog opens modally at start-up; the sidebar takes input once it is closed.
  await page.evaluate(async () => {
    document.getElementById("dialog").close();
    window.ui = await import("/ui.js");
  });
});
after(async () => {
  await context?.close();
  await session?.close();
});

const rowsOf = (panelId) => page.$$eval(`#${panelId} > .item`, (rows) => rows.map((row) => ({
  name: row.querySelector("label").textContent,
  title: row.querySelector("label").title,
  oldIndex: row.dataset.oldIndex,
  checked: row.querySelector("input[type=checkbox]")?.checked,
  hidden: row.hidden,
})));

test("parameter sliders are sorted by natural key and keep their own index and range", async () => {
  await page.evaluate(() => ui.createParameterUI({
    _parameterIds: ["Param10", "<b>Param</b>", "Param2"],
    _parameterMinimumValues: [0, -1, -30],
    _parameterMaximumValues: [1, 1, 30],
    _parameterValues: [0.5, 0, 6],
  }));
  const sliders = await page.$$eval("#parameter > .item", (rows) => rows.map((row) => {
    const slider = row.querySelector("input[type=range]");
    return [row.querySelector("label").textContent, row.dataset.oldIndex,
      slider.min, slider.max, slider.step, slider.value, row.lastElementChild === slider];
  }));
  assert.deepEqual(sliders, [
    ["<b>Param</b>", "1", "-1", "1", "0.02", "0", true],
    ["Param2", "2", "-30", "30", "0.6", "6", true],
    ["Param10", "0", "0", "1", "0.01", "0.5", true],
  ]);
  assert.equal(await page.$$eval("#parameter b", (bold) => bold.length), 0, "names are never markup");
});

test("drawables below half opacity at build time get no row; the copy is a new array", async () => {
  const copied = await page.evaluate(() => {
    const opacities = new Float32Array([1, 0.4, 0.5, 0.49]);
    const coreModel = { _drawableIds: ["D_b", "D_a", "D_c", "D_d"], _model: { drawables: { opacities } } };
    ui.createDrawableUI(coreModel);
    return coreModel._model.drawables.opacities === opacities;
  });
  assert.equal(copied, true, "the core's own array is left in place until a row changes");
  assert.deepEqual((await rowsOf("drawable")).map(({ name, oldIndex, checked }) => [name, oldIndex, checked]),
    [["D_b", "0", true], ["D_c", "2", true]]);
  const stored = await page.evaluate(async () => Array.from((await import("/events.js")).opacities));
  assert.deepEqual(stored.map((value) => Math.round(value * 100) / 100), [1, 0.4, 0.5, 0.49]);
});

test("parts: ticked rows by id with the part index; a core model without arrays gives empty panels", async () => {
  await page.evaluate(() => ui.createPartUI({ _partIds: ["PartB", "PartA"] }));
  assert.deepEqual((await rowsOf("part")).map(({ name, oldIndex, checked }) => [name, oldIndex, checked]),
    [["PartA", "1", true], ["PartB", "0", true]]);
  await page.evaluate(() => {
    const cubism2CoreModel = {};
    ui.createParameterUI(cubism2CoreModel);
    ui.createPartUI(cubism2CoreModel);
    ui.createDrawableUI(cubism2CoreModel);
  });
  for (const panel of ["parameter", "part", "drawable"]) assert.deepEqual(await rowsOf(panel), [], panel);
});

// Spine stand-ins: slots answer getAttachment() like the runtimes' Slot.
const skeletonScript = (attachmentNames, skinNames) => {
  const slots = attachmentNames.map((name) => ({ getAttachment: () => (name === null ? null : { name }) }));
  return { slots, data: { skins: skinNames.map((name) => ({ name })) } };
};

test("attachments: one ticked row per named current attachment, by name, with the slot index", async () => {
  await page.evaluate(`ui.createAttachmentUI((${skeletonScript})(["Leg_R", null, "", "arm10", "Arm_L", "arm9"], ["default"]))`);
  assert.deepEqual((await rowsOf("attachment")).map(({ name, title, oldIndex, checked }) => [name, title, oldIndex, checked]), [
    ["Arm_L", "Arm_L", "4", true], ["Leg_R", "Leg_R", "0", true], ["arm9", "arm9", "5", true], ["arm10", "arm10", "3", true],
  ]);
});

test("skins: at most one skin disables the setting selector; more list all but the first, cleared, unsorted", async () => {
  const selectorDisabled = () => page.$eval("#settingSelector", (selector) => selector.disabled);
  await page.evaluate(`ui.createSkinUI((${skeletonScript})([], ["default"]))`);
  assert.equal(await selectorDisabled(), true);
  assert.deepEqual(await rowsOf("skin"), []);
  await page.evaluate(`ui.createSkinUI((${skeletonScript})([], ["default", "red", "blue"]))`);
  assert.equal(await selectorDisabled(), false);
  assert.deepEqual((await rowsOf("skin")).map(({ name, oldIndex, checked }) => [name, oldIndex, checked]),
    [["red", undefined, false], ["blue", undefined, false]]);
});

test("the filter matches names ignoring case in every panel, the hidden ones too", async () => {
  await page.evaluate(`ui.createAttachmentUI((${skeletonScript})(["Leg_R", "Arm_L"], ["default"]))`);
  await page.evaluate(() => ui.createPartUI({ _partIds: ["PartArm", "PartLeg"] }));
  await page.fill("#filterBox", "ARM");
  const visible = async (panel) => (await rowsOf(panel)).filter((row) => !row.hidden).map((row) => row.name);
  assert.deepEqual(await visible("attachment"), ["Arm_L"]);
  assert.deepEqual(await visible("part"), ["PartArm"]);
  assert.equal(await page.$eval("#pmaDiv", (row) => row.hidden), false, "the premultiplied-alpha row is never filtered");
  await page.fill("#filterBox", "");
  assert.deepEqual(await visible("attachment"), ["Arm_L", "Leg_R"]);
  assert.deepEqual(await visible("part"), ["PartArm", "PartLeg"]);
});

test("the setting selector shows the one panel of its choice", async () => {
  const shownPanels = () => page.$$eval("#setting > .panel", (panels) => panels.filter((p) => !p.hidden).map((p) => p.id));
  for (const [value, panel] of [["parts", "part"], ["skins", "skin"], ["parameters", "parameter"]]) {
    await page.selectOption("#settingSelector", value);
    assert.deepEqual(await shownPanels(), [panel]);
    assert.equal(await page.evaluate(async () => (await import("/events.js")).setting), value);
  }
});
