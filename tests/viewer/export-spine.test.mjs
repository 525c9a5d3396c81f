// A Spine scene's original size in the dialog and in exports, and its recordings: one
// cycle of the main skeleton's animation from its start.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { access, mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { startSession, waitInPage } from "./harness.mjs";
import { readPng } from "./export-pixels.mjs";
import { SPINEBOY, collectDownloads, makeSpineHero, probeVideo, refuseWebmRecording, waitForDownloads } from "./export-fixtures.mjs";

const fixturesPresent = await access(SPINEBOY).then(() => true, () => false);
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
    await page.evaluate(async () => {
      window.__main = await import("/main.js");
      window.__spine = await import("/spine-loader.js");
      window.__fake.drop(["/scenes"]);
    });
    await page.waitForFunction(() => window.__spine.skeletons["0"] && window.__spine.animationStates.length > 0
      && document.getElementById("animationSelector").options.length > 0, null, { timeout: 20000 });
    await page.waitForTimeout(300);
    await body(page, downloads);
    assert.deepEqual(viewer.errors, []);
    assert.deepEqual(await page.evaluate(() => window.__fake.logs), []);
  } finally {
    await viewer.context.close();
  }
}

const sizeRequests = (page) => page.evaluate(() =>
  window.__fake.calls.filter((call) => call.op === "setInnerSize").map(({ width, height }) => [width, height]));

const chooseAnimation = (page, name) => page.selectOption("#animationSelector", name);

// Zoomed, panned and turned, so that a restore has something to put back.
const moveView = (page) => page.evaluate(async () => {
  (await import("/events.js")).setModelState(2, 30, -20, 0.25);
  window.__fake.calls.length = 0;
});
const view = (page) => page.evaluate(async () => {
  const { scale, moveX, moveY, rotate } = await import("/events.js");
  const canvas = document.getElementById("spineCanvas");
  return { scale, moveX, moveY, rotate, canvas: [canvas.width, canvas.height, canvas.hidden] };
});
const MOVED_VIEW = { scale: 2, moveX: 30, moveY: -20, rotate: 0.25, canvas: [1200, 800, false] };

test("the dialog shows the skeleton's size as it is; Set to Original Size asks its nearest integers", { skip }, async () => {
  await withScene(async (page) => {
    await page.keyboard.press("e");
    assert.deepEqual(await page.evaluate(() => ["originalWidth", "originalHeight"].map((id) => document.getElementById(id).value)),
      ["412.35", "300.6"]);
    await moveView(page);
    await page.click("#setOriginalSizeButton");
    await waitInPage(page, async () => (await import("/events.js")).scale === 1);
    assert.deepEqual(await sizeRequests(page), [[412, 301]]);
    const { scale, moveX, moveY, rotate } = await view(page);
    assert.deepEqual({ scale, moveX, moveY, rotate }, { scale: 1, moveX: 0, moveY: 0, rotate: 0 });
  });
});

test("an original-size snapshot asks 412 × 301 and puts back the size and the view", { skip }, async () => {
  await withScene(async (page, downloads) => {
    await page.evaluate(() => (document.getElementById("originalSizeCheckbox").checked = true));
    await moveView(page);
    await page.keyboard.press("d");
    const [entry] = await waitForDownloads(page, downloads, 1);
    assert.equal(entry.name, "hero_original.png");
    const png = await readPng(page, await readFile(entry.file));
    assert.deepEqual([png.width, png.height], [412, 301]);
    assert.ok(png.opaqueShare > 0.02 && png.transparentShare > 0.1, `${png.opaqueShare} / ${png.transparentShare}`);
    await page.waitForFunction(() => window.__fake.calls.filter((call) => call.op === "setInnerSize").length === 2);
    assert.deepEqual(await sizeRequests(page), [[412, 301], [1200, 800]]);
    assert.deepEqual(await view(page), MOVED_VIEW);
  });
});

for (const ownRecorder of [false, true]) {
  test(`an original-size recording records at 412 × 301 and puts everything back (${ownRecorder ? "our recorder" : "MediaRecorder"})`, { skip }, async () => {
    await withScene(async (page, downloads) => {
      await chooseAnimation(page, "run.fast");
      await page.evaluate(() => (document.getElementById("originalSizeCheckbox").checked = true));
      await moveView(page);
      await page.keyboard.press("c");
      const [entry] = await waitForDownloads(page, downloads, 1);
      assert.equal(entry.name, "hero_run.webm");
      const video = probeVideo(entry.file);
      assert.deepEqual([video.codec, video.width, video.height], ["vp8", 412, 301]);
      // Stamped by track time, our recorder's file lasts the cycle (0.6667 s) whatever the frame rate.
      if (ownRecorder) assert.ok(Math.abs(video.lastFrame - 2 / 3) < 0.05, `last frame at ${video.lastFrame} s`);
      await page.waitForFunction(() => !window.__main.isProcessing);
      assert.deepEqual(await sizeRequests(page), [[412, 301], [1200, 800]]);
      assert.deepEqual(await view(page), MOVED_VIEW);
    }, { ownRecorder });
  });
}

test("a Spine animation of length 0 stops at the first frame step", { skip }, async () => {
  await withScene(async (page) => {
    await chooseAnimation(page, "aim");
    const frames = await page.evaluate(async () => {
      // Display frames between the recorder's start and its stop.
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
        requestAnimationFrame(count);
        return start.apply(this, args);
      };
      document.dispatchEvent(new KeyboardEvent("keydown", { key: "c", bubbles: true }));
      await stopped;
      return frames;
    });
    assert.ok(frames <= 1, `stopped after ${frames} display frames`);
    await page.waitForFunction(() => !window.__main.isProcessing);
    assert.ok(await page.evaluate(() => document.getElementById("progressBarContainer").hidden));
  });
});
