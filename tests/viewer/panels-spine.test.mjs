// The Spine side of the sidebar on the sample skeletons of every runtime version, as a user
// sees it: the panel selector with the kind's panels only, skin-made models opened with a
// skin and the Skins panel, choices carried by name from scene to scene, premultiplied alpha
// from the atlas, the Layer selector, the debug view and the fit on their keys, and the
// texts the selectors take in the interface language.
import { test, before, after } from "../node-test.mjs";
import assert from "node:assert/strict";
import path from "node:path";
import { sceneReady } from "./harness.mjs";
import { brightness, readSurface, surfacePixels } from "./pixels.mjs";
import { pickBackgroundColor } from "./export-page.mjs";
import { HARU, HARU_STEM } from "./scene-tree.mjs";
import { skip, startSpineSession, VERSIONS } from "./spine-harness.mjs";

let spine;
before(async () => {
  spine = await startSpineSession();
});
after(async () => {
  await spine?.close();
});

// A fixture placed for the viewer, as its entry in one directory (the scratch folder).
function scene(version, name, form = ".json", options) {
  const { dirName, fileNames } = spine.prepareScene(version, name, form, options);
  const [as, ...rest] = fileNames;
  return [`${path.basename(dirName)}/${as}`, ...rest];
}

// A viewer whose dropped "path" is the list of its scenes (entries joined by "|"), in one
// directory; "haru" adds the Live2D sample's directory.
async function openViewerFor(t, options) {
  const viewer = await spine.open({
    invoke: async (command, args) => {
      if (command !== "handle_dropped_path") throw `unexpected command ${command}`;
      const entries = args.path.split("|").map((entry) => entry.split(","));
      const spineEntries = entries.filter((entry) => entry[0] !== "haru");
      return {
        [`${spine.scratch}/`]: spineEntries,
        ...(spineEntries.length < entries.length && { [`${HARU}/`]: [[HARU_STEM, ".moc3"]] }),
      };
    },
    ...options,
  });
  t.after(() => viewer.context.close());
  return viewer;
}

// Opens the scenes as a new path and waits for the first; the pointer stays by the sidebar.
async function openScenes(page, entries) {
  await page.evaluate((dropped) => window.__fake.drop([dropped]), entries.map((e) => e.join(",")).join("|"));
  await page.waitForFunction((stem) => document.getElementById("sceneSelector").value === stem, entries[0][0]);
  const shown = await sceneReady(page);
  await page.mouse.move(100, 100);
  return shown;
}

async function showSceneAt(page, index) {
  await page.selectOption("#sceneSelector", { index });
  return sceneReady(page);
}

const rows = (page, panel) =>
  page.$$eval(`#${panel} > .item`, (items) =>
    items.map((item) => [item.querySelector("label").title, item.querySelector("input").checked]),
  );
const ticked = async (page, panel) => (await rows(page, panel)).filter(([, on]) => on).map(([name]) => name);

const row = (page, panel, name) =>
  page.locator(`#${panel} > .item`, { has: page.locator(`label[title="${name}"]`) }).locator("input");

// The options a selector offers, as [value, text].
const offered = (page, id) =>
  page.$$eval(`#${id} option`, (options) => options.map((option) => [option.value, option.textContent]));

const drawn = async (page) => (await readSurface(page, "spineCanvas")).drawnShare;

test("a skeleton with only the default skin offers the Attachments panel alone", { skip }, async (t) => {
  const { page, errors } = await openViewerFor(t);
  await openScenes(page, [scene("4.2", "coin")]);
  assert.deepEqual(await offered(page, "settingSelector"), [["attachments", "Attachments"]]);
  assert.equal(await page.$eval("#settingSelector", (s) => s.disabled), true);
  assert.deepEqual(await rows(page, "skin"), []);
  assert.ok((await rows(page, "attachment")).length > 0);
  assert.deepEqual(errors, []);
});

