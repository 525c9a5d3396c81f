// The Live2D loader on the real page with the sample models of the installed packages,
// copied into temporary folders under the names a folder scan would give them.
import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { cp, mkdtemp, readFile, rename, rm, writeFile, mkdir } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { startSession } from "./harness.mjs";
import { HARU, HARU_STEM, SHIZUKU, editJson } from "./scene-tree.mjs";

// Stand-ins for the sidebar functions the loader calls: each records its call and
// then runs the real one.
const UI_DOUBLE = `
export * from "./ui.js?real";
import * as real from "./ui.js?real";
const calls = (window.__calls ??= []);
export function createAnimationSelector(animations) {
  calls.push(["createAnimationSelector", structuredClone(animations)]);
  return real.createAnimationSelector(animations);
}
export function createExpressionSelector(expressions) {
  calls.push(["createExpressionSelector", structuredClone(expressions)]);
  return real.createExpressionSelector(expressions);
}
export function resetUI() {
  calls.push(["resetUI"]);
  return real.resetUI();
}`;
const EVENTS_DOUBLE = `
export * from "./events.js?real";
import * as real from "./events.js?real";
const calls = (window.__calls ??= []);
export function handleLive2DAnimationChange(motion, index) {
  calls.push(["handleLive2DAnimationChange", motion, index, document.getElementById("animationSelector").value]);
  return real.handleLive2DAnimationChange(motion, index);
}`;

let session, page, context, errors, root;
const requests = [];

// Folder names with a space, a "#", a "%" and non-ASCII letters: the URL form of
// every path must survive them.
async function makeFixtures() {
  root = path.join(await mkdtemp(path.join(tmpdir(), "live2d-")), "モデル #1 100%");
  const haru = (name) => path.join(root, name);
  await cp(HARU, haru("haru"), { recursive: true });

  await cp(HARU, haru("bytes"), { recursive: true });
  await rename(path.join(haru("bytes"), `${HARU_STEM}.moc3`), path.join(haru("bytes"), `${HARU_STEM}.moc3.bytes`));
  await editJson(path.join(haru("bytes"), `${HARU_STEM}.model3.json`), (json) => {
    json.FileReferences.Moc = `${HARU_STEM}.moc3.bytes`;
  });

  // Textures whose names are no valid URL references, motions out of natural order
  // across two groups (one named with a comma), and two tiny expressions.
  await cp(HARU, haru("variant"), { recursive: true });
  const variant = (name) => path.join(haru("variant"), name);
  await rename(variant(`${HARU_STEM}.2048/texture_00.png`), variant(`${HARU_STEM}.2048/tex #1 100%.png`));
  await rename(variant(`${HARU_STEM}.2048/texture_01.png`), variant(`${HARU_STEM}.2048/テクスチャ ?.png`));
  await mkdir(variant("exp"));
  await writeExpression(variant("exp/smile.exp3.json"), "ParamMouthForm", 1);
  await writeExpression(variant("exp/wink.exp3.json"), "ParamEyeLOpen", 0);
  await editJson(variant(`${HARU_STEM}.model3.json`), (json) => {
    json.FileReferences.Textures = [`${HARU_STEM}.2048/tex #1 100%.png`, `${HARU_STEM}.2048/テクスチャ ?.png`];
    json.FileReferences.Motions = {
      "Wave, left": [{ File: "motion/haru_g_m10.motion3.json" }, { File: "motion/haru_g_m05.motion3.json" }],
      Idle: [{ File: "motion/haru_g_m07.motion3.json" }],
    };
    json.FileReferences.Expressions = [
      { Name: "smile", File: "exp/smile.exp3.json" },
      { Name: "wink", File: "exp/wink.exp3.json" },
    ];
  });

  // A canvas of 2000 by 3000 model pixels, written into the moc's canvas record
  // (pixels per unit, origin, size).
  await cp(HARU, haru("canvas"), { recursive: true });
  await patchMoc(path.join(haru("canvas"), `${HARU_STEM}.moc3`), (bytes) => {
    const at = findFloats(bytes, [2400, 4500]);
    new Float32Array(bytes.buffer, bytes.byteOffset + at - 12, 5).set([2000, 1000, 1500, 2000, 3000]);
  });

  // A moc3 of format version 5 (Cubism 5), newer than the Core reads.
  await cp(HARU, haru("future"), { recursive: true });
  await patchMoc(path.join(haru("future"), `${HARU_STEM}.moc3`), (bytes) => (bytes[4] = 5));

  // Cubism 2: the moc beside its description, once as stem + ".json" and once under
  // the conventional stem + ".model.json" alone.
  for (const [folder, description] of [["shizuku", "shizuku.json"], ["shizuku2", "shizuku.model.json"]]) {
    await cp(SHIZUKU, haru(folder), { recursive: true });
    await rm(path.join(haru(folder), "shizuku.model.json"));
    await cp(path.join(SHIZUKU, "moc/shizuku.moc"), path.join(haru(folder), "shizuku.moc"));
    const json = JSON.parse(await readFile(path.join(SHIZUKU, "shizuku.model.json"), "utf8"));
    json.model = "shizuku.moc";
    await writeFile(path.join(haru(folder), description), JSON.stringify(json));
  }
}

