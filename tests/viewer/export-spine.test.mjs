// A Spine scene's exports: its original size in the dialog, snapshots and clips at that size
// with the window left as it is, and clips frame-exact: frame i shows the animation at
// i / fps from its start, the window's size shows the view on screen and every other size
// the model fitted.
import { test, before, after } from "../node-test.mjs";
import assert from "node:assert/strict";
import { access, cp, mkdtemp, readFile, rename, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { sceneReady, startSession } from "./harness.mjs";
import { near, pngPixels, psnr, readPng, readSurface, surfaceFrame } from "./pixels.mjs";
import {
  SPINEBOY,
  collectDownloads,
  fakeExportService,
  makeSpineHero,
  steps,
  straightFrame,
  waitForDownloads,
} from "./export-fixtures.mjs";
import { chooseExport, exportAndWait, pickBackgroundColor } from "./export-page.mjs";

const fixturesPresent = await access(SPINEBOY).then(
  () => true,
  () => false,
);
const skip = fixturesPresent ? false : `Spine fixtures not found at ${SPINEBOY} (set TORVANE_FIXTURES)`;

// The hero of each runtime that clips are held to frame by frame.
let session, workDir;
const maps = {};
before(async () => {
  if (skip) return;
  workDir = await mkdtemp(path.join(tmpdir(), "torvane-export-spine-"));
  for (const version of ["4.2", "4.3"]) maps[version] = await makeSpineHero(path.join(workDir, version), version);
  session = await startSession();
});
after(async () => {
  await session?.close();
  if (workDir) await rm(workDir, { recursive: true, force: true });
});

// `version`: the hero's Spine version; `scenes` and `animation`: another map than the hero's,
// and the animation its scene opens with.
async function withScene(body, { version = "4.2", scenes = maps[version], animation = "aim" } = {}) {
  let service;
  const viewer = await session.open({
    invoke: (command, args) => (command.startsWith("export_") ? service.invoke(command, args) : scenes),
  });
  const { page } = viewer;
  try {
    service = await fakeExportService(page);
    const downloads = collectDownloads(page, await mkdtemp(path.join(workDir, "downloads-")));
    await page.evaluate(() => window.__fake.drop(["/scenes"]));
    await page.waitForFunction(() => document.getElementById("sceneSelector").options.length > 0);
    const shown = await sceneReady(page);
    assert.equal(shown.animation, animation, JSON.stringify(shown));
    await body(page, { downloads, service });
    assert.deepEqual(viewer.errors, []);
    assert.deepEqual(await page.evaluate(() => window.__fake.logs), []);
  } finally {
    await viewer.context.close();
  }
}

const press = (page, key) => page.keyboard.press(key);
const sizeRequests = (page) =>
  page.evaluate(() =>
    window.__fake.calls.filter((call) => call.op === "setInnerSize").map(({ width, height }) => [width, height]),
  );
// With the pointer at the left edge, where the sidebar shows.
async function chooseAnimation(page, name) {
  await page.mouse.move(100, 100);
  await page.selectOption("#animationSelector", name);
}
const surface = (page) => readSurface(page, "spineCanvas");
const surfacePixels = (page) => surfaceFrame(page, "spineCanvas");

// Zoomed in, panned and turned, so that a change of view would show. The first animation,
// "aim", holds one pose, so two pictures of one view are equal.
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
  await page.evaluate(() => (window.__fake.calls.length = 0));
  return surface(page);
}

test(
  "the dialog shows the size the skeleton draws in whole pixels, not the one it declares, which Set to Original Size asks",
  { skip },
  async () => {
    await withScene(async (page) => {
      await page.keyboard.press("e");
      assert.deepEqual(
        await page.evaluate(() => ["originalWidth", "originalHeight"].map((id) => document.getElementById(id).value)),
        ["590", "668"],
      );
      await press(page, "e");
      const moved = await moveView(page);
      await press(page, "e");
      await page.click("#setOriginalSizeButton");
      await page.waitForFunction(() => document.getElementById("spineCanvas").width === 590);
      assert.deepEqual(await sizeRequests(page), [[590, 668]]);
      // Fitted: the same picture as Reset State gives.
      const shown = await surface(page);
      await page.click("#resetStateButton");
      assert.equal(shown.digest, (await surface(page)).digest);
      assert.notEqual(shown.digest, moved.digest);
    });
  },
);