test("the selector offers each kind's panels only, rebuilt from scene to scene", { skip }, async (t) => {
  const { page, errors } = await openViewerFor(t);
  const goblins = scene("4.1", "goblins");
  await page.evaluate((dropped) => window.__fake.drop([dropped]), `${goblins.join(",")}|haru`);
  await page.waitForFunction(() => document.getElementById("dirSelector").options.length === 2);
  await page.selectOption("#dirSelector", `${spine.scratch}/`);
  assert.equal((await sceneReady(page)).kind, "spine");
  assert.deepEqual(await offered(page, "settingSelector"), [
    ["skins", "Skins"],
    ["attachments", "Attachments"],
  ]);
  await page.selectOption("#dirSelector", `${HARU}/`);
  assert.equal((await sceneReady(page)).kind, "live2d");
  assert.deepEqual(await offered(page, "settingSelector"), [
    ["parameters", "Parameters"],
    ["parts", "Parts"],
    ["drawables", "Drawables"],
  ]);
  await page.selectOption("#dirSelector", `${spine.scratch}/`);
  assert.equal((await sceneReady(page)).kind, "spine");
  assert.deepEqual(await offered(page, "settingSelector"), [
    ["skins", "Skins"],
    ["attachments", "Attachments"],
  ]);
  assert.deepEqual(errors, []);
});

for (const version of VERSIONS) {
  test(`${version} goblins opens on the Skins panel with goblin ticked and drawn`, { skip }, async (t) => {
    const { page, errors } = await openViewerFor(t);
    await openScenes(page, [scene(version, "goblins", ".skel")]);
    assert.equal(await page.$eval("#settingSelector", (s) => s.value), "skins");
    assert.equal(await page.isVisible("#skin"), true);
    assert.deepEqual(await rows(page, "skin"), [
      ["goblin", true],
      ["goblingirl", false],
    ]);
    assert.ok((await ticked(page, "attachment")).includes("goblin/head"));
    const goblin = await drawn(page);
    await row(page, "skin", "goblin").uncheck();
    const weapons = await drawn(page);
    assert.ok(goblin > weapons * 1.5, `the goblin is drawn over its weapons: ${goblin} against ${weapons}`);
    assert.ok(!(await ticked(page, "attachment")).includes("goblin/head"), "the attachments follow the skins");
    assert.deepEqual(errors, []);
  });
}

test("skin choices carry over by name, not by position", { skip }, async (t) => {
  const { page, errors } = await openViewerFor(t);
  const entries = [
    scene("4.2", "mix-and-match"),
    scene("4.2", "goblins", ".skel"),
    scene("4.2", "mix-and-match", ".skel"),
  ];
  const shown = await openScenes(page, entries);
  assert.deepEqual(await ticked(page, "skin"), ["full-skins/girl"]);
  assert.ok((await drawn(page)) > 0.02, "mix-and-match draws its fullest skin");
  assert.equal(shown.panels.skins.length, 33);
  // Rows 1, 7 and 14 ticked; the full skin cleared.
  const names = shown.panels.skins.map((row) => row.name);
  for (const index of [1, 7, 14]) await row(page, "skin", names[index]).check();
  await row(page, "skin", "full-skins/girl").uncheck();
  const chosen = [names[1], names[7], names[14]];
  assert.deepEqual(await ticked(page, "skin"), chosen);

  // Goblins has none of these names: its first skin, nothing more.
  await showSceneAt(page, 1);
  assert.deepEqual(await rows(page, "skin"), [
    ["goblin", true],
    ["goblingirl", false],
  ]);
  await row(page, "skin", "goblin").uncheck();
  await row(page, "skin", "goblingirl").check();
  // And back: goblingirl does not exist there, so the fullest skin again; the other form of
  // the first skeleton takes what it chose, by name.
  await showSceneAt(page, 2);
  assert.deepEqual(await ticked(page, "skin"), ["full-skins/girl"]);
  for (const name of chosen) await row(page, "skin", name).check();
  await row(page, "skin", "full-skins/girl").uncheck();
  await showSceneAt(page, 0);
  assert.deepEqual(await ticked(page, "skin"), chosen);
  assert.deepEqual(errors, []);
});

test("a hidden attachment stays hidden by name in the next scene until a new path is opened", { skip }, async (t) => {
  const { page, errors } = await openViewerFor(t);
  // Two scenes of one directory on two runtime generations, both with a "shield".
  const entries = [scene("3.6", "goblins"), scene("4.2", "goblins")];
  await openScenes(page, entries);
  await page.selectOption("#settingSelector", "attachments");
  await row(page, "attachment", "shield").uncheck();

  assert.equal((await showSceneAt(page, 1)).version, "4.2", "the second scene runs on 4.2");
  assert.ok((await rows(page, "attachment")).some(([name, on]) => name === "shield" && !on));
  // Ticking puts it back, and back in the first scene it is not hidden either.
  await page.selectOption("#settingSelector", "attachments");
  await row(page, "attachment", "shield").check();
  await showSceneAt(page, 0);
  assert.ok((await ticked(page, "attachment")).includes("shield"));
  await page.selectOption("#settingSelector", "attachments");
  await row(page, "attachment", "shield").uncheck();

  await openScenes(page, entries);
  assert.ok((await ticked(page, "attachment")).includes("shield"));
  assert.deepEqual(errors, []);
});