async function patchMoc(file, patch) {
  const bytes = new Uint8Array(await readFile(file));
  patch(bytes);
  await writeFile(file, bytes);
}

function findFloats(bytes, values) {
  const pattern = new Uint8Array(new Float32Array(values).buffer);
  const at = Buffer.from(bytes).indexOf(Buffer.from(pattern));
  assert.ok(at >= 12, "the sample moc's canvas record was not found");
  return at;
}

function writeExpression(file, parameter, value) {
  return writeFile(file, JSON.stringify({
    Type: "Live2D Expression", Parameters: [{ Id: parameter, Value: value, Blend: "Overwrite" }] }));
}

const key = (folder) => `${root}/${folder}/`;

before(async () => {
  await makeFixtures();
  session = await startSession();
  ({ page, context, errors } = await session.open({ viewport: { width: 1280, height: 720 } }));
  for (const [name, body] of [["/ui.js", UI_DOUBLE], ["/events.js", EVENTS_DOUBLE]]) {
    await page.route((url) => url.pathname === name && !url.search,
      (route) => route.fulfill({ body, contentType: "text/javascript" }));
  }
  await page.reload();
  await page.waitForFunction(() => window.__fake.ready);
  await page.evaluate(async () => (window.loader = await import("/live2d-loader.js")));
  page.on("response", (response) => {
    const { pathname } = new URL(response.url());
    if (pathname.startsWith("/@fs/")) {
      requests.push({ path: decodeURIComponent(pathname.slice(4)), status: response.status() });
    }
  });
});

after(async () => {
  await context?.close();
  await session?.close();
  if (root) await rm(path.dirname(root), { recursive: true, force: true });
});

beforeEach(async () => {
  await page.evaluate(() => {
    window.loader.disposeLive2D();
    window.__calls.length = 0;
    window.__fake.logs.length = 0;
  });
  await page.setViewportSize({ width: 1280, height: 720 });
  requests.length = 0;
});

const load = (folder, entry) =>
  page.evaluate(([dirName, fileNames]) => window.loader.loadLive2DModel(dirName, fileNames), [key(folder), entry]);

const calls = () => page.evaluate(() => window.__calls);
const logs = () => page.evaluate(() => window.__fake.logs);

// The share of the surface's pixels that show the model's colours, a few frames on
// (a model whose textures are gone draws black).
function drawnShare() {
  return page.evaluate(async () => {
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const canvas = document.getElementById("live2dCanvas");
    const copy = new OffscreenCanvas(canvas.width, canvas.height).getContext("2d");
    copy.drawImage(canvas, 0, 0);
    const { data } = copy.getImageData(0, 0, canvas.width, canvas.height);
    let drawn = 0;
    for (let i = 0; i < data.length; i += 4) {
      if (data[i + 3] > 0 && Math.max(data[i], data[i + 1], data[i + 2]) > 40) drawn++;
    }
    return drawn / (data.length / 4);
  });
}