test(
  "an original-size snapshot is 590 × 668, what aim draws, and the window and its view stay as they are",
  { skip },
  async () => {
    await withScene(async (page, { downloads }) => {
      await chooseExport(page, { exportSize: "original" });
      const moved = await moveView(page);
      await page.keyboard.press("d");
      const [entry] = await waitForDownloads(page, downloads, 1);
      assert.equal(entry.name, "hero_original.png");
      const png = await readPng(page, await readFile(entry.file));
      assert.deepEqual([png.width, png.height], [590, 668]);
      assert.ok(png.opaqueShare > 0.02 && png.transparentShare > 0.1, `${png.opaqueShare} / ${png.transparentShare}`);
      assert.deepEqual(await sizeRequests(page), []);
      assert.equal((await surface(page)).digest, moved.digest);
    });
  },
);

for (const version of ["4.2", "4.3"]) {
  test(
    `${version}: a clip holds one cycle from the animation's start, every frame a step on, the last joining the first`,
    {
      skip,
    },
    async () => {
      await withScene(
        async (page, { service }) => {
          await chooseExport(page, { exportSize: "original" });
          const moved = await moveView(page);
          await chooseAnimation(page, "run.fast");
          const [clip] = await exportAndWait(page, service, 1);
          // At the size "run.fast" draws over its cycle, not the one "aim" draws.
          const { frames, ...settings } = clip;
          assert.deepEqual(settings, {
            id: 1,
            format: "webm",
            quality: "preview",
            width: 633,
            height: 693,
            fps: 30,
            alpha: true,
            sound: 0,
            name: "hero_run.fast",
            outcome: "finished",
            path: "/downloads/hero_run.fast.webm",
          });
          // 0.6667 s at 30 frames a second.
          assert.equal(frames.length, 20);
          assert.ok(frames.every((frame) => frame.length === 633 * 693 * 4));
          const { between, wrap } = steps(frames);
          assert.ok(Math.min(...between) > 0.1, `a frame repeats the one before: ${between}`);
          assert.ok(wrap > 0.1 && wrap < 1.5 * Math.max(...between), `last to first ${wrap}, steps ${between}`);
          assert.deepEqual(await sizeRequests(page), []);
          await chooseAnimation(page, "aim");
          assert.equal((await surface(page)).digest, moved.digest);
        },
        { version },
      );
    },
  );
}

test("frame i shows the animation at i / fps, whatever the rate", { skip }, async () => {
  await withScene(async (page, { service }) => {
    await chooseExport(page, { exportSize: "custom", exportWidth: "160", exportHeight: "120" });
    await chooseAnimation(page, "run.fast");
    await chooseExport(page, { exportFpsChoice: "30" });
    await exportAndWait(page, service, 1);
    await chooseExport(page, { exportFpsChoice: "other", exportFps: "15" });
    await exportAndWait(page, service, 2);
    const [at30, at15] = service.exports.map((clip) => clip.frames);
    assert.deepEqual([at30.length, at15.length], [20, 10]);
    at15.forEach((frame, i) =>
      assert.ok(frame.equals(at30[2 * i]), `frame ${i} at 15 fps is not frame ${2 * i} at 30`),
    );
  });
});

// The live view and the export drive one clock: the timeline's time and a clip's frame time
// pose the skeleton alike, and an export leaves a paused animation paused.
for (const version of ["4.2", "4.3"]) {
  test(`${version}: paused on the timeline at i / fps, the window shows frame i of the clip`, { skip }, async () => {
    await withScene(
      async (page, { service }) => {
        await pickBackgroundColor(page, "#3366cc");
        await chooseAnimation(page, "run.fast");
        await page.mouse.move(600, 400);
        await press(page, " ");
        await page.waitForFunction(() => document.getElementById("playbackBar").classList.contains("stopped"));
        const [clip] = await exportAndWait(page, service, 1);
        assert.equal(clip.frames.length, 20);
        for (const frame of [0, 7, 15]) {
          await page.locator("#timeline").fill(String(frame / 30));
          const shown = await surfacePixels(page);
          assert.ok(clip.frames[frame].equals(shown), `frame ${frame} is not the window at ${frame}/30 s`);
        }
        assert.ok(await page.evaluate(() => document.getElementById("playbackBar").classList.contains("stopped")));
      },
      { version },
    );
  });
}