test(
  "an attachment unticked leaves the picture and comes back ticked, on 4.2 and on 4.3's poses",
  { skip },
  async (t) => {
    const { page, errors } = await openViewerFor(t);
    for (const version of ["4.2", "4.3"]) {
      await openScenes(page, [scene(version, "spineboy")]);
      const whole = await readSurface(page, "spineCanvas");
      await row(page, "attachment", "gun").uncheck();
      const without = await readSurface(page, "spineCanvas");
      assert.ok(whole.drawnShare - without.drawnShare > 0.005, `${version}: the gun goes`);
      await row(page, "attachment", "gun").check();
      assert.equal((await readSurface(page, "spineCanvas")).digest, whole.digest, `${version}: and comes back`);
    }
    assert.deepEqual(errors, []);
  },
);

// spineboy's first animation, "aim", holds one pose: two pictures of one view are equal.
for (const version of ["4.0", "4.1", "4.2"]) {
  test(
    `${version}: an atlas marked premultiplied ticks the checkbox and draws without dark fringes`,
    { skip },
    async (t) => {
      const { page, errors } = await openViewerFor(t, { viewport: { width: 320, height: 240 } });
      // Over black, the surface's brightness is the model's.
      await pickBackgroundColor(page, "#000000");
      const entries = [
        scene(version, "spineboy", ".skel"),
        scene(version, "spineboy", ".skel", { premultiplied: true }),
        scene(version, "spineboy", ".json"),
      ];
      await openScenes(page, entries);
      assert.equal(await page.isChecked("#pmaCheckbox"), false);
      const straight = brightness(await surfacePixels(page, "spineCanvas"));

      await showSceneAt(page, 1);
      assert.equal(await page.isChecked("#pmaCheckbox"), true, "the atlas ticks it");
      const premultiplied = brightness(await surfacePixels(page, "spineCanvas"));
      // Cleared for this scene, the premultiplied pages come out darker at their soft edges.
      await page.uncheck("#pmaCheckbox");
      const fringed = brightness(await surfacePixels(page, "spineCanvas"));
      const shares = [premultiplied / straight, fringed / straight].map((share) => share.toFixed(3)).join(", ");
      assert.ok(Math.abs(premultiplied / straight - 1) < 0.01, `as bright as the straight pages: ${shares}`);
      assert.ok(fringed / straight < 0.97, `drawn as straight, darker: ${shares}`);

      // The next straight atlas draws straight; the marked one ticks it again.
      await showSceneAt(page, 2);
      assert.equal(await page.isChecked("#pmaCheckbox"), false);
      await showSceneAt(page, 1);
      assert.equal(await page.isChecked("#pmaCheckbox"), true);
      assert.deepEqual(errors, []);
    },
  );
}

test("the user's premultiplied alpha carries to the next scene", { skip }, async (t) => {
  const { page, errors } = await openViewerFor(t);
  const entries = [scene("4.2", "spineboy"), scene("3.8", "spineboy")];
  await openScenes(page, entries);
  const straight = await readSurface(page, "spineCanvas");
  assert.equal((await readSurface(page, "spineCanvas")).digest, straight.digest);
  await page.check("#pmaCheckbox");
  assert.notEqual((await readSurface(page, "spineCanvas")).digest, straight.digest);
  await page.uncheck("#pmaCheckbox");
  assert.equal((await readSurface(page, "spineCanvas")).digest, straight.digest);

  await showSceneAt(page, 1);
  const nextStraight = await readSurface(page, "spineCanvas");
  await showSceneAt(page, 0);
  await page.check("#pmaCheckbox");
  await showSceneAt(page, 1);
  assert.equal(await page.isChecked("#pmaCheckbox"), true);
  assert.notEqual((await readSurface(page, "spineCanvas")).digest, nextStraight.digest);
  assert.deepEqual(errors, []);
});