function stageState() {
  return page.evaluate(() => {
    const { app, currentModel } = window.loader;
    return {
      hasModel: !!currentModel,
      onlyCurrentOnStage: app.stage.children.length === 1 && app.stage.children[0] === currentModel,
      stageSize: app.stage.children.length,
      canvasHidden: document.getElementById("live2dCanvas").hidden,
    };
  });
}

test("models load from the description their entry names, and every file arrives and is drawn", async () => {
  const cases = [
    { folder: "haru", entry: [HARU_STEM, ".moc3"], descriptions: [`${HARU_STEM}.model3.json`] },
    { folder: "bytes", entry: [HARU_STEM, ".moc3.bytes"], descriptions: [`${HARU_STEM}.model3.json`] },
    { folder: "variant", entry: [HARU_STEM, ".moc3"], descriptions: [`${HARU_STEM}.model3.json`] },
    { folder: "shizuku", entry: ["shizuku", ".moc"], descriptions: ["shizuku.json"] },
    { folder: "shizuku2", entry: ["shizuku", ".moc"], descriptions: ["shizuku.json", "shizuku.model.json"] },
  ];
  for (const { folder, entry, descriptions } of cases) {
    requests.length = 0;
    await load(folder, entry);
    const name = `${folder} ${entry.join("")}`;
    assert.deepEqual(await logs(), [], name);
    assert.deepEqual(requests.slice(0, descriptions.length).map((request) => request.path),
      descriptions.map((description) => key(folder) + description), name);
    const failed = requests.filter((request) => request.status !== 200).map((request) => request.path);
    assert.deepEqual(failed, descriptions.length > 1 ? [key(folder) + descriptions[0]] : [], name);
    assert.ok(requests.every((request) => request.path.startsWith(key(folder))), name);
    assert.deepEqual(await stageState(),
      { hasModel: true, onlyCurrentOnStage: true, stageSize: 1, canvasHidden: false }, name);
    assert.ok(await drawnShare() > 0.1, `${name} is drawn`);
  }
  await page.screenshot({ path: path.join(tmpdir(), "live2d-loader-shizuku.png") });
  assert.deepEqual(errors, []);
});

test("the model's canvas covers the window: fit by the larger ratio, centred, unrotated", async () => {
  const cases = [
    { folder: "canvas", viewport: { width: 1280, height: 720 }, fit: 0.64 },
    { folder: "canvas", viewport: { width: 400, height: 900 }, fit: 0.3 },
    { folder: "haru", viewport: { width: 1280, height: 720 }, fit: 1280 / 2400 },
  ];
  for (const { folder, viewport, fit } of cases) {
    await page.setViewportSize(viewport);
    await load(folder, [HARU_STEM, ".moc3"]);
    const placed = await page.evaluate(() => {
      const model = window.loader.currentModel;
      return {
        scale: [model.scale.x, model.scale.y], anchor: [model.anchor.x, model.anchor.y],
        position: [model.position.x, model.position.y], rotation: model.rotation,
        shown: [model.width, model.height],
      };
    });
    const name = `${folder} in ${viewport.width}x${viewport.height}`;
    assert.ok(Math.abs(placed.scale[0] - fit) < 1e-9 && placed.scale[1] === placed.scale[0], `${name}: ${placed.scale}`);
    assert.deepEqual(placed.anchor, [0.5, 0.5], name);
    assert.deepEqual(placed.position, [viewport.width / 2, viewport.height / 2], name);
    assert.equal(placed.rotation, 0, name);
    if (folder === "canvas") {
      assert.deepEqual(placed.shown.map(Math.round), [2000 * fit, 3000 * fit].map(Math.round), name);
    }
  }
});