// Physics depend on how a pose was come to: the timeline's seek settles them as the loop
// brings them round, and as an export's first frame does, and steps them as the window plays
// them, at 60 a second: an export at that rate shows its frames.
test("with physics, paused on the timeline at i / fps, the window shows frame i of the clip", { skip }, async () => {
  const folder = path.join(workDir, "pot");
  await cp(path.join(SPINEBOY, "../cloud-pot"), folder, { recursive: true });
  await withScene(
    async (page, { service, downloads }) => {
      await page.mouse.move(600, 400);
      await press(page, " ");
      await page.waitForFunction(() => document.getElementById("playbackBar").classList.contains("stopped"));
      await chooseExport(page, {
        exportSize: "custom",
        exportWidth: "300",
        exportHeight: "300",
        exportFpsChoice: "60",
      });
      const [clip] = await exportAndWait(page, service, 1);
      assert.equal(clip.frames.length, 280);
      for (const [number, frame] of [0, 80, 200].entries()) {
        await page.locator("#timeline").fill(String(frame / 60));
        await press(page, "d");
        const [entry] = (await waitForDownloads(page, downloads, number + 1)).slice(number);
        const shown = await pngPixels(page, await readFile(entry.file));
        const ratio = psnr(straightFrame(clip.frames[frame], 300, 300), shown);
        assert.ok(ratio >= 40, `frame ${frame} differs from the window at ${frame}/60 s: ${ratio.toFixed(1)} dB`);
      }
    },
    { scenes: { [`${folder}/`]: [["cloud-pot", ".json", ".atlas"]] }, animation: "playing-in-the-rain" },
  );
});

test("a pose without length is one frame", { skip }, async () => {
  await withScene(async (page, { service }) => {
    const [clip] = await exportAndWait(page, service, 1);
    assert.equal(clip.name, "hero_aim");
    assert.equal(clip.frames.length, 1);
  });
});

// Over the page's colour, as the window draws it.
test("the window's size shows the view on screen, any other size the model fitted", { skip }, async () => {
  await withScene(async (page, { service }) => {
    await pickBackgroundColor(page, "#3366cc");
    await moveView(page);
    const shown = await surfacePixels(page);
    await exportAndWait(page, service, 1);
    await chooseExport(page, { exportSize: "custom", exportWidth: "1200", exportHeight: "800" });
    await exportAndWait(page, service, 2);
    await chooseExport(page, { exportBackground: "transparent" });
    await exportAndWait(page, service, 3);
    await page.evaluate(() => document.getElementById("resetStateButton").click());
    const fitted = await surfacePixels(page);
    const [onScreen, atSize, transparent] = service.exports;
    assert.deepEqual([onScreen.width, onScreen.height, atSize.width, atSize.height], [1200, 800, 1200, 800]);
    assert.ok(onScreen.frames[0].equals(shown), "the window-size frame is not the window's picture");
    assert.ok(atSize.frames[0].equals(fitted), "the frame of 1200 × 800 is not the fitted picture");
    // Over nothing: laid over the colour (its pixels are premultiplied), it is what the window
    // shows, within what the 8-bit rounding of overlapping soft edges gives.
    assert.equal(transparent.alpha, true);
    const frame = transparent.frames[0];
    const colour = [0x33, 0x66, 0xcc];
    for (let i = 0; i < frame.length; i += 4) {
      const over = colour.map((value, c) => frame[i + c] + (value * (255 - frame[i + 3])) / 255);
      assert.ok(near(over, [...fitted.subarray(i, i + 3)]), `${over} at ${i / 4}`);
    }
  });
});

// A copy of the hero as "villain" in a directory of its own, which sorts after the hero's:
// a path of two scenes, the hero shown first.
async function withTwoScenes(body) {
  const villain = path.join(workDir, "sequel");
  await cp(path.join(workDir, "4.2"), villain, { recursive: true });
  await rename(path.join(villain, "hero.json"), path.join(villain, "villain.json"));
  await rename(path.join(villain, "hero.atlas"), path.join(villain, "villain.atlas"));
  const hero = maps["4.2"];
  maps["4.2"] = { ...hero, [`${villain}/`]: [["villain", ".json", ".atlas"]] };
  try {
    await withScene(body);
  } finally {
    maps["4.2"] = hero;
  }
}

