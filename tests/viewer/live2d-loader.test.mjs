// Live2D scenes on the real page with the sample models of the installed packages, copied
// into temporary folders under the names a folder scan would give them. The fake file service
// finds a description beside its moc by name, and those of the widget package's layout from a
// table. What is drawn is read where the display layer renders (live2d-page.mjs) and from the
// surface's pixels.
import { test, before, after, beforeEach } from "../node-test.mjs";
import assert from "node:assert/strict";
import { cp, mkdtemp, readFile, rename, rm, writeFile, mkdir } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { findBesideMoc, sceneReady, startSession } from "./harness.mjs";
import { shownModel, watchLive2D } from "./live2d-page.mjs";
import { near, readSurface } from "./pixels.mjs";
import { HARU, HARU_STEM, SHIZUKU, editJson } from "./scene-tree.mjs";

let session, page, context, errors, root, spineFolder;
const requests = [];
// Moc path to description path, for the models the fake file service cannot find by name.
const described = new Map();
const WIDGET = ["assets/moc/shizuku", ".moc"];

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
      Idle: [{ File: "motion/haru_g_m07.motion3.json" }, { File: "motion/haru_g_m05.motion3.json" }],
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

  // A moc3 of format version 5 (Cubism 5), newer than the Core reads; and a texture missing.
  await cp(HARU, haru("future"), { recursive: true });
  await patchMoc(path.join(haru("future"), `${HARU_STEM}.moc3`), (bytes) => (bytes[4] = 6));
  await cp(HARU, haru("untextured"), { recursive: true });
  await rm(path.join(haru("untextured"), `${HARU_STEM}.2048/texture_01.png`));

  // The widget package as it ships, its description a folder above the moc, with its own
  // layout; and a copy whose layout would put the model far off the window.
  for (const [folder, layout] of [
    ["widget", undefined],
    ["layout", { center_x: 3, center_y: -2.5, width: 0.6 }],
  ]) {
    await cp(path.dirname(SHIZUKU), haru(folder), { recursive: true });
    if (layout) await editJson(path.join(haru(folder), "assets/shizuku.model.json"), (json) => (json.layout = layout));
    described.set(
      path.join(haru(folder), "assets/moc/shizuku.moc"),
      path.join(haru(folder), "assets/shizuku.model.json"),
    );
  }

  // Cubism 2: the moc beside its description, once as stem + ".json" and once under
  // the conventional stem + ".model.json" alone.
  for (const [folder, description] of [
    ["shizuku", "shizuku.json"],
    ["shizuku2", "shizuku.model.json"],
  ]) {
    await cp(SHIZUKU, haru(folder), { recursive: true });
    await rm(path.join(haru(folder), "shizuku.model.json"));
    await cp(path.join(SHIZUKU, "moc/shizuku.moc"), path.join(haru(folder), "shizuku.moc"));
    const json = JSON.parse(await readFile(path.join(SHIZUKU, "shizuku.model.json"), "utf8"));
    json.model = "shizuku.moc";
    if (folder === "shizuku2") delete json.layout;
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
  return writeFile(
    file,
    JSON.stringify({
      Type: "Live2D Expression",
      Parameters: [{ Id: parameter, Value: value, Blend: "Overwrite" }],
    }),
  );
}

const key = (folder) => `${root}/${folder}/`;

// A scene of another kind that names no file: showing it ends the Live2D scene.
const OTHER_KIND = ["elsewhere", ".skel", ".atlas"];

// Live GL objects of the Live2D surface by kind, installed before any page script.
function countLive2DObjects() {
  const live = (window.__live2dObjects = new Map());
  for (const Context of [WebGLRenderingContext, WebGL2RenderingContext]) {
    for (const kind of ["Texture", "Buffer", "Framebuffer", "Program"]) {
      const create = Context.prototype[`create${kind}`];
      const remove = Context.prototype[`delete${kind}`];
      Context.prototype[`create${kind}`] = function (...args) {
        const object = create.apply(this, args);
        if (this.canvas.id === "live2dCanvas") live.set(object, kind);
        return object;
      };
      Context.prototype[`delete${kind}`] = function (object) {
        live.delete(object);
        return remove.call(this, object);
      };
    }
  }
}