test("the selectors get the model's own motions and expressions, and the selected motion starts", async () => {
  const cases = [
    {
      folder: "variant", entry: [HARU_STEM, ".moc3"], file: "File",
      motions: { "Wave, left": ["motion/haru_g_m10.motion3.json", "motion/haru_g_m05.motion3.json"],
        Idle: ["motion/haru_g_m07.motion3.json"] },
      expressions: ["exp/smile.exp3.json", "exp/wink.exp3.json"],
    },
    { folder: "haru", entry: [HARU_STEM, ".moc3"], file: "File", expressions: undefined },
    {
      folder: "shizuku", entry: ["shizuku", ".moc"], file: "file",
      expressions: ["exp/f01.exp.json", "exp/f02.exp.json", "exp/f03.exp.json", "exp/f04.exp.json"],
    },
  ];
  for (const { folder, entry, file, motions, expressions } of cases) {
    await page.evaluate(() => (window.__calls.length = 0));
    await load(folder, entry);
    const made = await calls();
    const names = made.map(([name]) => name);
    const expected = ["createAnimationSelector", ...(expressions ? ["createExpressionSelector"] : []),
      "handleLive2DAnimationChange", "resetUI"];
    assert.deepEqual(names, expected, folder);

    const animations = made[0][1];
    if (motions) {
      const files = Object.fromEntries(Object.entries(animations)
        .map(([group, list]) => [group, list.map((definition) => definition[file])]));
      assert.deepEqual(files, motions, folder);
      assert.deepEqual(Object.keys(animations), Object.keys(motions), `${folder}: group order`);
    }
    if (expressions) {
      assert.deepEqual(made[1][1].map((definition) => definition[file]), expressions, folder);
    }

    // The motion started is the one the selector shows once it is filled.
    const [, group, index, selectorValue] = made[names.indexOf("handleLive2DAnimationChange")];
    assert.equal(selectorValue ? `${group},${index}` : "", selectorValue, folder);
    assert.equal(typeof index, "number", folder);
  }
});

// Makes one file of a folder arrive late, so that a later load overtakes it: the
// n-th request waits delays[n] ms (the last one for every further request).
async function slowFile(folder, name, ...delays) {
  const url = (u) => decodeURIComponent(u.pathname) === `/@fs${key(folder)}${name}`;
  let served = 0;
  const handler = async (route) => {
    const ms = delays[Math.min(served++, delays.length - 1)];
    await new Promise((resolve) => setTimeout(resolve, ms));
    await route.continue();
  };
  await page.route(url, handler);
  return () => page.unroute(url, handler);
}

test("a model that arrives after its scene was replaced or ended is never shown", async () => {
  // Replaced: haru, slowed down inside the factory, arrives after shizuku is on show.
  let restore = await slowFile("haru", `${HARU_STEM}.pose3.json`, 1500);
  try {
    const overtaken = await page.evaluate(async ([slow, fast]) => {
      const first = window.loader.loadLive2DModel(slow, ["haru_greeter_t03", ".moc3"]);
      await new Promise((resolve) => setTimeout(resolve, 300));
      window.loader.disposeLive2D();
      await window.loader.loadLive2DModel(fast, ["shizuku", ".moc"]);
      const shown = window.loader.currentModel;
      await first;
      return { kept: window.loader.currentModel === shown, stale: !!window.loader.currentModel.internalModel.coreModel._parameterIds };
    }, [key("haru"), key("shizuku")]);
    assert.deepEqual(overtaken, { kept: true, stale: false });
  } finally {
    await restore();
  }
  assert.ok(requests.some((request) => request.path.endsWith(".pose3.json")), "the factory had started");
  assert.deepEqual(await stageState(), { hasModel: true, onlyCurrentOnStage: true, stageSize: 1, canvasHidden: false });
  const names = (await calls()).map(([name]) => name);
  assert.equal(names.filter((name) => name === "resetUI").length, 1, names.join());
  assert.ok(await drawnShare() > 0.1);

  // Ended while its moc was still being checked: the factory is never called, the
  // previous model stays current, off the stage, and the surface stays hidden.
  await page.evaluate(() => (window.__calls.length = 0));
  requests.length = 0;
  restore = await slowFile("haru", `${HARU_STEM}.moc3`, 1000);
  try {
    const ended = await page.evaluate(async (slow) => {
      const before = window.loader.currentModel;
      const loading = window.loader.loadLive2DModel(slow, ["haru_greeter_t03", ".moc3"]);
      await new Promise((resolve) => setTimeout(resolve, 300));
      window.loader.disposeLive2D();
      await loading;
      return window.loader.currentModel === before;
    }, key("haru"));
    assert.ok(ended);
  } finally {
    await restore();
  }
  assert.ok(!requests.some((request) => request.path.endsWith(".pose3.json")), "the factory was not called");
  assert.deepEqual(await calls(), []);
  assert.deepEqual(await stageState(), { hasModel: true, onlyCurrentOnStage: false, stageSize: 0, canvasHidden: true });
  assert.deepEqual(await logs(), []);
  assert.deepEqual(errors, []);
});