test("a batch exports every animation of what it takes in, named after scene and animation", { skip }, async (t) => {
  const animations = JSON.parse(await readFile(path.join(SPINEBOY, "spineboy-pro.json"), "utf8")).animations;
  // In the skeleton's order, "run" renamed "run.fast" in its place (export-fixtures.mjs).
  const names = Object.keys(animations)
    .sort()
    .map((name) => (name === "run" ? "run.fast" : name));
  for (const { scope, scenes } of [
    { scope: "scene", scenes: ["hero"] },
    { scope: "path", scenes: ["hero", "villain"] },
  ]) {
    await t.test(scope, () =>
      withTwoScenes(async (page, { service }) => {
        await chooseAnimation(page, "run.fast");
        await chooseExport(page, { exportSize: "custom", exportWidth: "40", exportHeight: "30", exportScope: scope });
        const expected = scenes.flatMap((scene) => names.map((name) => `${scene}_${name}`));
        const clips = await exportAndWait(page, service, expected.length);
        assert.deepEqual(
          clips.map(({ name, outcome }) => [name, outcome]),
          expected.map((name) => [name, "finished"]),
        );
        assert.equal(clips.find(({ name }) => name === "hero_run.fast").frames.length, 20);
        // The scene and animation on show before are back.
        const shown = await sceneReady(page);
        assert.deepEqual([shown.name, await page.inputValue("#animationSelector")], ["hero", "run.fast"]);
      }),
    );
  }
});

test(
  "a number the export section cannot take is refused with a message; the one in effect stays",
  { skip },
  async (t) => {
    const cases = [
      {
        name: "a width over 8192",
        fields: { exportSize: "custom", exportWidth: "9000" },
        field: "exportWidth",
        kept: "1920",
        says: "An export width of “9000” is refused: 1 to 8192 pixels. It stays 1920.",
      },
      {
        name: "a height of 0",
        fields: { exportSize: "custom", exportHeight: "0" },
        field: "exportHeight",
        kept: "1080",
        says: "An export height of “0” is refused: 1 to 8192 pixels. It stays 1080.",
      },
      {
        name: "a frame rate over 120",
        fields: { exportFpsChoice: "other", exportFps: "121" },
        field: "exportFps",
        kept: "30",
        says: "A frame rate of “121” is refused: 1 to 120 frames a second. It stays 30.",
      },
    ];
    const failures = (page) => page.locator("#failures .text").allTextContents();
    for (const { name, fields, field, kept, says } of cases) {
      await t.test(name, () =>
        withScene(async (page) => {
          await chooseExport(page, fields);
          assert.equal(await page.inputValue(`#${field}`), kept);
          assert.deepEqual(await failures(page), [says]);
          assert.equal((await page.evaluate(() => window.__fake.logs.splice(0))).length, 1);
          // A value it can take answers the refusal.
          await chooseExport(page, { [field]: "24" });
          assert.equal(await page.inputValue(`#${field}`), "24");
          assert.deepEqual(await failures(page), []);
        }),
      );
    }
  },
);

test("Cancel ends the batch: the clip in progress is cancelled, nothing more starts", { skip }, async () => {
  await withScene(async (page, { service }) => {
    await chooseAnimation(page, "run.fast");
    await chooseExport(page, { exportSize: "custom", exportWidth: "40", exportHeight: "30", exportScope: "scene" });
    const release = service.hold();
    // "aim" is one frame: Cancel comes as it waits for its answer, before the clip is finished.
    const caught = service.nextFrame();
    await press(page, "c");
    await caught;
    await page.click("#cancelExportButton");
    release();
    await page.waitForFunction(() => document.getElementById("progressBarContainer").hidden);
    assert.deepEqual(
      service.exports.map(({ name, outcome }) => [name, outcome]),
      [["hero_aim", "cancelled"]],
    );
    assert.equal(await page.inputValue("#animationSelector"), "run.fast");
  });
});