// Each motion the scene starts itself (the display layer's forced priority), as "group,index".
function watchForcedMotions() {
  window.__forcedMotions = [];
  window.__afterDisplayLayer(() => {
    const { MotionManager } = PIXI.live2d;
    const start = MotionManager.prototype.startMotion;
    MotionManager.prototype.startMotion = function (group, index, priority) {
      if (priority === 3) window.__forcedMotions.push(`${group},${index}`);
      return start.call(this, group, index, priority);
    };
  });
}

before(async () => {
  await makeFixtures();
  spineFolder = path.join(root, "spine");
  session = await startSession();
  // A dropped "path" is the JSON of its scenes as [folder, entry]; each folder is a directory.
  ({ page, context, errors } = await session.open({
    viewport: { width: 1280, height: 720 },
    findDescription: (args) => described.get(args.moc) ?? findBesideMoc(args),
    invoke: (command, args) =>
      Object.fromEntries(
        JSON.parse(args.path).map(([folder, entry]) => [folder === "spine" ? `${spineFolder}/` : key(folder), [entry]]),
      ),
  }));
  await page.addInitScript(countLive2DObjects);
  await page.reload();
  await page.waitForFunction(() => window.__fake.ready);
  await watchLive2D(page);
  await page.evaluate(watchForcedMotions);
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
  await page.setViewportSize({ width: 1280, height: 720 });
  await page.evaluate(() => {
    window.__fake.logs.length = 0;
    window.__forcedMotions.length = 0;
    window.__live2d.rendered.clear();
  });
  requests.length = 0;
  await setPortrait(false);
  await page.evaluate(() => import("/state.js").then(({ setPlayback }) => setPlayback({ paused: false })));
});

const portraitFit = () => page.evaluate(() => JSON.parse(localStorage.getItem("torvane_settings"))?.fit === "portrait");

// Key f until the fit is the one wanted: the portrait, or the whole model.
async function setPortrait(on) {
  if ((await portraitFit()) !== on) await page.keyboard.press("f");
}

// Opens the scenes as a new path, the first one on show; resolves to its description.
async function open(...scenes) {
  const answered = await page.evaluate(() => window.__fake.answered);
  await page.evaluate((dropped) => window.__fake.drop([dropped]), JSON.stringify(scenes));
  await page.waitForFunction((answered) => window.__fake.answered > answered, answered);
  await page.waitForFunction((stem) => document.getElementById("sceneSelector").value === stem, scenes[0][1][0]);
  return sceneReady(page);
}

// Shows the scene of another directory of the path opened last.
async function choose(folder) {
  await page.evaluate(
    (dir) => {
      const selector = document.getElementById("dirSelector");
      selector.value = dir;
      selector.dispatchEvent(new Event("change"));
    },
    folder === "spine" ? `${spineFolder}/` : key(folder),
  );
  return sceneReady(page);
}

const logs = () => page.evaluate(() => window.__fake.logs);
const liveTextures = () =>
  page.evaluate(() => [...window.__live2dObjects.values()].filter((kind) => kind === "Texture").length);

// Whether every picture of the model drawn last has its mipmaps on the GL context (the first
// frame goes without them; a ready scene has them).
const mipmapped = () =>
  page.evaluate(() => {
    const { gl, textures } = window.__live2d.last;
    return textures.every((texture) => {
      const uploads = Object.values(texture.source._gpuData).filter(Boolean);
      return (
        uploads.length > 0 &&
        uploads.every((upload) => {
          gl.bindTexture(gl.TEXTURE_2D, upload.texture);
          return gl.getTexParameter(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER) === gl.LINEAR_MIPMAP_LINEAR;
        })
      );
    });
  });

// The models the display layer has rendered since the last call, after two more frames.
function renderedSince() {
  return page.evaluate(async () => {
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const { rendered } = window.__live2d;
    const models = [...rendered].map((model) => ({
      name: model.internalModel?.settings.name,
      destroyed: model.destroyed,
    }));
    rendered.clear();
    return models;
  });
}