test("replaced models give back their textures, also when the same model is loaded again", async () => {
  const textureCount = () => page.evaluate(() => window.loader.app.renderer.texture.managedTextures.length);
  await load("haru", [HARU_STEM, ".moc3"]);
  await drawnShare();
  const haruTextures = await textureCount();
  for (let round = 0; round < 4; round++) {
    await load("shizuku", ["shizuku", ".moc"]);
    await drawnShare();
    // Leaving a scene keeps its model for the next load, which reads the same cached files.
    await page.evaluate(() => window.loader.disposeLive2D());
    await load("shizuku", ["shizuku", ".moc"]);
    assert.ok(await drawnShare() > 0.1, `round ${round}: the reloaded model is drawn`);
    await load("haru", [HARU_STEM, ".moc3"]);
    assert.ok(await drawnShare() > 0.1, `round ${round}: haru is drawn`);
    assert.equal(await textureCount(), haruTextures, `round ${round}`);
  }

  // Two overlapping loads of one model share its textures: the first, arriving for an
  // ended scene while the second still waits, leaves them to the second.
  const restore = await slowFile("shizuku", "shizuku.pose.json", 1000, 2000);
  try {
    await page.evaluate(async (dirName) => {
      const first = window.loader.loadLive2DModel(dirName, ["shizuku", ".moc"]);
      await new Promise((resolve) => setTimeout(resolve, 300));
      window.loader.disposeLive2D();
      await Promise.all([first, window.loader.loadLive2DModel(dirName, ["shizuku", ".moc"])]);
    }, key("shizuku"));
  } finally {
    await restore();
  }
  assert.ok(await drawnShare() > 0.1, "the second load is drawn");
  assert.deepEqual(errors, []);
});

test("a failed load is logged with its file and reason and changes nothing", async () => {
  await load("haru", [HARU_STEM, ".moc3"]);
  await page.evaluate(() => {
    window.__shown = window.loader.currentModel;
    window.__calls.length = 0;
  });
  requests.length = 0;
  const cases = [
    { folder: "future", entry: [HARU_STEM, ".moc3"],
      message: `${key("future")}${HARU_STEM}.moc3 has moc3 format version 5; the newest this Cubism Core reads is 4` },
    { folder: "haru", entry: ["missing", ".moc3"], message: `${key("haru")}missing.model3.json: HTTP status 404` },
    { folder: "haru", entry: ["missing", ".moc"], message: `${key("haru")}missing.model.json: HTTP status 404` },
  ];
  for (const { folder, entry, message } of cases) {
    await page.evaluate(() => (window.__fake.logs.length = 0));
    await load(folder, entry);
    const logged = await logs();
    assert.equal(logged.length, 1, logged.join("\n"));
    assert.ok(logged[0].startsWith(`Failed to load Live2D model ${key(folder)}${entry.join("")}:`), logged[0]);
    assert.ok(logged[0].includes(message), logged[0]);
    assert.ok(await page.evaluate(() => window.loader.currentModel === window.__shown));
    assert.deepEqual(await calls(), []);
  }
  // The too-new moc never reached the display layer, which would have read the pose.
  assert.ok(!requests.some((request) => request.path.endsWith(".pose3.json")));
});
