// Playback in the viewer, driven by the keys and the bar as a user drives them, for a Spine
// scene with 4.2 physics (cloud-pot) and a Live2D one (haru): pause holds the pose and play
// resumes from the same time, frame steps, the timeline, the speed, the loop, a paused
// model taking the panels' changes, and the choices kept over animations and scenes.
import { test, before, after } from "../node-test.mjs";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import path from "node:path";
import { fixturesRoot, sceneReady, startSession } from "./harness.mjs";
import { watchLive2D } from "./live2d-page.mjs";
import { readSurface } from "./pixels.mjs";
import { HARU, HARU_STEM, SHIZUKU } from "./scene-tree.mjs";

const CLOUD_POT = path.join(fixturesRoot, "spine/4.2/cloud-pot");
const FRAME = 1 / 30;
// The timeline holds its time to 15 significant digits.
const same = (a, b) => Math.abs(a - b) < 1e-9;

const KINDS = [
  {
    name: "Spine 4.2 with physics",
    map: { [`${CLOUD_POT}/`]: [["cloud-pot", ".skel", ".atlas"]] },
    surface: "spineCanvas",
    skip: existsSync(CLOUD_POT) ? false : `Spine fixtures not found at ${CLOUD_POT} (set TORVANE_FIXTURES)`,
  },
  { name: "Live2D", map: { [`${HARU}/`]: [[HARU_STEM, ".moc3"]] }, surface: "live2dCanvas", skip: false },
];

let session;
before(async () => {
  session = await startSession();
});
after(async () => {
  await session?.close();
});

// Runs fn(helpers, arg) in the page with the playback helpers; the source goes in as an
// expression, which the page's policy allows where it forbids building a function in the page.
function inPage(page, fn, arg) {
  return page.evaluate(`import("/@tests/playback-page.mjs").then((helpers) =>
    (${fn.toString()})(helpers, ${JSON.stringify(arg) ?? "undefined"}))`);
}

const bar = (page) => inPage(page, (h) => h.bar());
const drawCount = (page, surface) => inPage(page, (h, id) => h.drawCount(id), surface);
const press = (page, key) => page.keyboard.press(key);