// Holds the requests of one file of a folder until the test releases them, one by one.
async function holdFile(folder, name) {
  const url = (u) => decodeURIComponent(u.pathname) === `/@fs${key(folder)}${name}`;
  const held = [];
  const waiting = [];
  const handler = async (route) => {
    const entry = { release: undefined };
    const released = new Promise((resolve) => (entry.release = resolve));
    held.push(entry);
    waiting.shift()?.();
    await released;
    await route.continue();
  };
  await page.route(url, handler);
  return {
    // Resolves once the n-th request (from 1) of the file has arrived.
    arrived: (count) => (held.length >= count ? Promise.resolve() : new Promise((resolve) => waiting.push(resolve))),
    release: (index) => held[index].release(),
    stop: () => page.unroute(url, handler),
  };
}

test("models load from the description the file service names, and every file arrives and is drawn", async () => {
  const cases = [
    { folder: "haru", entry: [HARU_STEM, ".moc3"], description: `${HARU_STEM}.model3.json` },
    { folder: "bytes", entry: [HARU_STEM, ".moc3.bytes"], description: `${HARU_STEM}.model3.json` },
    { folder: "variant", entry: [HARU_STEM, ".moc3"], description: `${HARU_STEM}.model3.json` },
    { folder: "shizuku", entry: ["shizuku", ".moc"], description: "shizuku.json" },
    { folder: "shizuku2", entry: ["shizuku", ".moc"], description: "shizuku.model.json" },
    { folder: "widget", entry: WIDGET, description: "assets/shizuku.model.json" },
  ];
  for (const { folder, entry, description } of cases) {
    requests.length = 0;
    const name = `${folder} ${entry.join("")}`;
    const shown = await open([folder, entry]);
    assert.equal(shown.kind, "live2d", JSON.stringify(shown));
    assert.deepEqual(await logs(), [], name);
    assert.equal(requests[0].path, key(folder) + description, name);
    assert.deepEqual(
      requests.filter((request) => request.status !== 200),
      [],
      name,
    );
    assert.ok(
      requests.every((request) => request.path.startsWith(key(folder))),
      name,
    );
    await renderedSince();
    assert.deepEqual(
      (await renderedSince()).map(({ destroyed }) => destroyed),
      [false],
      `${name}: one model drawn`,
    );
    assert.equal(await page.evaluate(() => document.getElementById("live2dCanvas").hidden), false, name);
    assert.ok((await readSurface(page, "live2dCanvas")).colouredShare > 0.03, `${name} is drawn`);
    assert.ok(await mipmapped(), `${name}: mipmaps`);
  }
  await page.screenshot({ path: path.join(tmpdir(), "live2d-loader-shizuku.png") });
  assert.deepEqual(errors, []);
});

