// Snapshots and clips of a Live2D scene: names, compositing over the background, the
// original size with the window left as it is, the clip's length (that of the motion, once
// loaded), and failures that end an export cleanly.
import { test, before, after } from "../node-test.mjs";
import assert from "node:assert/strict";
import { access, cp, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { findBesideMoc, fixturesRoot, frames, sceneReady, startSession } from "./harness.mjs";
import { shownModel, watchLive2D } from "./live2d-page.mjs";
import { near, pngPixels, psnr, readPng, surfaceFrame, surfacePixels } from "./pixels.mjs";
import {
  collectDownloads,
  fakeExportService,
  framePixel,
  makeLive2DHero,
  steps,
  waitForDownloads,
} from "./export-fixtures.mjs";
import { chooseExport, pickBackgroundColor, waitForExports } from "./export-page.mjs";
import { editJson, placeShizuku } from "./scene-tree.mjs";

let session, workDir, map, picture;
const SCREENSHOT_DIR = process.env.TORVANE_SCREENSHOTS;
// The Cubism 3 sample whose drawables are all marked for culling but one.
const WANKO = path.join(fixturesRoot, "live2d/Wanko");
const wankoMissing = await access(WANKO).then(
  () => false,
  () => `the Live2D samples are absent (${WANKO}); set TORVANE_FIXTURES`,
);

before(async () => {
  workDir = await mkdtemp(path.join(tmpdir(), "torvane-export-"));
  map = await makeLive2DHero(path.join(workDir, "scenes"));
  session = await startSession();
});
after(async () => {
  await session?.close();
  if (workDir) await rm(workDir, { recursive: true, force: true });
});

// `motions`: the hero's description's motions in place of its own.
async function withScene(body, { viewport, motions } = {}) {
  let service;
  let scenes = map;
  if (motions) {
    const folder = await mkdtemp(path.join(workDir, "hero-"));
    await cp(path.join(workDir, "scenes"), folder, { recursive: true });
    await editJson(path.join(folder, "hero.model3.json"), (json) => {
      if (Object.keys(motions).length > 0) json.FileReferences.Motions = motions;
      else delete json.FileReferences.Motions;
    });
    scenes = { [`${folder}/`]: [["hero", ".moc3"]] };
  }
  const viewer = await session.open({
    invoke: (command, args) => (command.startsWith("export_") ? service.invoke(command, args) : scenes),
    viewport,
  });
  const { page } = viewer;
  try {
    service = await fakeExportService(page);
    const downloadDir = await mkdtemp(path.join(workDir, "downloads-"));
    const downloads = collectDownloads(page, downloadDir);
    await watchLive2D(page);
    await page.evaluate(() => window.__fake.drop(["/scenes"]));
    await page.waitForFunction(() => document.getElementById("sceneSelector").options.length > 0);
    assert.equal((await sceneReady(page)).name, "hero");
    await frames(page, 3);
    await body(page, { downloads, service });
    assert.deepEqual(viewer.errors, []);
  } finally {
    await viewer.context.close();
  }
}

const press = (page, key) => page.keyboard.press(key);
// Does `action` with the settings dialog open, then closes it.
async function inDialog(page, action) {
  await press(page, "e");
  await action();
  await press(page, "Escape");
}
const sizeRequests = (page) =>
  page.evaluate(() =>
    window.__fake.calls.filter((call) => call.op === "setInnerSize").map(({ width, height }) => [width, height]),
  );
const logs = (page) => page.evaluate(() => window.__fake.logs);

async function setBackground(page, { color, picture }) {
  if (color) await pickBackgroundColor(page, color);
  if (picture) {
    await inDialog(page, async () => {
      await page.evaluate((picture) => window.__fake.dialogResults.push(picture), picture);
      await page.click("#openImageButton");
      await page.waitForFunction(() => document.body.classList.contains("bg-image"));
    });
  }
}

// Zoomed in, panned and turned, so that a change of view would show.
async function moveView(page) {
  await page.mouse.move(600, 400);
  for (let i = 0; i < 3; i++) await page.mouse.wheel(0, -100);
  await page.mouse.down();
  await page.mouse.move(630, 380);
  await page.mouse.up();
  await page.mouse.move(1100, 300);
  await page.mouse.down();
  await page.mouse.move(1100, 550);
  await page.mouse.up();
}

// The window's pixel at the middle of its left edge, once the surface shows more there than
// the checkerboard (a picture decodes before it is drawn).
async function shownEdge(page) {
  const shown = await page.waitForFunction(() => {
    const surface = document.getElementById("live2dCanvas");
    const context = new OffscreenCanvas(surface.width, surface.height).getContext("2d");
    context.drawImage(surface, 0, 0);
    const pixel = [...context.getImageData(2, 400, 1, 1).data];
    return pixel.slice(0, 3).some((value) => value !== 255 && value !== 204) && pixel;
  });
  return shown.jsonValue();
}

// A 100 × 50 picture, red with a green band 10 pixels wide at its left edge: on a
// 1200 × 800 window "cover" crops the band away; stretched, it spans 120 pixels.
async function makePicture(page) {
  const file = path.join(workDir, "band.png");
  const base64 = await page.evaluate(async () => {
    const canvas = new OffscreenCanvas(100, 50);
    const context = canvas.getContext("2d");
    context.fillStyle = "#ff0000";
    context.fillRect(0, 0, 100, 50);
    context.fillStyle = "#00ff00";
    context.fillRect(0, 0, 10, 50);
    const bytes = new Uint8Array(await (await canvas.convertToBlob({ type: "image/png" })).arrayBuffer());
    return btoa(String.fromCharCode(...bytes));
  });
  await writeFile(file, Buffer.from(base64, "base64"));
  return file;
}

test("snapshots are named after the scene and composited over the chosen background", async (t) => {
  await withScene(async (page, { downloads }) => {
    picture ??= await makePicture(page);
    const cases = [
      {
        name: "checkerboard: transparent around the model",
        background: {},
        check: (png) => {
          assert.ok(png.transparentShare > 0.05, `transparent share ${png.transparentShare}`);
          assert.ok(png.opaqueShare > 0.05, `opaque share ${png.opaqueShare}`);
          assert.equal(png.colors[0][3], 0);
        },
      },
      {
        name: "colour: opaque and filled",
        background: { color: "#3366cc" },
        check: (png) => {
          assert.equal(png.opaqueShare, 1);
          assert.ok(near(png.colors[0], [0x33, 0x66, 0xcc, 255]), String(png.colors[0]));
        },
      },
      {
        name: "picture: stretched over the whole image, where the window shows it covering",
        background: { picture: "PICTURE" },
        check: (png) => {
          assert.equal(png.opaqueShare, 1);
          assert.ok(near(png.colors[0], [0, 255, 0, 255]), `left edge ${png.colors[0]}`);
          assert.ok(near(png.colors[1], [0, 255, 0, 255]), `x = 110: ${png.colors[1]}`);
          assert.ok(near(png.colors[2], [255, 0, 0, 255]), `right edge ${png.colors[2]}`);
        },
        // Covering, centred: the band is cropped away.
        onScreen: (edge) => assert.ok(near(edge, [255, 0, 0, 255]), `the window's left edge ${edge}`),
      },
    ];
    for (const { name, background, check, onScreen } of cases) {
      await t.test(name, async () => {
        await setBackground(page, { ...background, picture: background.picture && picture });
        if (onScreen) onScreen(await shownEdge(page));
        const before = downloads.length;
        await press(page, "d");
        const [entry] = (await waitForDownloads(page, downloads, before + 1)).slice(before);
        assert.equal(entry.name, "hero.png");
        const png = await readPng(page, await readFile(entry.file), [
          [2, 2],
          [110, 2],
          [1197, 2],
        ]);
        assert.deepEqual([png.width, png.height], [1200, 800]);
        check(png);
        await inDialog(page, () => page.click("#removeImageButton"));
      });
    }
  });
});

test("an original-size snapshot is 289 × 661, the window and the model's placement left as they are", async () => {
  await withScene(async (page, { downloads }) => {
    await moveView(page);
    const moved = await shownModel(page);
    assert.notEqual(moved.relativeScale, 1);
    await chooseExport(page, { exportSize: "original" });
    await press(page, "d");
    const [entry] = await waitForDownloads(page, downloads, 1);
    assert.equal(entry.name, "hero_original.png");
    const png = await readPng(page, await readFile(entry.file));
    assert.deepEqual([png.width, png.height], [289, 661]);
    assert.ok(png.opaqueShare > 0.05);
    assert.deepEqual(await sizeRequests(page), []);
    assert.deepEqual(await shownModel(page), moved);
  });
});

test('a clip lasts the motion and is upright; "c" meanwhile is ignored, "d" snaps', async () => {
  await withScene(async (page, { service, downloads }) => {
    await chooseExport(page, { exportSize: "original", exportBackground: "color", exportColor: "#3366cc" });
    const release = service.hold();
    await press(page, "c");
    await page.waitForFunction(() => !document.getElementById("progressBarContainer").hidden);
    if (SCREENSHOT_DIR) await page.screenshot({ path: path.join(SCREENSHOT_DIR, "export-progress.png") });
    await press(page, "c");
    await press(page, "d");
    release();
    await waitForExports(page, service, 1);
    assert.equal(service.exports.length, 1);
    const [{ frames: sent, ...settings }] = service.exports;
    assert.deepEqual(settings, {
      id: 1,
      format: "webm",
      quality: "preview",
      width: 289,
      height: 661,
      fps: 30,
      alpha: false,
      sound: 0,
      name: "hero_idle_01",
      outcome: "finished",
      path: "/downloads/hero_idle_01.webm",
    });
    // 0.6 s at 30 frames a second (a cut of a longer motion, so its end does not join its start).
    assert.equal(sent.length, 18);
    const { between } = steps(sent);
    assert.ok(Math.min(...between) > 0, `a frame repeats the one before: ${between}`);
    // The top left corner is background, the middle the model, in the picture as seen.
    assert.deepEqual(framePixel(sent[0], 289, 661, 2, 2), [0x33, 0x66, 0xcc, 255]);
    assert.notDeepEqual(framePixel(sent[0], 289, 661, 144, 330), [0x33, 0x66, 0xcc, 255]);
    await waitForDownloads(page, downloads, 1);
    assert.equal(downloads[0].name, "hero_original.png");
  });
});

test("a motion still loading when the clip starts is exported at its whole length", async () => {
  await withScene(async (page, { service }) => {
    // The motion's file is held back, so it is still loading when the export starts.
    let release;
    const held = new Promise((resolve) => (release = resolve));
    let requested;
    const asked = new Promise((resolve) => (requested = resolve));
    await page.route("**/long.motion3.json", async (route) => {
      requested();
      await held;
      await route.continue();
    });
    await chooseExport(page, { exportSize: "custom", exportWidth: "80", exportHeight: "150" });
    await page.selectOption("#animationSelector", { label: "long.motion3.json" });
    await asked;
    await press(page, "c");
    release();
    await waitForExports(page, service, 1);
    const [clip] = service.exports;
    assert.equal(clip.name, "hero_long");
    // 2.03 s at 30 frames a second.
    assert.equal(clip.frames.length, 61);
  });
});

test("failures end an export cleanly: logged, nothing left open, busy cleared", async (t) => {
  const cases = [
    {
      name: "a clip whose background picture does not load: nothing is started",
      key: "c",
      picture: "/no/such/picture.png",
      log: "Export failed: Error: hero_idle_01: the background picture could not be loaded",
      exports: [],
    },
    {
      name: "a snapshot whose background picture does not load",
      key: "d",
      picture: "/no/such/picture.png",
      log: "Snapshot failed: Error: the background picture could not be loaded",
      exports: [],
    },
    {
      name: "a clip the service refuses",
      key: "c",
      refuse: "GIF holds at most 50 frames per second",
      log: "Export failed: Error: hero_idle_01: GIF holds at most 50 frames per second",
      exports: [],
    },
    {
      name: "a size this WebGL cannot draw",
      key: "c",
      choices: { exportSize: "custom", exportWidth: "6000", exportHeight: "600" },
      log: "Export failed: Error: hero_idle_01: 6000 × 600 pixels is more than this system's WebGL draws (4096 × 4096)",
      exports: [],
    },
  ];
  for (const { name, key, picture, refuse, choices, log, exports } of cases) {
    await t.test(name, () =>
      withScene(async (page, { service }) => {
        if (picture) await setBackground(page, { picture });
        if (choices) {
          await chooseExport(page, choices);
          // A WebGL whose textures stop at 4096 pixels a side.
          await page.evaluate(() => {
            for (const { prototype } of [WebGLRenderingContext, WebGL2RenderingContext]) {
              const getParameter = prototype.getParameter;
              prototype.getParameter = function (name) {
                return name === this.MAX_TEXTURE_SIZE ? 4096 : getParameter.call(this, name);
              };
            }
          });
        }
        service.refuse = refuse;
        await press(page, key);
        // A picture that does not load is on the log as the page's background too.
        await page.waitForFunction(
          () =>
            window.__fake.logs.some((line) => !line.startsWith("The background ")) &&
            document.getElementById("progressBarContainer").hidden,
        );
        const lines = (await logs(page)).filter((line) => !line.startsWith("The background "));
        assert.equal(lines.length, 1, lines.join("\n"));
        assert.ok(lines[0].startsWith(log), lines[0]);
        assert.deepEqual(
          service.exports.map((entry) => entry.outcome),
          exports,
        );
        assert.equal(await page.evaluate(() => document.getElementById("progressBarContainer").hidden), true);
      }),
    );
  }
});

test("a snapshot of the paused window is the picture the window shows", async (t) => {
  const models = [
    { name: "Cubism 2", place: placeShizuku, ext: ".moc" },
    {
      name: "Cubism 3, its drawables culled",
      place: async (folder) => (await cp(WANKO, folder, { recursive: true }), "Wanko"),
      ext: ".moc3",
      skip: wankoMissing,
    },
  ];
  for (const { name, place, ext, skip } of models) {
    await t.test(name, { skip }, async () => {
      const folder = await mkdtemp(path.join(workDir, "model-"));
      const stem = await place(folder);
      const viewer = await session.open({
        invoke: () => ({ [`${folder}/`]: [[stem, ext]] }),
        findDescription: findBesideMoc,
      });
      const { page } = viewer;
      try {
        const downloads = collectDownloads(page, await mkdtemp(path.join(workDir, "downloads-")));
        await page.evaluate((folder) => window.__fake.drop([folder]), folder);
        assert.equal((await sceneReady(page)).name, stem);
        await page.mouse.move(600, 400);
        await press(page, " ");
        await page.waitForFunction(() => document.getElementById("playbackBar").classList.contains("stopped"));
        await setBackground(page, { color: "#3366cc" });
        await press(page, "d");
        const [entry] = await waitForDownloads(page, downloads, 1);
        const shown = await surfacePixels(page, "live2dCanvas");
        const saved = await pngPixels(page, await readFile(entry.file));
        const blue = [0x33, 0x66, 0xcc];
        const drawn = Array.from({ length: shown.length / 4 }, (_, i) => i * 4).filter(
          (at) => !blue.every((value, c) => Math.abs(shown[at + c] - value) <= 2),
        ).length;
        assert.ok(drawn > shown.length / 4 / 20, `the window shows ${drawn} pixels of the model`);
        const ratio = psnr(saved, shown);
        assert.ok(ratio >= 40, `the snapshot differs from the window: ${ratio.toFixed(1)} dB`);
        assert.deepEqual(viewer.errors, []);
      } finally {
        await viewer.context.close();
      }
    });
  }
});

// The live view and the export drive one clock: the timeline's time and a clip's frame time
// pose the model alike, its physics, breath and blinks too.
test("paused on the timeline at i / fps, the window shows frame i of the clip", async () => {
  await withScene(async (page, { service }) => {
    await setBackground(page, { color: "#3366cc" });
    await page.mouse.move(600, 400);
    await press(page, " ");
    await page.waitForFunction(() => document.getElementById("playbackBar").classList.contains("stopped"));
    await press(page, "c");
    await waitForExports(page, service, 1);
    const [clip] = service.exports;
    assert.equal(clip.frames.length, 18);
    for (const frame of [0, 7, 15]) {
      await page.locator("#timeline").fill(String(frame / 30));
      const ratio = psnr(clip.frames[frame], await surfaceFrame(page, "live2dCanvas"));
      assert.ok(ratio >= 40, `frame ${frame} differs from the window at ${frame}/30 s: ${ratio.toFixed(1)} dB`);
    }
  });
});

test("a model without motions exports its idle pose: three seconds that breathe and loop", async () => {
  await withScene(
    async (page, { service }) => {
      const { animations } = await sceneReady(page);
      assert.deepEqual(
        animations.map(({ label }) => label),
        ["idle"],
      );
      await chooseExport(page, { exportSize: "custom", exportWidth: "164", exportHeight: "335" });
      await press(page, "c");
      await waitForExports(page, service, 1);
      const [clip] = service.exports;
      assert.deepEqual([clip.name, clip.outcome, clip.frames.length], ["hero_idle", "finished", 90]);
      const { between, wrap } = steps(clip.frames);
      const normal = between.toSorted((a, b) => a - b)[between.length >> 1];
      assert.ok(normal > 0, "the idle pose stands still");
      assert.ok(wrap <= 1.5 * normal, `the last frame to the first: ${wrap}, a frame step ${normal}`);
    },
    { motions: {} },
  );
});

test("a motion whose file is missing fails its export, naming the file", async () => {
  await withScene(
    async (page, { service }) => {
      await press(page, "c");
      await page.waitForFunction(() => window.__fake.logs.some((line) => line.startsWith("Export failed:")));
      const failure = (await logs(page)).find((line) => line.startsWith("Export failed:"));
      assert.match(failure, /hero_gone: the motion file .*\/motion\/gone\.motion3\.json could not be loaded/);
      assert.deepEqual(service.exports, []);
      await page.waitForFunction(() => document.getElementById("progressBarContainer").hidden);
    },
    { motions: { Idle: [{ File: "motion/gone.motion3.json" }] } },
  );
});
