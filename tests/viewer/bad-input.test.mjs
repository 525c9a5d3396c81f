// Damaged model files opened as scenes through the whole viewer: each one gives one line
// on the diagnostic log and a message in the window, both naming the file and the reason;
// nothing is thrown uncaught; the next scene of the folder ("s") loads and draws, and going
// back to the damaged one ("a") leaves nothing of it on show.
import { test, before, after } from "../node-test.mjs";
import assert from "node:assert/strict";
import { mkdtemp, readFile, rename, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { sceneReady, startSession } from "./harness.mjs";
import { readSurface } from "./pixels.mjs";
import { HARU_STEM, placeHaru, placeSpineScene, sceneMap, spineFixturesMissing } from "./scene-tree.mjs";

let root, session, viewer;
const maps = new Map();

// Each case is a folder holding the damaged scene, whose stem begins with "bad-", and a
// sound 4.2 coin named "good", which sorts after it and so is the next scene.
const CASES = [
  {
    name: "truncated .skel (4.2 reader)",
    make: (folder) =>
      damagedSpine(folder, "4.2", ".skel", "bad-cut", { skeleton: (bytes) => bytes.subarray(0, bytes.length >> 1) }),
    file: "bad-cut.skel",
    reason: /ends inside its data; is it cut short\? \(.*(offset|bounds|range|end of)/i,
  },
  {
    name: "truncated .skel (3.6 reader)",
    make: (folder) =>
      damagedSpine(folder, "3.6", ".skel", "bad-cut", { skeleton: (bytes) => bytes.subarray(0, bytes.length >> 1) }),
    file: "bad-cut.skel",
    reason: /ends inside its data; is it cut short\? \(.*(offset|bounds|range|end of)/i,
  },
  {
    name: ".skel of version 3.5",
    make: (folder) =>
      damagedSpine(folder, "3.6", ".skel", "bad-old", { skeleton: (bytes) => setVersion(bytes, 29, "3.5") }),
    file: "bad-old.skel",
    reason: /a skeleton of Spine 3\.5, as the Spine 3\.5 editor exports it; the oldest this build reads is Spine 3\.6/,
  },
  {
    name: ".skel of version 4.4",
    make: (folder) =>
      damagedSpine(folder, "4.2", ".skel", "bad-new", { skeleton: (bytes) => setVersion(bytes, 9, "4.4") }),
    file: "bad-new.skel",
    reason: /a skeleton of Spine 4\.4, as the Spine 4\.4 editor exports it; the newest this build reads is Spine 4\.3/,
  },
  {
    name: "JSON that does not parse",
    make: (folder) => damagedSpine(folder, "4.1", ".json", "bad-json", { skeleton: (bytes) => bytes.subarray(0, 300) }),
    file: "bad-json.json",
    reason: /the skeleton file is not valid JSON at line \d+ \(/,
  },
  {
    name: "JSON skeleton whose first bone is nested arrays",
    make: (folder) =>
      damagedSpine(folder, "4.2", ".json", "bad-nested", {
        skeleton: (bytes) => {
          const json = JSON.parse(bytes.toString("utf8"));
          json.bones[0] = "nested";
          const nested = "[".repeat(100000) + "]".repeat(100000);
          return Buffer.from(JSON.stringify(json).replace('"nested"', nested));
        },
      }),
    file: "bad-nested.json",
    reason: /the skeleton file is damaged: item 1 of its "bones" has no name/,
  },
  {
    name: "atlas naming a missing page",
    make: (folder) => damagedSpine(folder, "4.2", ".skel", "bad-atlas", { page: "absent.png" }),
    file: "absent.png",
    reason: /absent\.png is missing beside (\S*\/)?bad-atlas\.atlas$/,
  },
  {
    name: "page that is not a picture",
    make: (folder) =>
      damagedSpine(folder, "3.8", ".json", "bad-page", {
        page: "bad-page.png",
        pageBytes: Buffer.from("this is no picture\n"),
      }),
    file: "bad-page.png",
    reason: /image|decode|couldn't load|failed/i,
  },
  {
    name: "moc3 cut short",
    make: (folder) => damagedHaru(folder, "bad-cut", { moc: (bytes) => bytes.subarray(0, bytes.length >> 1) }),
    file: "bad-cut.moc3",
    reason: /bad-cut\.moc3: the \.moc3 file is cut short or damaged$/,
  },
  {
    name: "moc3 of a newer format",
    make: (folder) => damagedHaru(folder, "bad-moc", { moc: (bytes) => Object.assign(bytes, { 4: 7 }) }),
    file: "bad-moc.moc3",
    reason:
      /moc3 format version 7, written by a Cubism Editor newer than 5\.3; the newest format this build reads is 5/,
  },
  {
    name: ".model3.json naming a missing texture",
    make: (folder) =>
      damagedHaru(folder, "bad-texture", { description: (json) => (json.FileReferences.Textures[0] = "absent.png") }),
    file: "absent.png",
    reason: /absent\.png is missing beside (\S*\/)?bad-texture\.model3\.json$/,
  },
];

// A Spine fixture under `stem`, damaged in its skeleton bytes, or with its atlas naming
// another page (written with `pageBytes` when given).
async function damagedSpine(folder, version, form, stem, { skeleton, page, pageBytes }) {
  const base = await placeSpineScene(version, "coin", form, folder);
  const skeletonPath = path.join(folder, stem + form);
  await rename(path.join(folder, base + form), skeletonPath);
  if (skeleton) await writeFile(skeletonPath, skeleton(await readFile(skeletonPath)));
  const atlasPath = path.join(folder, `${stem}.atlas`);
  await rename(path.join(folder, `${base}.atlas`), atlasPath);
  if (page) {
    const atlas = await readFile(atlasPath, "utf8");
    await writeFile(atlasPath, atlas.replace(`${base}.png`, page));
    if (pageBytes) await writeFile(path.join(folder, page), pageBytes);
  }
  return [stem, form, ".atlas"];
}

// The version text of a binary skeleton's header, at the byte where the fixtures keep it.
function setVersion(bytes, at, version) {
  const copy = Buffer.from(bytes);
  assert.match(copy.subarray(at, at + 3).toString("latin1"), /^\d\.\d$/, "the header's version");
  copy.write(version, at, "latin1");
  return copy;
}

// The Cubism 3 sample under `stem`, its moc bytes (`moc(bytes)` gives the new ones) or its
// description edited.
async function damagedHaru(folder, stem, { moc, description }) {
  await placeHaru(folder);
  const mocPath = path.join(folder, `${stem}.moc3`);
  await rename(path.join(folder, `${HARU_STEM}.moc3`), mocPath);
  if (moc) await writeFile(mocPath, moc(new Uint8Array(await readFile(mocPath))));
  const json = JSON.parse(await readFile(path.join(folder, `${HARU_STEM}.model3.json`), "utf8"));
  json.FileReferences.Moc = `${stem}.moc3`;
  description?.(json);
  await rm(path.join(folder, `${HARU_STEM}.model3.json`));
  await writeFile(path.join(folder, `${stem}.model3.json`), JSON.stringify(json));
  return [stem, ".moc3"];
}

async function placeGood(folder) {
  const base = await placeSpineScene("4.2", "coin", ".skel", folder);
  for (const ext of [".skel", ".atlas"]) await rename(path.join(folder, base + ext), path.join(folder, `good${ext}`));
  return ["good", ".skel", ".atlas"];
}

before(async () => {
  if (spineFixturesMissing) return;
  root = await mkdtemp(path.join(tmpdir(), "bad-input-"));
  for (const [index, testCase] of CASES.entries()) {
    const folder = path.join(root, `case-${index}`);
    const bad = await testCase.make(folder);
    const good = await placeGood(folder);
    testCase.folder = folder;
    maps.set(folder, sceneMap(folder, { [`${folder}/`]: [bad, good] }));
  }
  session = await startSession();
  viewer = await session.open({
    invoke: (command, args) => {
      if (command === "handle_dropped_path" && maps.has(args.path)) return maps.get(args.path);
      throw `unexpected ${command} ${JSON.stringify(args)}`;
    },
  });
});

after(async () => {
  await viewer?.context.close();
  await session?.close();
  if (root) await rm(root, { recursive: true, force: true });
});

// The log lines of opening a folder whose first scene is the damaged one, once its load has failed.
async function linesAfterOpening(page, folder) {
  await page.evaluate(() => (window.__fake.logs.length = 0));
  await page.evaluate((dropped) => window.__fake.drop([dropped]), folder);
  await page.waitForFunction((key) => document.getElementById("dirSelector").value === key, `${folder}/`);
  const { error } = await sceneReady(page);
  assert.ok(error, "the damaged scene fails");
  return page.evaluate(() => [...window.__fake.logs]);
}

test(
  "each damaged file gives one clear log line, and the next scene still loads",
  { skip: spineFixturesMissing, timeout: 300000 },
  async () => {
    const { page, errors } = viewer;
    for (const { name, folder, file, reason } of CASES) {
      const lines = await linesAfterOpening(page, folder);
      assert.equal(lines.length, 1, `${name}: ${lines.join("\n")}`);
      assert.ok(lines[0].includes(`${folder}/${file}`), `${name}: the line names ${file}: ${lines[0]}`);
      assert.match(lines[0], reason, name);
      assert.ok(!lines[0].includes("\n"), `${name}: one line: ${lines[0]}`);

      const shown = await failureShown(page);
      assert.match(shown, /^Could not show bad-/, name);
      assert.ok(shown.includes(file), `${name}: the message names ${file}: ${shown}`);
      assert.match(shown, reason, name);

      await page.evaluate(() => (window.__fake.logs.length = 0));
      await page.keyboard.press("s");
      assert.equal((await sceneReady(page)).name, "good", name);
      assert.ok((await readSurface(page, "spineCanvas")).drawnShare > 0.05, `${name}: the next scene is drawn`);
      assert.equal(await page.locator("#failures .message").count(), 0, `${name}: the failure goes with the scene`);
      assert.deepEqual(await page.evaluate(() => window.__fake.logs), [], name);

      await page.keyboard.press("a");
      assert.ok((await sceneReady(page)).error, name);
      assert.deepEqual(
        await sceneLeftovers(page),
        { drawnShare: 0, animations: 0, layers: 0, panels: 0, options: 0, rows: 0, details: 0 },
        name,
      );
      assert.deepEqual(errors, [], name);
    }
  },
);

// The failure message on show, once there is one.
async function failureShown(page) {
  await page.waitForFunction(() => document.querySelector("#failures .text"));
  return page.textContent("#failures .text");
}

// What is on show of a scene: pixels of the surface in view, animations and layers, the
// panels offered, drawing options, panel rows, details.
async function sceneLeftovers(page) {
  const visible = await page.evaluate(() =>
    document.getElementById("spineCanvas").hidden ? "live2dCanvas" : "spineCanvas",
  );
  const { drawnShare } = await readSurface(page, visible);
  const counts = await page.evaluate(() => ({
    animations: document.getElementById("animationSelector").options.length,
    layers: document.getElementById("layerRow").hidden ? 0 : document.getElementById("layerSelector").options.length,
    panels: document.getElementById("settingSelector").options.length,
    options: [...document.querySelectorAll("#pmaDiv, #debugDiv")].filter((row) => !row.hidden).length,
    rows: document.querySelectorAll("#setting .item").length,
    details: document.querySelectorAll("#sceneDetails div").length,
  }));
  return { drawnShare, ...counts };
}
