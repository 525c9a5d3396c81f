// Panel rows: built from stand-in models of the shapes the runtimes give (sorting, the bound
// indices, the drawable cut-off, one attachment row per name), drawn as the sidebar draws
// them, and the filter and the setting selector on the real sample model.
import { test, before, after } from "../node-test.mjs";
import assert from "node:assert/strict";
import { drawableRows, parameterRows, partRows } from "../../viewer/scenes/live2d/panels.js";
import { attachmentRows } from "../../viewer/scenes/spine-scene.js";
import { sceneReady, startSession } from "./harness.mjs";
import { HARU, HARU_STEM } from "./scene-tree.mjs";

let session;
before(async () => {
  session = await startSession();
});
after(async () => {
  await session?.close();
});

test("parameter sliders are sorted by natural key and keep their own index and range", () => {
  const rows = parameterRows({
    _model: { parameters: { ids: ["Param10", "<b>Param</b>", "Param2"] } },
    _parameterMinimumValues: [0, -1, -30],
    _parameterMaximumValues: [1, 1, 30],
    _parameterValues: [0.5, 0, 6],
  });
  assert.deepEqual(rows, [
    { key: 1, name: "<b>Param</b>", value: 0, min: -1, max: 1, step: 0.02 },
    { key: 2, name: "Param2", value: 6, min: -30, max: 30, step: 0.6 },
    { key: 0, name: "Param10", value: 0.5, min: 0, max: 1, step: 0.01 },
  ]);
});

test("drawables below half opacity get no row, and the model's own opacities stay in place", () => {
  const opacities = new Float32Array([1, 0.4, 0.5, 0.49]);
  const coreModel = { _model: { drawables: { ids: ["D_b", "D_a", "D_c", "D_d"], opacities } } };
  assert.deepEqual(drawableRows(coreModel), [
    { key: 0, name: "D_b", checked: true },
    { key: 2, name: "D_c", checked: true },
  ]);
  assert.equal(coreModel._model.drawables.opacities, opacities);
});

test("parts: ticked rows by id with the part index; a core model without the lists gives empty panels", () => {
  assert.deepEqual(partRows({ _model: { parts: { ids: ["PartB", "PartA"] } } }), [
    { key: 1, name: "PartA", checked: true },
    { key: 0, name: "PartB", checked: true },
  ]);
  const cubism2CoreModel = {};
  for (const rows of [parameterRows, partRows, drawableRows]) assert.deepEqual(rows(cubism2CoreModel), [], rows.name);
});

// A Spine stand-in: slots answer getAttachment() like the runtimes' Slot.
const skeleton = (attachmentNames) => ({
  slots: attachmentNames.map((name) => ({ getAttachment: () => (name === null ? null : { name }) })),
});

test("attachments: one ticked row per name on show, in natural order; the hidden ones cleared", () => {
  const rows = attachmentRows(
    skeleton(["Leg_R", null, "", "arm10", "Arm_L", "arm9", "Leg_R"]),
    new Set(["shield", "arm9"]),
  );
  assert.deepEqual(rows, [
    { key: "Arm_L", name: "Arm_L", checked: true },
    { key: "Leg_R", name: "Leg_R", checked: true },
    { key: "arm9", name: "arm9", checked: true },
    { key: "arm10", name: "arm10", checked: true },
    { key: "shield", name: "shield", checked: false },
  ]);
});

test("rows are drawn with their names as text and tooltips, a checkbox before or a slider after", async () => {
  const { page, context } = await session.open();
  try {
    const drawn = await page.evaluate(async () => {
      const { rowElement } = await import("/ui/panels.js");
      const describe = (element) => {
        const label = element.querySelector("label");
        const input = element.querySelector("input");
        return {
          text: label.textContent,
          title: label.title,
          markup: element.querySelectorAll("b").length,
          type: input.type,
          checked: input.checked,
          range: [input.min, input.max, input.step, input.value],
          checkboxFirst: label.firstElementChild === input,
          sliderLast: element.lastElementChild === input,
        };
      };
      return [
        describe(rowElement({ key: 1, name: "<b>Param</b>", value: 0, min: -1, max: 1, step: 0.02 })),
        describe(rowElement({ key: 0, name: "PartA", checked: false })),
      ];
    });
    assert.deepEqual(drawn, [
      {
        text: "<b>Param</b>",
        title: "<b>Param</b>",
        markup: 0,
        type: "range",
        checked: false,
        range: ["-1", "1", "0.02", "0"],
        checkboxFirst: false,
        sliderLast: true,
      },
      {
        text: "PartA",
        title: "PartA",
        markup: 0,
        type: "checkbox",
        checked: false,
        range: ["", "", "", "on"],
        checkboxFirst: true,
        sliderLast: false,
      },
    ]);
  } finally {
    await context.close();
  }
});

// The sample model, as a dropped path.
async function openHaru() {
  const viewer = await session.open({ invoke: () => ({ [`${HARU}/`]: [[HARU_STEM, ".moc3"]] }) });
  await viewer.page.evaluate(() => window.__fake.drop(["/haru"]));
  await viewer.page.waitForFunction(() => document.getElementById("sceneSelector").options.length > 0);
  assert.equal((await sceneReady(viewer.page)).kind, "live2d");
  await viewer.page.mouse.move(100, 100);
  return viewer;
}

const names = (page, panel) =>
  page.$$eval(`#${panel} > .item`, (rows) =>
    rows.filter((row) => !row.hidden).map((row) => row.querySelector("label").title),
  );

test("the filter matches names ignoring case in every panel, the hidden ones too", async () => {
  const { page, context, errors } = await openHaru();
  try {
    const all = { parameter: await names(page, "parameter"), part: await names(page, "part") };
    await page.fill("#filterBox", "ARM");
    for (const panel of ["parameter", "part"]) {
      const shown = await names(page, panel);
      assert.ok(shown.length > 0, panel);
      assert.deepEqual(
        shown,
        all[panel].filter((name) => name.toLowerCase().includes("arm")),
        panel,
      );
    }
    await page.fill("#filterBox", "");
    assert.deepEqual({ parameter: await names(page, "parameter"), part: await names(page, "part") }, all);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test("the premultiplied-alpha row is never filtered", async () => {
  const { page, context } = await session.open();
  try {
    await page.evaluate(() => document.getElementById("dialog").close());
    await page.fill("#filterBox", "ARM");
    assert.equal(await page.$eval("#pmaDiv", (row) => row.hidden), false);
  } finally {
    await context.close();
  }
});

test("the setting selector shows the one panel of its choice", async () => {
  const { page, context } = await openHaru();
  try {
    const shownPanels = () =>
      page.$$eval("#setting > .panel", (panels) => panels.filter((p) => !p.hidden).map((p) => p.id));
    for (const [value, panel] of [
      ["parts", "part"],
      ["drawables", "drawable"],
      ["parameters", "parameter"],
    ]) {
      await page.selectOption("#settingSelector", value);
      assert.deepEqual(await shownPanels(), [panel]);
    }
  } finally {
    await context.close();
  }
});