// Read at the first frame of the first motion, the pose the model was fitted by: a scene opened
// while playback is paused holds it.
test("the whole model lies inside the window, or f frames its top across it, centred, whatever its layout", async () => {
  const haru = [HARU_STEM, ".moc3"];
  const cases = [
    { folder: "haru", entry: haru, viewport: { width: 1280, height: 720 } },
    { folder: "canvas", entry: haru, viewport: { width: 1280, height: 720 } },
    { folder: "canvas", entry: haru, viewport: { width: 400, height: 900 } },
    { folder: "widget", entry: WIDGET, viewport: { width: 1280, height: 720 } },
    { folder: "layout", entry: WIDGET, viewport: { width: 1280, height: 720 } },
    { folder: "layout", entry: WIDGET, viewport: { width: 400, height: 900 } },
    { folder: "shizuku2", entry: ["shizuku", ".moc"], viewport: { width: 400, height: 900 } },
  ];
  const within = (actual, expected, tolerance) => Math.abs(actual - expected) <= tolerance;
  const wholeBoxes = {};
  for (const { folder, entry, viewport } of cases) {
    await page.setViewportSize(viewport);
    await page.waitForFunction((width) => document.getElementById("live2dCanvas").width === width, viewport.width);
    await page.evaluate(() => import("/state.js").then(({ setPlayback }) => setPlayback({ paused: true })));
    await open([folder, entry]);
    for (const portrait of [false, true]) {
      await setPortrait(portrait);
      const name = `${folder} in ${viewport.width}x${viewport.height}${portrait ? ", portrait" : ""}`;
      const { box } = await readSurface(page, "live2dCanvas");
      const [width, height] = [box.right + 1 - box.left, box.bottom + 1 - box.top];
      const { width: surfaceWidth, height: surfaceHeight } = viewport;
      const placed = await shownModel(page);
      assert.equal(placed.rotation, 0, name);
      assert.equal(placed.scale[1], placed.scale[0], name);
      const shown = `${name}: ${JSON.stringify(box)}`;
      // Within 1% of the window, a pixel's edge at most.
      const [toleranceX, toleranceY] = [surfaceWidth / 100, surfaceHeight / 100];
      if (portrait) {
        // The whole model grown until its width fills the window's with the margin of 2.5% on
        // each side, its top 2.5% down and the rest below the edge; a model wider than the
        // window's shape stays whole.
        const whole = wholeBoxes[name.replace(", portrait", "")];
        const grown = Math.max(1, (surfaceWidth * 0.95) / (whole.box.right + 1 - whole.box.left));
        assert.ok(within(placed.scale[0] / whole.scale, grown, 0.01 * grown), `${shown}: ${placed.scale[0]}`);
        if (grown > 1.01) {
          // Its bottom at the window's edge, or above it where the grown model is not as tall.
          const grownHeight = grown * (whole.box.bottom + 1 - whole.box.top);
          const bottom = Math.min(surfaceHeight, surfaceHeight * 0.025 + grownHeight);
          assert.ok(within(box.top, surfaceHeight * 0.025, toleranceY), shown);
          assert.ok(within(box.bottom + 1, bottom, Math.max(1, toleranceY)), `${shown}: ${bottom}`);
        } else {
          assert.ok(near(Object.values(box), Object.values(whole.box)), shown);
        }
      } else {
        // Inside the window, centred, with a margin of 2.5% on each side of its tighter dimension.
        assert.ok(within((box.left + box.right + 1) / 2, surfaceWidth / 2, toleranceX), shown);
        assert.ok(within((box.top + box.bottom + 1) / 2, surfaceHeight / 2, toleranceY), shown);
        assert.ok(within(Math.max(width / surfaceWidth, height / surfaceHeight), 0.95, 0.01), shown);
        assert.ok(box.left > 0 && box.top > 0 && box.right < surfaceWidth - 1 && box.bottom < surfaceHeight - 1, shown);
        wholeBoxes[name] = { box, scale: placed.scale[0] };
      }
    }
  }
  // The layout neither moves nor stretches the model: drawn where it is without one.
  const [withLayout, without] = ["layout", "shizuku2"].map((folder) => wholeBoxes[`${folder} in 400x900`].box);
  assert.ok(near(Object.values(withLayout), Object.values(without)), JSON.stringify([withLayout, without]));
});

test("the selectors get the model's own motions and expressions, and the selected motion starts", async () => {
  const cases = [
    {
      folder: "variant",
      entry: [HARU_STEM, ".moc3"],
      // "(none)", then sorted by file name across the groups, a file two groups name labelled
      // with its group; each value names its group and place in it.
      motions: [
        ["", "(none)"],
        ["Idle,1", "Idle: haru_g_m05.motion3.json"],
        ["Wave, left,1", "Wave, left: haru_g_m05.motion3.json"],
        ["Idle,0", "haru_g_m07.motion3.json"],
        ["Wave, left,0", "haru_g_m10.motion3.json"],
      ],
      expressions: [
        ["", "Default"],
        ["0", "smile.exp3.json"],
        ["1", "wink.exp3.json"],
      ],
    },
    { folder: "haru", entry: [HARU_STEM, ".moc3"], expressions: [] },
    {
      folder: "widget",
      entry: WIDGET,
      expressions: [
        ["", "Default"],
        ["0", "f01.exp.json"],
        ["1", "f02.exp.json"],
        ["2", "f03.exp.json"],
        ["3", "f04.exp.json"],
      ],
    },
  ];
  const options = (id) =>
    page.$$eval(`#${id} option`, (options) => options.map((option) => [option.value, option.textContent]));
  for (const { folder, entry, motions, expressions } of cases) {
    await page.evaluate(() => (window.__forcedMotions.length = 0));
    const shown = await open([folder, entry]);
    const pairs = (options) => options.map(({ value, label }) => [value, label]);
    if (motions) assert.deepEqual(pairs(shown.animations), motions, folder);
    assert.deepEqual(pairs(shown.expressions), expressions, folder);
    assert.deepEqual(await options("animationSelector"), pairs(shown.animations), folder);
    assert.deepEqual(await options("expressionSelector"), expressions, folder);
    assert.equal(await page.isHidden("#expressionSelector"), expressions.length === 0, folder);
    // The motion started is the one the selector shows, the first after "(none)".
    const value = await page.inputValue("#animationSelector");
    assert.deepEqual(await page.evaluate(() => window.__forcedMotions), [value], folder);
    assert.equal(value, shown.animations[1].value, folder);
  }
});

