// The Spine panels on the sample skeletons of every runtime version, as the sidebar shows
// them: the skin rule, skins that draw, hidden attachments carried by name from scene to
// scene until a new path is opened, skins carried by position, and premultiplied alpha.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { cp, mkdtemp, mkdir, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { sceneReady, startSession, fixturesRoot } from "./harness.mjs";
import { readSurface } from "./pixels.mjs";

const spineFixtures = path.join(fixturesRoot, "spine");
const skip = existsSync(spineFixtures) ? false : `Spine fixtures not found at ${spineFixtures} (set TORVANE_FIXTURES)`;
const VERSIONS = ["3.6", "3.7", "3.8", "4.0", "4.1", "4.2"];

let session, scenesRoot;
before(async () => {
  if (skip) return;
  session = await startSession();
  scenesRoot = (await mkdtemp(path.join(tmpdir(), "torvane-panels-"))) + "/";
});
after(async () => {
  await session?.close();
  if (scenesRoot) await rm(scenesRoot, { recursive: true, force: true });
});

// Copies a fixture under the names the scene scan pairs (skeleton stem = atlas base) and
// answers with its scene entry, the stem relative to scenesRoot.
async function scene(version, name) {
  const folder = path.join(scenesRoot, version, name);
  if (!existsSync(folder)) {
    await mkdir(folder, { recursive: true });
    const source = path.join(spineFixtures, version, name);
    await cp(path.join(source, `${name}-pro.json`), path.join(folder, `${name}.json`));
    await cp(path.join(source, `${name}.atlas`), path.join(folder, `${name}.atlas`));
    await cp(path.join(source, `${name}.png`), path.join(folder, `${name}.png`));
  }
  return [`${version}/${name}/${name}`, ".json", ".atlas"];
}

