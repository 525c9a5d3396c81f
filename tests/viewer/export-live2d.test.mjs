// Snapshots and recordings of a Live2D scene: names, compositing over the background,
// the original size and the recording's length, with MediaRecorder and with our recorder.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { frames, sceneReady, startSession } from "./harness.mjs";
import { shownModel, watchLive2D } from "./live2d-page.mjs";
import { readPng, near } from "./pixels.mjs";
import {
  collectDownloads,
  makeLive2DHero,
  probeVideo,
  refuseWebmRecording,
  waitForDownloads,
} from "./export-fixtures.mjs";

let session, workDir, map, picture;
const SCREENSHOT_DIR = process.env.TORVANE_SCREENSHOTS;

before(async () => {
  workDir = await mkdtemp(path.join(tmpdir(), "torvane-export-"));
  map = await makeLive2DHero(path.join(workDir, "scenes"));
  session = await startSession();
});
after(async () => {
  await session?.close();
  if (workDir) await rm(workDir, { recursive: true, force: true });
});

async function withScene(body, { ownRecorder = false, viewport } = {}) {
  const viewer = await session.open({ invoke: () => map, viewport });
  const { page } = viewer;
  try {
    if (ownRecorder) await refuseWebmRecording(page);
    const downloadDir = await mkdtemp(path.join(workDir, "downloads-"));
    const downloads = collectDownloads(page, downloadDir);
    await watchLive2D(page);
    await page.evaluate(() => window.__fake.drop(["/scenes"]));
    await page.waitForFunction(() => document.getElementById("sceneSelector").options.length > 0);
    assert.equal((await sceneReady(page)).name, "hero");
    await frames(page, 3);
    await body(page, downloads);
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
const exportAtOriginalSize = (page) => inDialog(page, () => page.check("#originalSizeCheckbox"));
const sizeRequests = (page) =>
  page.evaluate(() =>
    window.__fake.calls.filter((call) => call.op === "setInnerSize").map(({ width, height }) => [width, height]),
  );
const progressHidden = (page) => page.evaluate(() => document.getElementById("progressBarContainer").hidden);

async function setBackground(page, { color, picture }) {
  if (color) {
    await page.evaluate((color) => {
      const picker = document.getElementById("bgColorPicker");
      picker.value = color;
      picker.dispatchEvent(new Event("input"));
    }, color);
  }
  if (picture) {
    await inDialog(page, async () => {
      await page.evaluate((picture) => window.__fake.dialogResults.push(picture), picture);
      await page.click("#openImageButton");
      await page.waitForFunction(() => document.body.classList.contains("bg-image"));
    });
  }
}

// Zoomed in, panned and turned, so that a restore has something to put back.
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
  await withScene(async (page, downloads) => {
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
        name: "picture: stretched over the whole image",
        background: { picture: "PICTURE" },
        check: (png) => {
          assert.equal(png.opaqueShare, 1);
          assert.ok(near(png.colors[0], [0, 255, 0, 255]), `left edge ${png.colors[0]}`);
          assert.ok(near(png.colors[1], [0, 255, 0, 255]), `x = 110: ${png.colors[1]}`);
          assert.ok(near(png.colors[2], [255, 0, 0, 255]), `right edge ${png.colors[2]}`);
        },
      },
    ];
    for (const { name, background, check } of cases) {
      await t.test(name, async () => {
        await setBackground(page, { ...background, picture: background.picture && picture });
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

test("an original-size snapshot sizes the window to the model and restores zoom, pan and rotation", async () => {
  await withScene(async (page, downloads) => {
    await moveView(page);
    const moved = await shownModel(page);
    assert.notEqual(moved.relativeScale, 1);
    await exportAtOriginalSize(page);
    await page.evaluate(() => (window.__fake.calls.length = 0));
    await press(page, "d");
    const [entry] = await waitForDownloads(page, downloads, 1);
    assert.equal(entry.name, "hero_original.png");
    const png = await readPng(page, await readFile(entry.file));
    assert.deepEqual([png.width, png.height], [328, 670]);
    assert.ok(png.opaqueShare > 0.05);
    await page.waitForFunction(() => window.__fake.calls.filter((call) => call.op === "setInnerSize").length === 2);
    assert.deepEqual(await sizeRequests(page), [
      [328, 670],
      [1200, 800],
    ]);
    assert.deepEqual(await shownModel(page), moved);
    const canvas = await page.evaluate(() => {
      const canvas = document.getElementById("live2dCanvas");
      return [canvas.width, canvas.height, canvas.hidden];
    });
    assert.deepEqual(canvas, [1200, 800, false]);
  });
});

test("a snapshot or recording asked for while an original-size snapshot runs is ignored, and the window goes back", async () => {
  await withScene(async (page, downloads) => {
    await exportAtOriginalSize(page);
    await page.evaluate(() => (window.__fake.calls.length = 0));
    // A held key repeats.
    for (const key of ["d", "d", "c", "d"]) await press(page, key);
    const files = await waitForDownloads(page, downloads, 1);
    await page.waitForFunction(() => window.__fake.calls.filter((call) => call.op === "setInnerSize").length === 2);
    assert.deepEqual(
      files.map((entry) => entry.name),
      ["hero_original.png"],
    );
    assert.deepEqual(await sizeRequests(page), [
      [328, 670],
      [1200, 800],
    ]);
    assert.deepEqual(await page.evaluate(() => [innerWidth, innerHeight]), [1200, 800]);
    assert.ok(await progressHidden(page), "no recording started");
  });
});

// Chromium's MediaRecorder drops frames when its software encoder falls behind, and
// frames still queued at the stop are lost, so it records a small window here and its
// length is checked loosely; our recorder is held to the motion's length.
const RECORDERS = [
  { name: "MediaRecorder", ownRecorder: false, viewport: { width: 320, height: 240 }, tolerance: 0.3 },
  { name: "our recorder", ownRecorder: true, viewport: { width: 1200, height: 800 }, tolerance: 0.1 },
];
for (const { name, ownRecorder, viewport, tolerance } of RECORDERS) {
  test(`a recording lasts the motion's loop (${name}); "c" meanwhile is ignored, "d" snaps`, async () => {
    await withScene(
      async (page, downloads) => {
        await page.evaluate(() => document.getElementById("bgColorPicker").dispatchEvent(new Event("input")));
        await press(page, "c");
        assert.equal(await progressHidden(page), false);
        if (SCREENSHOT_DIR)
          await page.screenshot({ path: path.join(SCREENSHOT_DIR, `export-recording-${ownRecorder}.png`) });
        await press(page, "c");
        await press(page, "d");
        await page.waitForFunction(() => document.getElementById("progressBarContainer").hidden, null, {
          timeout: 10000,
        });
        const files = await waitForDownloads(page, downloads, 2);
        assert.deepEqual(downloads.map((entry) => entry.name).sort(), ["hero.png", "hero_idle_01.webm"]);
        const video = probeVideo(files.find((entry) => entry.name.endsWith(".webm")).file);
        assert.equal(video.codec, "vp8");
        assert.deepEqual([video.width, video.height], [viewport.width, viewport.height]);
        // The stop test runs at display frames, so the video ends at the first frame past the
        // cycle: later than 0.6 s by up to a frame, which a loaded machine can stretch.
        assert.ok(video.lastFrame > 0.6 - tolerance && video.lastFrame < 1.2, `last frame at ${video.lastFrame} s`);
      },
      { ownRecorder, viewport },
    );
  });
}

// Our recorder: so short a MediaRecorder recording can come out with no frame on a loaded machine.
test("a motion not loaded yet records 0.1 s", async () => {
  await withScene(
    async (page, downloads) => {
      // The motion's file is held back, so it is still loading when the recording starts.
      let release;
      const held = new Promise((resolve) => (release = resolve));
      let requested;
      const asked = new Promise((resolve) => (requested = resolve));
      await page.route("**/long.motion3.json", async (route) => {
        requested();
        await held;
        await route.continue();
      });
      await page.selectOption("#animationSelector", { label: "long.motion3.json" });
      await asked;
      await press(page, "c");
      release();
      const [entry] = await waitForDownloads(page, downloads, 1);
      assert.equal(entry.name, "hero_long.webm");
      const { lastFrame } = probeVideo(entry.file);
      assert.ok(lastFrame < 0.5, `last frame at ${lastFrame} s`);
    },
    { ownRecorder: true },
  );
});

function noRecorderAtAll() {
  MediaRecorder.isTypeSupported = () => false;
  delete window.VideoEncoder;
}

test("failures end an export cleanly: logged, no file, busy cleared, the size put back", async (t) => {
  const cases = [
    {
      name: "no recorder on the platform",
      key: "c",
      init: noRecorderAtAll,
      log: (line) => line === "Video recording is not supported on this platform.",
      sizes: [
        [328, 670],
        [1200, 800],
      ],
    },
    {
      name: "a recording whose picture does not load (before any resize)",
      key: "c",
      picture: "/no/such/picture.png",
      log: (line) => line.startsWith("Recording failed:") && line.includes("Background image failed to load"),
      sizes: [],
    },
    {
      name: "a snapshot whose picture does not load",
      key: "d",
      picture: "/no/such/picture.png",
      log: (line) => line.includes("Background image failed to load"),
      sizes: [
        [328, 670],
        [1200, 800],
      ],
    },
  ];
  for (const { name, key, init, picture, log, sizes: expectedSizes } of cases) {
    await t.test(name, () =>
      withScene(async (page, downloads) => {
        if (init) await page.evaluate(init);
        if (picture) await setBackground(page, { picture });
        await exportAtOriginalSize(page);
        await page.evaluate(() => (window.__fake.calls.length = 0));
        await press(page, key);
        await page.waitForFunction(
          (sizes) =>
            window.__fake.logs.length > 0 &&
            document.getElementById("progressBarContainer").hidden &&
            window.__fake.calls.filter((call) => call.op === "setInnerSize").length === sizes,
          expectedSizes.length,
        );
        const logs = await page.evaluate(() => window.__fake.logs);
        assert.equal(logs.length, 1, logs.join("\n"));
        assert.ok(log(logs[0]), logs[0]);
        assert.deepEqual(downloads, []);
        assert.deepEqual(await sizeRequests(page), expectedSizes);
      }),
    );
  }
});