// Polls what the bar shows until `check(bar)` holds; resolves to that.
async function untilBar(page, check) {
  for (;;) {
    const shown = await bar(page);
    if (check(shown)) return shown;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// The pointer moves over the view: a Live2D model that looked at it would move while paused.
async function openScene(kind) {
  const storage = { torvane_settings: JSON.stringify({ followPointer: false }) };
  const viewer = await session.open({ invoke: () => kind.map, storage });
  const { page } = viewer;
  await watchLive2D(page);
  await inPage(page, (h) => {
    h.watchDraws();
    h.watchFrameRequests();
  });
  await page.evaluate(() => window.__fake.drop(["/scenes"]));
  await page.waitForFunction(() => document.getElementById("sceneSelector").options.length > 0);
  assert.equal((await sceneReady(page)).kind, kind.surface === "spineCanvas" ? "spine" : "live2d");
  // The motion is loaded and plays once the bar shows its length.
  await page.waitForFunction(() => Number(document.getElementById("timeline").max) > 1);
  return viewer;
}

async function pause(page) {
  if ((await bar(page)).button !== "Play") await press(page, " ");
  await untilBar(page, (shown) => shown.button === "Play");
}

// Scrubs the timeline to `seconds` and waits until the frame drawn there shows it.
async function scrub(page, seconds) {
  await page.locator("#timeline").fill(String(seconds));
  await untilBar(page, (shown) => same(shown.time, seconds));
}

// A frame drawn anew with nothing changed (the dialog's Reset State on a fitted view).
async function redraw(page, surface) {
  const drawn = await drawCount(page, surface);
  await press(page, "e");
  await page.click("#resetStateButton");
  await press(page, "Escape");
  while ((await drawCount(page, surface)) === drawn) await new Promise((resolve) => setTimeout(resolve, 20));
}

// The slope of the animation's time over the frames' time while it plays, and whether it ran
// forward throughout.
async function measuredSpeed(page) {
  const samples = await inPage(page, (h) => h.timeline(800));
  const [[firstStamp, firstTime], [lastStamp, lastTime]] = [samples[0], samples.at(-1)];
  const forward = samples.every(([, time], i) => i === 0 || time >= samples[i - 1][1]);
  return { speed: ((lastTime - firstTime) / (lastStamp - firstStamp)) * 1000, forward, frames: samples.length };
}

for (const kind of KINDS) {
  test(`${kind.name}: pause, steps, timeline, speed and loop`, { skip: kind.skip, timeout: 180000 }, async (t) => {
    const { page, context, errors } = await openScene(kind);
    t.after(() => context.close());
    const surface = () => readSurface(page, kind.surface);

    await t.test("pause holds the pose over half a second and a redraw; play resumes from the same time", async () => {
      await page.mouse.move(600, 400);
      await pause(page);
      const paused = await bar(page);
      const shown = await surface();
      const passed = await inPage(page, (h) => h.realTimePasses(500));
      assert.ok(passed >= 500);
      await redraw(page, kind.surface);
      assert.equal((await surface()).digest, shown.digest);
      assert.equal((await bar(page)).time, paused.time);

      // The time stamp of the display frame before the press: a frame's stamp may precede the
      // input it handles, never the frame before.
      const pressed = await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
      await press(page, " ");
      const samples = await inPage(page, (h) => h.timeline(300));
      for (const [stamp, time] of samples) {
        assert.ok(time >= paused.time, `${time} resumes from ${paused.time}`);
        assert.ok(time - paused.time <= (stamp - pressed) / 1000 + 1e-9, `${time} at ${stamp - pressed} ms`);
      }
      assert.ok(samples.at(-1)[1] > paused.time, "it plays on");
    });

    await t.test("a frame step moves the paused animation by 1/30 s either way", async () => {
      await pause(page);
      await scrub(page, 1);
      await press(page, ".");
      await untilBar(page, (shown) => !same(shown.time, 1));
      assert.ok(same((await bar(page)).time, 1 + FRAME));
      await press(page, ",");
      await press(page, ",");
      await untilBar(page, (shown) => shown.time < 1);
      assert.ok(same((await bar(page)).time, 1 - FRAME));
      assert.equal((await bar(page)).text, "0.97 / " + (await bar(page)).length.toFixed(2));
    });

    await t.test("the timeline poses a time alike from before and after it", async () => {
      await pause(page);
      await scrub(page, 1.9);
      await scrub(page, 1.5);
      const first = await surface();
      await scrub(page, 0.3);
      assert.notEqual((await surface()).digest, first.digest);
      await scrub(page, 1.8);
      await scrub(page, 1.5);
      assert.equal((await surface()).digest, first.digest);
    });

    await t.test("at speed 2 the animation's time runs twice as fast as the frames' time, at 1 alike", async () => {
      for (const [keys, shown, speed] of [
        [["]", "]"], "2×", 2],
        [["\\"], "1×", 1],
      ]) {
        await pause(page);
        await scrub(page, 0);
        for (const key of keys) await press(page, key);
        await untilBar(page, (bar) => bar.speed === shown);
        await press(page, " ");
        const measured = await measuredSpeed(page);
        assert.ok(measured.forward && measured.frames > 2, JSON.stringify(measured));
        assert.ok(Math.abs(measured.speed - speed) < 1e-6, JSON.stringify(measured));
      }
    });

    await t.test("with the loop off the animation stops on its last frame, and play starts it anew", async () => {
      await pause(page);
      await press(page, "l");
      await untilBar(page, (shown) => !shown.loop);
      const { length } = await bar(page);
      await scrub(page, length - 0.3);
      await press(page, " ");
      const ended = await untilBar(page, (shown) => same(shown.time, shown.length) && shown.button === "Play");
      assert.equal(ended.concealed, false, "the bar shows the end");
      const drawn = await drawCount(page, kind.surface);
      const asked = await inPage(page, (h) => h.frameRequestCount());
      await inPage(page, (h) => h.realTimePasses(300));
      assert.equal(await drawCount(page, kind.surface), drawn, "no frame is drawn");
      assert.equal(await inPage(page, (h) => h.frameRequestCount()), asked, "no frame is asked for");
      await press(page, " ");
      await untilBar(page, (shown) => shown.time < 1 && shown.button === "Pause");
      await press(page, "l");
      await untilBar(page, (shown) => shown.loop);
    });

    await t.test("a change in the panels shows on the paused model at once, in the pose on show", async () => {
      await pause(page);
      await scrub(page, 1.2);
      const paused = await surface();
      await page.mouse.move(100, 100);
      const row = page.locator("#setting > .panel:not([hidden]) > .item").first();
      if (kind.surface === "spineCanvas") {
        // Off and on again: the animation's pose at 1.2 s, not the setup pose.
        await row.locator("input").uncheck();
        await row.locator("input").check();
        assert.equal((await surface()).digest, paused.digest);
      } else {
        // The motion's pose stays around the parameter pinned: the parameters it drives keep
        // their values (the model keeps them between updates, the pins apart).
        const driven = () =>
          page.evaluate(() => {
            const { coreModel } = window.__live2d.last.internalModel;
            return ["ParamAngleX", "ParamBodyAngleX", "ParamArmRA"].map(
              (id) => coreModel._parameterValues[coreModel._model.parameters.ids.indexOf(id)],
            );
          });
        const before = await driven();
        const slider = page
          .locator("#parameter > .item", { has: page.locator('label[title="ParamArmLA"]') })
          .locator("input");
        await slider.fill("-8");
        assert.notEqual((await surface()).digest, paused.digest);
        assert.deepEqual(await driven(), before);
      }
      assert.ok(same((await bar(page)).time, 1.2));
    });

    await t.test("another animation starts at 0 and keeps the pause, the speed and the loop", async () => {
      await keepsPlayback(page, async () => {
        const before = await page.inputValue("#animationSelector");
        await press(page, "x");
        await page.waitForFunction((value) => document.getElementById("animationSelector").value !== value, before);
      });
    });

    assert.deepEqual(errors, []);
    assert.deepEqual(await page.evaluate(() => window.__fake.logs), []);
  });
}

// Shizuku (Cubism 2) and haru (Cubism 3) in directories of their own.
test("another scene starts at 0 and keeps the pause, the speed and the loop", async (t) => {
  const { page, context, errors } = await openScene({
    map: { [`${HARU}/`]: [[HARU_STEM, ".moc3"]], [`${SHIZUKU}/`]: [["shizuku", ".moc"]] },
    surface: "live2dCanvas",
  });
  t.after(() => context.close());
  await keepsPlayback(page, async () => {
    const before = await sceneReady(page);
    await press(page, "w");
    assert.notEqual((await sceneReady(page)).version, before.version);
  });
  assert.deepEqual(errors, []);
});

// Paused at 2× with the loop off, mid-way, `change()` shows something else: it starts at 0
// with the same choices.
async function keepsPlayback(page, change) {
  await pause(page);
  await press(page, "]");
  await press(page, "]");
  if ((await bar(page)).loop) await press(page, "l");
  await scrub(page, 0.5);
  const before = await untilBar(page, (shown) => shown.speed === "2×" && !shown.loop);
  await change();
  const after = await untilBar(page, (shown) => shown.time === 0);
  assert.deepEqual(
    [after.button, after.speed, after.loop, after.concealed],
    [before.button, before.speed, before.loop, before.concealed],
  );
  await inPage(page, (h) => h.realTimePasses(300));
  assert.equal((await bar(page)).time, 0, "it stays paused");
}