// The display layer's own Cubism 2 blink never closes the eyes, and once they are closed
// would open them for a frame.
test("a Cubism 2 model with no motion playing blinks: its eyes close all the way and open again", async () => {
  await open(["widget", WIDGET]);
  await page.selectOption("#animationSelector", "");
  await page.evaluate(() => {
    const { internalModel } = window.__live2d.last;
    const eye = internalModel.coreModel.getParamIndex("PARAM_EYE_L_OPEN");
    window.__eyes = [];
    internalModel.on("beforeModelUpdate", () => window.__eyes.push(internalModel.coreModel.getParamFloat(eye)));
  });
  // The eyes' openness from the blink's start until two frames after they are open again
  // (a frame may take longer than the whole opening). A blink comes every 4 to 6 seconds.
  const blink = await page.waitForFunction(
    () => {
      const eyes = window.__eyes;
      const start = eyes.findIndex((value) => value < 1);
      const closed = eyes.indexOf(0, start);
      const opened = eyes.indexOf(1, closed);
      return start >= 0 && closed >= 0 && opened > 0 && eyes.length > opened + 2 && eyes.slice(start, opened + 3);
    },
    undefined,
    { timeout: 15000 },
  );
  const values = await blink.jsonValue();
  const closed = values.indexOf(0);
  const closing = values.slice(0, closed + 1).every((value, i) => i === 0 || value <= values[i - 1]);
  const opening = values.slice(closed).every((value, i, all) => i === 0 || value >= all[i - 1]);
  assert.ok(closing && opening, `closing, then opening: ${values}`);
});

test("a model that arrives after its scene was replaced or ended is never shown", async () => {
  // Replaced: haru, held inside the factory, arrives after shizuku is on show.
  let pose = await holdFile("haru", `${HARU_STEM}.pose3.json`);
  try {
    const opened = open(["haru", [HARU_STEM, ".moc3"]], ["shizuku", ["shizuku", ".moc"]]);
    await pose.arrived(1);
    // The scene of the test before has ended by now: what is drawn from here on is new.
    await page.evaluate(() => window.__live2d.rendered.clear());
    const shown = await choose("shizuku");
    assert.equal(shown.name, "shizuku");
    // The overtaken request settles once its load has seen the file.
    pose.release(0);
    assert.ok((await opened).error, "haru's request was overtaken");
  } finally {
    await pose.stop();
  }
  const rendered = await renderedSince();
  assert.deepEqual(
    rendered.map(({ destroyed }) => destroyed),
    [false],
    "only shizuku was drawn",
  );
  assert.ok((await readSurface(page, "live2dCanvas")).colouredShare > 0.03);

  // Ended while its moc was still being checked: the factory is never called and the
  // surface of the Live2D kind stays hidden.
  requests.length = 0;
  const moc = await holdFile("haru", `${HARU_STEM}.moc3`);
  try {
    const opened = open(["haru", [HARU_STEM, ".moc3"]], ["spine", OTHER_KIND]);
    await moc.arrived(1);
    assert.match((await choose("spine")).error, /^Spine scene not loaded/);
    moc.release(0);
    assert.ok((await opened).error, "haru's request was overtaken");
  } finally {
    await moc.stop();
  }
  await renderedSince();
  assert.deepEqual(await renderedSince(), []);
  assert.ok(!requests.some((request) => request.path.endsWith(".pose3.json")), "the factory was not called");
  assert.equal(await page.evaluate(() => document.getElementById("live2dCanvas").hidden), true);
  assert.deepEqual(
    (await logs()).filter((line) => line.startsWith("Live2D")),
    [],
  );
  assert.deepEqual(errors, []);
});

