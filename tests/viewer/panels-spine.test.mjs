// The Spine panels on the sample skeletons of every runtime version: the skin rule,
// skin composition, hidden attachments carried by name from scene to scene until a new
// path is opened, and skins carried by position.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { cp, mkdtemp, mkdir, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { startSession, fixturesRoot } from "./harness.mjs";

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
      if (command === "handle_dropped_path") return { [scenesRoot]: args.path.split("|").map((entry) => entry.split(",")) };
      throw `unexpected command ${command}`;
    },
  });
  t.after(() => viewer.context.close());
  await viewer.page.evaluate(async () => {
    window.spineLoader = await import("/spine-loader.js");
    window.events = await import("/events.js");
  });
  return viewer;
}

// Waits until a skeleton other than the one on show has had its first render.
async function waitForNewSkeleton(page, action) {
  await page.evaluate(() => (window.previousSkeleton = spineLoader.skeletons["0"]?.skeleton));
  await action();
  await page.waitForFunction(() => {
    const skeleton = spineLoader.skeletons["0"]?.skeleton;
    return skeleton && skeleton !== previousSkeleton && !events.isFirstRender;
  });
}

const openScenes = (page, entries) =>
  waitForNewSkeleton(page, () => page.evaluate((dropped) => window.__fake.drop([dropped]), entries.map((e) => e.join(",")).join("|")));

// The skin entry that a slot's attachment comes from, as "skin:key" (a skin keys its
// attachments by their placeholder name, which may differ from the attachment's own name).
const slotShows = (page, slotName) => page.evaluate((name) => {
  const { skeleton } = spineLoader.skeletons["0"];
  const index = skeleton.slots.findIndex((slot) => slot.data.name === name);
  const attachment = skeleton.slots[index].getAttachment();
  if (!attachment) return null;
  for (const skin of skeleton.data.skins) {
    const entry = Object.entries(skin.attachments[index] ?? {}).find(([, value]) => value === attachment);
    if (entry) return `${skin.name}:${entry[0]}`;
  }
  return `no skin:${attachment.name}`;
}, slotName);

const rows = (page, panel) => page.$$eval(`#${panel} > .item`, (items) =>
  items.map((item) => [item.querySelector("label").title, item.querySelector("input").checked]));

const row = (page, panel, name) =>
  page.locator(`#${panel} > .item`, { has: page.locator(`label[title="${name}"]`) }).locator("input");

test("a skeleton with only the default skin leaves the setting selector disabled on Attachments", { skip }, async (t) => {
  const { page, errors } = await openViewerFor(t);
  await openScenes(page, [await scene("4.2", "coin")]);
  assert.deepEqual(await page.$eval("#settingSelector", (s) => [s.value, s.disabled]), ["attachments", true]);
  assert.deepEqual(await rows(page, "skin"), []);
  assert.ok((await rows(page, "attachment")).length > 0);
  assert.deepEqual(errors, []);
});

for (const version of VERSIONS) {
  test(`${version} goblins: skins listed cleared, in order, and composed over the default skin`, { skip }, async (t) => {
    const { page, errors } = await openViewerFor(t);
    await openScenes(page, [await scene(version, "goblins")]);
    assert.equal(await page.$eval("#settingSelector", (s) => s.disabled), false);
    assert.deepEqual(await rows(page, "skin"), [["goblin", false], ["goblingirl", false]]);
    assert.deepEqual(await rows(page, "attachment"), [["dagger", true], ["shield", true], ["spear", true]]);

    await page.selectOption("#settingSelector", "skins");
    await row(page, "skin", "goblin").check();
    assert.equal(await slotShows(page, "head"), "goblin:head");
    await row(page, "skin", "goblingirl").check();
    // Both skins name the same slots; the later row wins, the default skin stays underneath.
    assert.equal(await slotShows(page, "head"), "goblingirl:head");
    assert.equal(await slotShows(page, "left-hand-item"), "default:spear");
    await row(page, "skin", "goblin").uncheck();
    await row(page, "skin", "goblingirl").uncheck();
    assert.equal(await slotShows(page, "head"), null);
    assert.equal(await slotShows(page, "left-hand-item"), "default:spear");
    assert.deepEqual(errors, []);
  });
}

test("4.2 mix-and-match: two ticked skins both show over the default skin; none ticked shows the default alone", { skip }, async (t) => {
  const { page, errors } = await openViewerFor(t);
  await openScenes(page, [await scene("4.2", "mix-and-match")]);
  const skinRows = await rows(page, "skin");
  assert.equal(skinRows.length, 33);
  assert.deepEqual(skinRows.slice(0, 2), [["skin-base", false], ["accessories/backpack", false]]);

  await page.selectOption("#settingSelector", "skins");
  await row(page, "skin", "skin-base").check();
  await row(page, "skin", "accessories/backpack").check();
  assert.equal(await slotShows(page, "neck"), "skin-base:neck");
  assert.equal(await slotShows(page, "backpack"), "accessories/backpack:backpack");
  assert.equal(await slotShows(page, "leg-back-path"), "default:leg-back-path");
  await row(page, "skin", "skin-base").uncheck();
  await row(page, "skin", "accessories/backpack").uncheck();
  assert.equal(await slotShows(page, "neck"), null);
  assert.equal(await slotShows(page, "backpack"), null);
  assert.equal(await slotShows(page, "leg-back-path"), "default:leg-back-path");
  assert.deepEqual(errors, []);
});

test("a hidden attachment stays hidden by name in the next scene until a new path is opened; skins carry by position", { skip }, async (t) => {
  const { page, errors } = await openViewerFor(t);
  // Two scenes of one directory on two runtime generations, both with a "shield".
  const entries = [await scene("3.6", "goblins"), await scene("4.2", "goblins")];
  await openScenes(page, entries);

  await row(page, "attachment", "shield").uncheck();
  assert.equal(await slotShows(page, "right-hand-item2"), null);
  await page.selectOption("#settingSelector", "skins");
  await row(page, "skin", "goblin").check();

  await waitForNewSkeleton(page, () => page.selectOption("#sceneSelector", { index: 1 }));
  assert.ok(await page.evaluate(async () => spineLoader.spine === (await import("/main.js")).spines["4.2"]), "the second scene runs on 4.2");
  assert.deepEqual(await rows(page, "attachment"), [["dagger", true], ["shield", false], ["spear", true]]);
  assert.equal(await slotShows(page, "right-hand-item2"), null);
  assert.deepEqual(await rows(page, "skin"), [["goblin", true], ["goblingirl", false]]);
  assert.equal(await slotShows(page, "head"), "goblin:head");

  // Ticking puts the cached attachment back; clearing hides it again.
  await row(page, "attachment", "shield").check();
  assert.equal(await slotShows(page, "right-hand-item2"), "default:shield");
  await row(page, "attachment", "shield").uncheck();
  assert.equal(await slotShows(page, "right-hand-item2"), null);

  await openScenes(page, entries);
  assert.deepEqual(await rows(page, "attachment"), [["dagger", true], ["shield", true], ["spear", true]]);
  assert.equal(await slotShows(page, "right-hand-item2"), "default:shield");
  assert.deepEqual(errors, []);
});