// A viewer whose dropped "path" is the list of its scenes, in one directory.
async function openViewerFor(t) {
  const viewer = await session.open({
    invoke: async (command, args) => {
      if (command === "handle_dropped_path")
        return { [scenesRoot]: args.path.split("|").map((entry) => entry.split(",")) };
      throw `unexpected command ${command}`;
    },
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

const rows = (page, panel) =>
  page.$$eval(`#${panel} > .item`, (items) =>
    items.map((item) => [item.querySelector("label").title, item.querySelector("input").checked]),
  );

const row = (page, panel, name) =>
  page.locator(`#${panel} > .item`, { has: page.locator(`label[title="${name}"]`) }).locator("input");

const drawn = async (page) => (await readSurface(page, "spineCanvas")).drawnShare;

test(
  "a skeleton with only the default skin leaves the setting selector disabled on Attachments",
  { skip },
  async (t) => {
    const { page, errors } = await openViewerFor(t);
    await openScenes(page, [await scene("4.2", "coin")]);
    assert.deepEqual(await page.$eval("#settingSelector", (s) => [s.value, s.disabled]), ["attachments", true]);
    assert.deepEqual(await rows(page, "skin"), []);
    assert.ok((await rows(page, "attachment")).length > 0);
    assert.deepEqual(errors, []);
  },
);

// How the skins compose is checked on every version in spine-scenes; here, what the sidebar shows.
for (const version of VERSIONS) {
  test(`${version} goblins: skins listed cleared, in order; ticking one draws the goblin`, { skip }, async (t) => {
    const { page, errors } = await openViewerFor(t);
    await openScenes(page, [await scene(version, "goblins")]);
    assert.equal(await page.$eval("#settingSelector", (s) => s.disabled), false);
    assert.deepEqual(await rows(page, "skin"), [
      ["goblin", false],
      ["goblingirl", false],
    ]);
    assert.deepEqual(await rows(page, "attachment"), [
      ["dagger", true],
      ["shield", true],
      ["spear", true],
    ]);

    const weapons = await drawn(page);
    await page.selectOption("#settingSelector", "skins");
    await row(page, "skin", "goblin").check();
    assert.ok((await drawn(page)) > weapons * 2, "the goblin is drawn over its weapons");
    await row(page, "skin", "goblin").uncheck();
    assert.ok((await drawn(page)) < weapons * 2, "the weapons alone");
    assert.deepEqual(errors, []);
  });
}

test(
  "4.2 mix-and-match: its 33 skins listed; one ticked draws where the default skin draws nothing",
  { skip },
  async (t) => {
    const { page, errors } = await openViewerFor(t);
    await openScenes(page, [await scene("4.2", "mix-and-match")]);
    const skinRows = await rows(page, "skin");
    assert.equal(skinRows.length, 33);
    assert.deepEqual(skinRows.slice(0, 2), [
      ["skin-base", false],
      ["accessories/backpack", false],
    ]);
    assert.equal(await drawn(page), 0);
    await page.selectOption("#settingSelector", "skins");
    await row(page, "skin", "skin-base").check();
    assert.ok((await drawn(page)) > 0.02);
    await row(page, "skin", "skin-base").uncheck();
    assert.equal(await drawn(page), 0);
    assert.deepEqual(errors, []);
  },
);

test(
  "a hidden attachment stays hidden by name in the next scene until a new path is opened; skins carry by position",
  { skip },
  async (t) => {
    const { page, errors } = await openViewerFor(t);
    // Two scenes of one directory on two runtime generations, both with a "shield".
    const entries = [await scene("3.6", "goblins"), await scene("4.2", "goblins")];
    await openScenes(page, entries);

    await row(page, "attachment", "shield").uncheck();
    await page.selectOption("#settingSelector", "skins");
    await row(page, "skin", "goblin").check();

    await page.selectOption("#sceneSelector", { index: 1 });
    assert.equal((await sceneReady(page)).version, "4.2", "the second scene runs on 4.2");
    assert.deepEqual(await rows(page, "attachment"), [
      ["dagger", true],
      ["shield", false],
      ["spear", true],
    ]);
    assert.deepEqual(await rows(page, "skin"), [
      ["goblin", true],
      ["goblingirl", false],
    ]);

    // Ticking puts it back, and back in the first scene it is not hidden either.
    await row(page, "attachment", "shield").check();
    await page.selectOption("#sceneSelector", { index: 0 });
    await sceneReady(page);
    assert.deepEqual(await rows(page, "attachment"), [
      ["dagger", true],
      ["shield", true],
      ["spear", true],
    ]);
    await row(page, "attachment", "shield").uncheck();

    await openScenes(page, entries);
    assert.deepEqual(await rows(page, "attachment"), [
      ["dagger", true],
      ["shield", true],
      ["spear", true],
    ]);
    assert.deepEqual(errors, []);
  },
);

test("premultiplied alpha changes how the skeleton is drawn, and carries to the next scene", { skip }, async (t) => {
  const { page, errors } = await openViewerFor(t);
  // spineboy's first animation, "aim", holds one pose: two pictures of one view are equal.
  const entries = [await scene("4.2", "spineboy"), await scene("4.1", "spineboy")];
  assert.equal((await openScenes(page, entries)).animation, "aim");
  const straight = await readSurface(page, "spineCanvas");
  assert.equal((await readSurface(page, "spineCanvas")).digest, straight.digest);
  await page.check("#pmaCheckbox");
  const premultiplied = await readSurface(page, "spineCanvas");
  assert.notEqual(premultiplied.digest, straight.digest);
  await page.uncheck("#pmaCheckbox");
  assert.equal((await readSurface(page, "spineCanvas")).digest, straight.digest);

  await page.selectOption("#sceneSelector", { index: 1 });
  await sceneReady(page);
  const nextStraight = await readSurface(page, "spineCanvas");
  await page.selectOption("#sceneSelector", { index: 0 });
  await page.check("#pmaCheckbox");
  await page.selectOption("#sceneSelector", { index: 1 });
  await sceneReady(page);
  assert.equal(await page.isChecked("#pmaCheckbox"), true);
  assert.notEqual((await readSurface(page, "spineCanvas")).digest, nextStraight.digest);
  assert.deepEqual(errors, []);
});
