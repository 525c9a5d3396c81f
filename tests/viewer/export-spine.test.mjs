// A Spine scene's original size in the dialog and in exports, and its recordings: one
// cycle of the main skeleton's animation from its start.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { access, mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { sceneReady, startSession } from "./harness.mjs";
import { readPng, readSurface } from "./pixels.mjs";
import {
  SPINEBOY,
  collectDownloads,
  makeSpineHero,
  probeVideo,
  refuseWebmRecording,
  waitForDownloads,
} from "./export-fixtures.mjs";

const fixturesPresent = await access(SPINEBOY).then(
  () => true,
  () => false,
);
const skip = fixturesPresent ? false : `Spine fixtures not found at ${SPINEBOY} (set TORVANE_FIXTURES)`;

let session, workDir, map;
before(async () => {
  if (skip) return;
  workDir = await mkdtemp(path.join(tmpdir(), "torvane-export-spine-"));
  map = await makeSpineHero(path.join(workDir, "scenes"));
  session = await startSession();
});
after(async () => {
  await session?.close();
  if (workDir) await rm(workDir, { recursive: true, force: true });
});

async function withScene(body, { ownRecorder = false } = {}) {
  const viewer = await session.open({ invoke: () => map });
  const { page } = viewer;
  try {
    if (ownRecorder) await refuseWebmRecording(page);
    const downloads = collectDownloads(page, await mkdtemp(path.join(workDir, "downloads-")));
    await page.evaluate(() => window.__fake.drop(["/scenes"]));
    await page.waitForFunction(() => document.getElementById("sceneSelector").options.length > 0);
    const shown = await sceneReady(page);
    assert.equal(shown.animation, "aim", JSON.stringify(shown));
    await body(page, downloads);
    assert.deepEqual(viewer.errors, []);
    assert.deepEqual(await page.evaluate(() => window.__fake.logs), []);
  } finally {
    await viewer.context.close();
  }
}

const press = (page, key) => page.keyboard.press(key);
async function inDialog(page, action) {
  await press(page, "e");
  await action();
  await press(page, "Escape");
}
const sizeRequests = (page) =>
  page.evaluate(() =>
    window.__fake.calls.filter((call) => call.op === "setInnerSize").map(({ width, height }) => [width, height]),
  );
// The window's size and the view as they were: the same picture on a surface of the same size.
function assertPutBack(shown, before) {
  assert.deepEqual([shown.width, shown.height], [1200, 800]);
  assert.equal(shown.digest, before.digest);
}
// With the pointer at the left edge, where the sidebar shows.
async function chooseAnimation(page, name) {
  await page.mouse.move(100, 100);
  await page.selectOption("#animationSelector", name);
}
const surface = (page) => readSurface(page, "spineCanvas");

// Zoomed in, panned and turned, so that a restore has something to put back. The first
// animation, "aim", holds one pose, so two pictures of one view are equal.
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

test("the dialog shows the skeleton's size in whole pixels, which Set to Original Size asks", { skip }, async () => {
  await withScene(async (page) => {
    await page.keyboard.press("e");
    assert.deepEqual(
      await page.evaluate(() => ["originalWidth", "originalHeight"].map((id) => document.getElementById(id).value)),
      ["412", "301"],
    );
    await press(page, "e");
    const moved = await moveView(page);
    await press(page, "e");
    await page.click("#setOriginalSizeButton");
    await page.waitForFunction(() => document.getElementById("spineCanvas").width === 412);
    assert.deepEqual(await sizeRequests(page), [[412, 301]]);
    // Fitted: the same picture as Reset State gives.
    const shown = await surface(page);
    await page.click("#resetStateButton");
    assert.equal(shown.digest, (await surface(page)).digest);
    assert.notEqual(shown.digest, moved.digest);
  });
});

test("an original-size snapshot asks 412 × 301 and puts back the size and the view", { skip }, async () => {
  await withScene(async (page, downloads) => {
    await inDialog(page, () => page.check("#originalSizeCheckbox"));
    const moved = await moveView(page);
    await page.keyboard.press("d");
    const [entry] = await waitForDownloads(page, downloads, 1);
    assert.equal(entry.name, "hero_original.png");
    const png = await readPng(page, await readFile(entry.file));
    assert.deepEqual([png.width, png.height], [412, 301]);
    assert.ok(png.opaqueShare > 0.02 && png.transparentShare > 0.1, `${png.opaqueShare} / ${png.transparentShare}`);
    await page.waitForFunction(() => window.__fake.calls.filter((call) => call.op === "setInnerSize").length === 2);
    assert.deepEqual(await sizeRequests(page), [
      [412, 301],
      [1200, 800],
    ]);
    assertPutBack(await surface(page), moved);
  });
});

for (const ownRecorder of [false, true]) {
  test(
    `an original-size recording records at 412 × 301 and puts everything back (${ownRecorder ? "our recorder" : "MediaRecorder"})`,
    { skip },
    async () => {
      await withScene(
        async (page, downloads) => {
          await inDialog(page, () => page.check("#originalSizeCheckbox"));
          const moved = await moveView(page);
          await chooseAnimation(page, "run.fast");
          await page.keyboard.press("c");
          const [entry] = await waitForDownloads(page, downloads, 1);
          assert.equal(entry.name, "hero_run.webm");
          const video = probeVideo(entry.file);
          assert.deepEqual([video.codec, video.width, video.height], ["vp8", 412, 301]);
          // Stamped by track time, our recorder's file lasts the cycle (0.6667 s) whatever the frame rate.
          if (ownRecorder) assert.ok(Math.abs(video.lastFrame - 2 / 3) < 0.05, `last frame at ${video.lastFrame} s`);
          await page.waitForFunction(() => document.getElementById("progressBarContainer").hidden);
          assert.deepEqual(await sizeRequests(page), [
            [412, 301],
            [1200, 800],
          ]);
          await chooseAnimation(page, "aim");
          assertPutBack(await surface(page), moved);
        },
        { ownRecorder },
      );
    },
  );
}

test("a Spine animation of length 0 stops at the first frame step", { skip }, async () => {
  await withScene(async (page) => {
    await chooseAnimation(page, "aim");
    const frames = await page.evaluate(async () => {
      // Display frames between the recorder's start notification (it records from then on) and its stop.
      let frames = 0;
      let counting = true;
      const count = () => {
        frames++;
        if (counting) requestAnimationFrame(count);
      };
      const start = MediaRecorder.prototype.start;
      const stopped = new Promise((resolve) => {
        const stop = MediaRecorder.prototype.stop;
        MediaRecorder.prototype.stop = function () {
          counting = false;
          resolve();
          return stop.call(this);
        };
      });
      MediaRecorder.prototype.start = function (...args) {
        this.addEventListener("start", () => requestAnimationFrame(count), { once: true });
        return start.apply(this, args);
      };
      document.dispatchEvent(new KeyboardEvent("keydown", { key: "c", bubbles: true }));
      await stopped;
      return frames;
    });
    assert.ok(frames <= 1, `stopped after ${frames} display frames`);
    await page.waitForFunction(() => document.getElementById("progressBarContainer").hidden);
  });
});