test(
  "the Layer selector plays an animation over the main one, kept by name from scene to scene",
  { skip },
  async (t) => {
    const { page, errors } = await openViewerFor(t);
    const entries = [scene("4.2", "spineboy"), scene("3.8", "spineboy", ".skel"), scene("4.1", "goblins")];
    const shown = await openScenes(page, entries);
    assert.equal(await page.isVisible("#layerSelector"), true);
    assert.deepEqual(await offered(page, "layerSelector"), [
      ["", "(none)"],
      ...shown.animations.map(({ value, label }) => [value, label]),
    ]);
    assert.equal(await page.$eval("#layerSelector", (s) => s.value), "");
    // The main animation, "aim", holds one pose: "shoot" over it moves the gun, "(none)" takes it away.
    const aim = (await readSurface(page, "spineCanvas")).digest;
    await page.selectOption("#layerSelector", "shoot");
    assert.notEqual((await readSurface(page, "spineCanvas")).digest, aim);
    await page.selectOption("#layerSelector", "");
    assert.equal((await readSurface(page, "spineCanvas")).digest, aim);

    await page.selectOption("#layerSelector", "shoot");
    await showSceneAt(page, 1);
    assert.equal(await page.$eval("#layerSelector", (s) => s.value), "shoot", "the next spineboy has it");
    await showSceneAt(page, 2);
    assert.equal(await page.$eval("#layerSelector", (s) => s.value), "", "goblins has not");
    await showSceneAt(page, 0);
    assert.equal(await page.$eval("#layerSelector", (s) => s.value), "");
    assert.deepEqual(errors, []);
  },
);

test("b shows the debug view and f fits the whole model, as the sidebar shows", { skip }, async (t) => {
  const [width, height] = [800, 600];
  const { page, errors } = await openViewerFor(t, { viewport: { width, height } });
  await openScenes(page, [scene("4.2", "spineboy")]);
  assert.equal(await page.isVisible("#debugCheckbox"), true);
  const plain = (await readSurface(page, "spineCanvas")).digest;
  await page.keyboard.press("b");
  assert.equal(await page.isChecked("#debugCheckbox"), true);
  const debugged = (await readSurface(page, "spineCanvas")).digest;
  assert.notEqual(debugged, plain);
  await page.uncheck("#debugCheckbox");
  assert.equal((await readSurface(page, "spineCanvas")).digest, plain);
  await page.check("#debugCheckbox");
  assert.equal((await readSurface(page, "spineCanvas")).digest, debugged);
  await page.keyboard.press("b");
  assert.equal(await page.isChecked("#debugCheckbox"), false);

  // Zoomed in and panned past the window's edges (in the middle band), then fitted: inside
  // again, nearly filling it.
  await page.mouse.move(400, 300);
  for (let i = 0; i < 5; i++) await page.mouse.wheel(0, -100);
  await page.mouse.down();
  await page.mouse.move(450, 350);
  await page.mouse.up();
  const zoomed = (await readSurface(page, "spineCanvas")).box;
  assert.ok(zoomed.bottom === height - 1 || zoomed.top === 0, `zoomed ${JSON.stringify(zoomed)}`);
  await page.keyboard.press("f");
  const { left, top, right, bottom } = (await readSurface(page, "spineCanvas")).box;
  const box = JSON.stringify({ left, top, right, bottom });
  assert.ok(left > 0 && top > 0 && right < width - 1 && bottom < height - 1, `inside: ${box}`);
  assert.ok(bottom - top > 0.9 * height || right - left > 0.9 * width, `fitted: ${box}`);
  assert.deepEqual(errors, []);
});

test("the texts the selectors take follow the interface language", { skip }, async (t) => {
  const { page, errors } = await openViewerFor(t, { storage: { torvane_language: "zh" } });
  const still = scene("4.2", "goblins", ".json", { as: "still", edit: (json) => delete json.animations });
  await openScenes(page, [still, scene("4.2", "spineboy")]);
  assert.deepEqual(await offered(page, "animationSelector"), [["", "（初始姿势）"]]);
  assert.equal(await page.isVisible("#layerSelector"), false, "nothing to lay over");
  assert.deepEqual(await offered(page, "settingSelector"), [
    ["skins", "皮肤"],
    ["attachments", "附件"],
  ]);
  await showSceneAt(page, 1);
  assert.deepEqual((await offered(page, "layerSelector"))[0], ["", "（无）"]);
  await page.evaluate(() => {
    const selector = document.getElementById("languageSelector");
    selector.value = "en";
    selector.dispatchEvent(new Event("change"));
  });
  await page.waitForFunction(() => document.getElementById("layerSelector").options[0].textContent === "(none)");
  assert.deepEqual(await offered(page, "settingSelector"), [["attachments", "Attachments"]]);
  assert.deepEqual(errors, []);
});