test("replaced models give back their textures, also when the same model is loaded again", async () => {
  const haru = ["haru", [HARU_STEM, ".moc3"]];
  const shizuku = ["shizuku", ["shizuku", ".moc"]];
  const other = ["spine", OTHER_KIND];
  await open(haru, shizuku, other);
  await renderedSince();
  const haruTextures = await liveTextures();
  for (let round = 0; round < 4; round++) {
    await choose("shizuku");
    await renderedSince();
    // A scene of the other kind in between ends the Live2D scene; the next load reads the same files.
    await choose("spine");
    await choose("shizuku");
    assert.ok(
      (await readSurface(page, "live2dCanvas")).colouredShare > 0.03,
      `round ${round}: the reloaded model is drawn`,
    );
    await choose("haru");
    assert.ok((await readSurface(page, "live2dCanvas")).colouredShare > 0.03, `round ${round}: haru is drawn`);
    assert.equal(await liveTextures(), haruTextures, `round ${round}`);
  }

  // Two overlapping loads of one model share its textures: the first, arriving for an
  // ended scene while the second still waits, leaves them to the second.
  const pose = await holdFile("shizuku", "shizuku.pose.json");
  try {
    await choose("spine");
    const first = choose("shizuku");
    await pose.arrived(1);
    await choose("spine");
    const second = choose("shizuku");
    await pose.arrived(2);
    pose.release(0);
    assert.ok((await first).error, "the first load was overtaken");
    pose.release(1);
    assert.equal((await second).name, "shizuku");
  } finally {
    await pose.stop();
  }
  assert.ok((await readSurface(page, "live2dCanvas")).colouredShare > 0.03, "the second load is drawn");
  assert.ok(await mipmapped(), "the second load made the mipmaps the first left");
  assert.deepEqual(errors, []);
});

// Nothing of the model before stays in the lists.
test("a failed load is logged with its moc, the paths tried and the reason, and empties the sidebar's lists", async () => {
  const animations = () => page.$$eval("#animationSelector option", (options) => options.map((option) => option.value));
  const cases = [
    {
      folder: "future",
      entry: [HARU_STEM, ".moc3"],
      message:
        `, described by ${key("future")}${HARU_STEM}.model3.json: ` +
        `${key("future")}${HARU_STEM}.moc3 has moc3 format version 6, written by Cubism Editor 5.3 or later; ` +
        "the newest format this build reads is 5 (Cubism Editor 5.0)",
    },
    {
      folder: "untextured",
      entry: [HARU_STEM, ".moc3"],
      message:
        `, described by ${key("untextured")}${HARU_STEM}.model3.json: ` +
        `${key("untextured")}${HARU_STEM}.2048/texture_01.png is missing beside ` +
        `${key("untextured")}${HARU_STEM}.model3.json`,
    },
    {
      folder: "haru",
      entry: ["missing", ".moc3"],
      message: `: no model description names it; tried ${key("haru")}missing.model3.json`,
    },
    {
      folder: "haru",
      entry: ["missing", ".moc"],
      message: `: no model description names it; tried ${key("haru")}missing.json, ${key("haru")}missing.model.json`,
    },
  ];
  for (const { folder, entry, message } of cases) {
    await open(["haru", [HARU_STEM, ".moc3"]]);
    assert.ok((await animations()).length > 0);
    await page.evaluate(() => (window.__fake.logs.length = 0));
    requests.length = 0;
    const { error } = await open([folder, entry]);
    assert.equal(error, `Live2D scene not loaded: ${key(folder)}${entry.join("")}${message}`);
    assert.deepEqual(await logs(), [error]);
    assert.deepEqual(await animations(), []);
    // The too-new moc never reached the display layer, which would have read the pose.
    if (folder === "future") assert.ok(!requests.some((request) => request.path.endsWith(".pose3.json")));
  }
});
