// A Live2D model answers the user: its face follows the pointer (paused too), a click on a hit
// area starts a motion of the area's group, and a motion's sound plays on the scene's clock
// with the mouth following its loudness, in the window and in a WebM export. Models: the npm
// Haru (hit areas, no tap motions), Live2D's samples Haru (TapBody motions with sounds) and
// Wanko from the fixtures, and shizuku given a sound (sound-fixtures.mjs).
import { test, before, after } from "../node-test.mjs";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { fixturesRoot, frames, sceneReady, startSession } from "./harness.mjs";
import { collectDownloads, fakeExportService, waitForDownloads } from "./export-fixtures.mjs";
import { exportAndWait, chooseExport } from "./export-page.mjs";
import { watchLive2D } from "./live2d-page.mjs";
import { HARU, HARU_STEM } from "./scene-tree.mjs";
import { TALK, placeTalkingShizuku } from "./sound-fixtures.mjs";

const SAMPLE_HARU = path.join(fixturesRoot, "live2d/Haru");
const noSampleHaru = !existsSync(SAMPLE_HARU) && `Live2D's sample Haru is not in ${SAMPLE_HARU}`;
const SAMPLE_WANKO = path.join(fixturesRoot, "live2d/Wanko");
const noWanko = !existsSync(SAMPLE_WANKO) && `Live2D's sample Wanko is not in ${SAMPLE_WANKO}`;
const VIEWPORT = { width: 1200, height: 800 };

let root, session, shizuku;
before(async () => {
  root = await mkdtemp(path.join(tmpdir(), "torvane-interaction-"));
  shizuku = { folder: path.join(root, "shizuku") };
  shizuku.entry = await placeTalkingShizuku(shizuku.folder);
  session = await startSession();
});
after(async () => {
  await session?.close();
  if (root) await rm(root, { recursive: true, force: true });
});

const MODELS = {
  haru: () => ({ dir: `${HARU}/`, entry: [HARU_STEM, ".moc3"], description: `${HARU}/${HARU_STEM}.model3.json` }),
  wanko: () => ({
    dir: `${SAMPLE_WANKO}/`,
    entry: ["Wanko", ".moc3"],
    description: `${SAMPLE_WANKO}/Wanko.model3.json`,
  }),
  sampleHaru: () => ({
    dir: `${SAMPLE_HARU}/`,
    entry: ["Haru", ".moc3"],
    description: `${SAMPLE_HARU}/Haru.model3.json`,
  }),
  shizuku: () => ({
    dir: `${shizuku.folder}/`,
    entry: shizuku.entry,
    description: `${shizuku.folder}/shizuku.model.json`,
    mouth: "PARAM_MOUTH_OPEN_Y",
  }),
};

// Every buffer source the page starts and stops, and every gain it makes.
function watchSound() {
  const sounds = (window.__sounds = { events: [], gains: [] });
  const { start, stop } = AudioBufferSourceNode.prototype;
  AudioBufferSourceNode.prototype.start = function (when, offset) {
    sounds.events.push({ event: "start", offset, rate: this.playbackRate.value, duration: this.buffer.duration });
    return start.apply(this, arguments);
  };
  AudioBufferSourceNode.prototype.stop = function () {
    sounds.events.push({ event: "stop" });
    return stop.apply(this, arguments);
  };
  const createGain = AudioContext.prototype.createGain;
  AudioContext.prototype.createGain = function () {
    const gain = createGain.call(this);
    sounds.gains.push(gain);
    return gain;
  };
}

// The viewer with `name`'s model on show; `storage` as the page's remembered settings.
async function openModel(t, name, { storage, service } = {}) {
  const model = MODELS[name]();
  let exports;
  const viewer = await session.open({
    viewport: VIEWPORT,
    storage,
    findDescription: () => model.description,
    invoke: (command, args) =>
      command.startsWith("export_") ? exports.invoke(command, args) : { [model.dir]: [model.entry] },
  });
  t.after(() => viewer.context.close());
  const { page } = viewer;
  if (service) exports = await fakeExportService(page);
  await watchLive2D(page);
  await page.evaluate(watchSound);
  await page.evaluate(() => window.__fake.drop(["/models"]));
  assert.equal((await sceneReady(page)).kind, "live2d");
  return { ...viewer, model, exports };
}

const press = (page, key) => page.keyboard.press(key);
const animation = (page) => page.inputValue("#animationSelector");
const soundEvents = (page) => page.evaluate(() => window.__sounds.events);

async function pause(page) {
  await press(page, " ");
  await page.waitForFunction(() => document.getElementById("playbackBar").classList.contains("stopped"));
}

// Where a hit area lies on screen in the pose on show: its box's centre and corners.
function hitArea(page, name) {
  return page.evaluate((name) => {
    const model = window.__live2d.last;
    const area = model.internalModel.hitAreas[name];
    const { x, y, width, height } = model.internalModel.getDrawableBounds(area.index, {});
    const corners = [
      [x, y],
      [x + width, y + height],
    ].map(([cx, cy]) => model.toGlobal(new PIXI.Point(cx, cy)));
    const centre = model.toGlobal(new PIXI.Point(x + width / 2, y + height / 2));
    return {
      x: centre.x,
      y: centre.y,
      left: corners[0].x,
      top: corners[0].y,
      right: corners[1].x,
      bottom: corners[1].y,
    };
  }, name);
}

// A point of the body's area below the head's.
async function bodyPoint(page, body, head) {
  const area = await hitArea(page, body);
  const above = await hitArea(page, head);
  return { x: area.x, y: Math.max(area.y, Math.min(area.bottom - 4, above.bottom + 20)) };
}

// The middle of each drawable on screen, in the pose on show.
function drawn(page) {
  return page.evaluate(() => {
    const model = window.__live2d.last;
    const { internalModel } = model;
    return internalModel.getDrawableIDs().map((id, index) => {
      const { x, y, width, height } = internalModel.getDrawableBounds(index, {});
      return model.toGlobal(new PIXI.Point(x + width / 2, y + height / 2)).x;
    });
  });
}

// The look the model's update adds, as the display layer reads it.
const look = (page) => page.evaluate(() => ({ ...window.__live2d.last.internalModel.focusController }));

// Once the look has come to rest to the left (side -1), the right (1) or ahead (0): it stands
// still from one frame to the next.
function lookSettles(page, side) {
  return page.waitForFunction((side) => {
    const { x } = window.__live2d.last.internalModel.focusController;
    const still = x === window.__lastLook;
    window.__lastLook = x;
    return still && (side === 0 ? Math.abs(x) < 0.02 : x * side > 0.5);
  }, side);
}

// Wanko is a Cubism 3 model that keeps Cubism 2's parameter names (PARAM_ANGLE_X).
const LOOKS = [{ model: "haru" }, { model: "wanko", skip: noWanko }];

for (const { model, skip } of LOOKS) {
  test(
    `${model}: the face follows the pointer over a paused model and turns back once it leaves`,
    { skip },
    async (t) => {
      const { page, errors } = await openModel(t, model);
      await pause(page);
      const rest = await drawn(page);
      await page.mouse.move(120, 300);
      await lookSettles(page, -1);
      const left = await drawn(page);
      await page.mouse.move(1100, 300);
      await lookSettles(page, 1);
      const right = await drawn(page);
      // What turns furthest (the face, the eyes) goes left, then right, tens of pixels on screen.
      const turned = right.map((x, i) => x - left[i]);
      const most = turned.indexOf(Math.max(...turned));
      assert.ok(turned[most] > 20, `moved ${turned[most]} px`);
      assert.ok(left[most] < rest[most] && right[most] > rest[most]);
      assert.ok((await look(page)).y > 0, "the pointer above the model's middle: it looks up");

      // The pointer leaves the window: the look eases back ahead.
      await page.evaluate(() => document.dispatchEvent(new MouseEvent("mouseout", { bubbles: true })));
      await lookSettles(page, 0);
      assert.ok(Math.abs((await drawn(page))[most] - rest[most]) < 2);
      assert.deepEqual(errors, []);
    },
  );
}

test("p turns the look at the pointer off, remembered", async (t) => {
  const { page, errors } = await openModel(t, "haru");
  await pause(page);
  await press(page, "p");
  assert.equal(await page.isChecked("#followPointerCheckbox"), false);
  const ahead = await look(page);
  await page.mouse.move(350, 300);
  await frames(page, 10);
  assert.deepEqual(await look(page), ahead, "the pointer no longer turns the model");
  assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem("torvane_settings"))).followPointer, false);
  assert.deepEqual(errors, []);

  const { page: again } = await openModel(t, "haru", {
    storage: { torvane_settings: JSON.stringify({ followPointer: false }) },
  });
  await again.mouse.move(100, 100);
  assert.equal(await again.isChecked("#followPointerCheckbox"), false);
});

const TAPS = [
  { model: "sampleHaru", body: "Body", head: "Head", group: "TapBody", skip: noSampleHaru },
  { model: "shizuku", body: "body", head: "head", group: "tap_body" },
];

for (const { model, body, head, group, skip } of TAPS) {
  test(
    `${model}: a click on the body starts a ${group} motion, a drag from there pans, a click beside it does nothing`,
    { skip },
    async (t) => {
      const { page, errors } = await openModel(t, model);
      await page.selectOption("#animationSelector", "");
      const point = await bodyPoint(page, body, head);

      // A press that moves a pixel or two is still a click.
      await page.mouse.move(point.x, point.y);
      await page.mouse.down();
      await page.mouse.move(point.x + 2, point.y + 1);
      await page.mouse.up();
      await page.waitForFunction(
        (group) => document.getElementById("animationSelector").value.startsWith(`${group},`),
        group,
      );
      const started = await animation(page);
      assert.equal(
        (await sceneReady(page)).animations.some(({ value }) => value === started),
        true,
      );

      await page.selectOption("#animationSelector", "");
      const placed = await page.evaluate(() => window.__live2d.last.position.x);
      await page.mouse.move(point.x, point.y);
      await page.mouse.down();
      await page.mouse.move(point.x + 60, point.y, { steps: 5 });
      await page.mouse.up();
      await page.waitForFunction((placed) => window.__live2d.last.position.x > placed + 50, placed);
      assert.equal(await animation(page), "", "a drag starts nothing");

      await page.mouse.click(VIEWPORT.width - 350, 30);
      await frames(page, 3);
      assert.equal(await animation(page), "", "a click beside the model starts nothing");
      assert.deepEqual(errors, []);
    },
  );
}

// How much the update opens the mouth (a Cubism 2 parameter) over what the motion gives it:
// read after the motion, and after the scene's own listeners.
function watchMouth(page, parameter) {
  return page.evaluate((parameter) => {
    const { internalModel } = window.__live2d.last;
    const { coreModel } = internalModel;
    let motion;
    internalModel.on("afterMotionUpdate", () => (motion = coreModel.getParamFloat(parameter)));
    internalModel.on("beforeModelUpdate", () => (window.__mouth = coreModel.getParamFloat(parameter) - motion));
  }, parameter);
}

async function mouthAt(page, seconds) {
  await page.locator("#timeline").fill(String(seconds));
  await page.waitForFunction(
    (seconds) => Math.abs(Number(document.getElementById("timeline").value) - seconds) < 1e-6,
    seconds,
  );
  await frames(page, 2);
  return page.evaluate(() => window.__mouth);
}

test("shizuku: a tapped motion's sound plays from the motion's time, stops when paused, goes resampled at 2×, and opens the mouth", async (t) => {
  const { page, errors, model } = await openModel(t, "shizuku");
  await watchMouth(page, model.mouth);
  const point = await bodyPoint(page, "body", "head");
  await page.mouse.click(point.x, point.y);
  await page.waitForFunction(
    (seconds) => window.__sounds.events.some((e) => e.event === "start" && Math.abs(e.duration - seconds) < 0.01),
    TALK.seconds,
  );
  const [first] = (await soundEvents(page)).filter(({ event }) => event === "start");
  assert.ok(first.offset < 0.2 && first.rate === 1, JSON.stringify(first));

  await pause(page);
  await page.waitForFunction(() => window.__sounds.events.at(-1).event === "stop");
  // Inside a burst the mouth opens by the loudness; in the silence between, the motion alone.
  const open = await mouthAt(page, 0.25);
  const shut = await mouthAt(page, 0.6);
  assert.ok(open > 0.5 && Math.abs(shut) < 0.01, `the mouth opened by ${open} in the sound, ${shut} in its silence`);

  // Played from 0.2 s at 2×: the sound from there, twice as fast.
  await mouthAt(page, 0.2);
  await press(page, "]");
  await press(page, "]");
  await page.waitForFunction(() => document.getElementById("speedValue").textContent === "2×");
  const before = (await soundEvents(page)).length;
  await press(page, " ");
  await page.waitForFunction((before) => window.__sounds.events.slice(before).some((e) => e.event === "start"), before);
  const resumed = (await soundEvents(page)).slice(before).find(({ event }) => event === "start");
  assert.equal(resumed.rate, 2);
  // The clock comes to 0.2 s in steps of 1/60 s, to a rounding of it.
  assert.ok(resumed.offset > 0.2 - 1e-9 && resumed.offset < 0.4, JSON.stringify(resumed));

  // Another motion stops the sound.
  await page.selectOption("#animationSelector", "");
  await page.waitForFunction(() => window.__sounds.events.at(-1).event === "stop");
  assert.deepEqual(errors, []);
});

test("the volume and mute in the sidebar and the key m set what is heard, remembered", async (t) => {
  const { page, errors } = await openModel(t, "shizuku");
  await page.mouse.move(100, 100);
  assert.equal(await page.isVisible("#soundRow"), true);
  const point = await bodyPoint(page, "body", "head");
  await page.mouse.click(point.x, point.y);
  await page.waitForFunction(() => window.__sounds.gains.length === 1);
  const level = () => page.evaluate(() => window.__sounds.gains[0].gain.value);
  await page.mouse.move(100, 100);
  await page.locator("#volumeSlider").fill("0.4");
  assert.ok(Math.abs((await level()) - 0.4) < 1e-6);
  await press(page, "m");
  assert.equal(await level(), 0);
  assert.equal(await page.isChecked("#muteCheckbox"), true);
  assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem("torvane_settings"))).sound, {
    volume: 0.4,
    muted: true,
  });
  await page.locator("#muteCheckbox").uncheck();
  assert.ok(Math.abs((await level()) - 0.4) < 1e-6);
  assert.deepEqual(errors, []);

  const { page: again } = await openModel(t, "haru", {
    storage: { torvane_settings: JSON.stringify({ sound: { volume: 0.25, muted: true } }) },
  });
  await again.mouse.move(100, 100);
  assert.equal(await again.isVisible("#soundRow"), false, "no sound control for a model without sounds");
  assert.equal(await again.inputValue("#volumeSlider"), "0.25");
  assert.equal(await again.isChecked("#muteCheckbox"), true);
});

// The root mean square of `samples` (mono) from `from` to `to` seconds at 48 kHz.
function loudness(samples, from, to) {
  const part = samples.subarray(Math.round(from * 48000), Math.round(to * 48000));
  return Math.sqrt(part.reduce((sum, value) => sum + value * value, 0) / part.length);
}

// The middle of each drawable, in the model's own pixels, in the pose on show.
const modelPose = (page) =>
  page.evaluate(() => {
    const { internalModel } = window.__live2d.last;
    return internalModel.getDrawableIDs().map((id, index) => {
      const { x, width } = internalModel.getDrawableBounds(index, {});
      return x + width / 2;
    });
  });

// Keeps, as window.__offscreenPose, the middles of the drawables as they are drawn offscreen.
function watchOffscreenPose() {
  const { Live2DModel, Live2DPlugin } = PIXI.live2d;
  const execute = Live2DPlugin.prototype.execute;
  Live2DPlugin.prototype.execute = function (model) {
    if (model instanceof Live2DModel && !this.renderer.renderTarget.renderTarget.isRoot)
      window.__offscreenPose = model.internalModel.getDrawableIDs().map((id, index) => {
        const { x, width } = model.internalModel.getDrawableBounds(index, {});
        return x + width / 2;
      });
    return execute.call(this, model);
  };
}

test("exports: WebM holds the motion's sound at each cycle's start for the clip's length, GIF none; neither a clip nor a snapshot holds the look", async (t) => {
  const { page, errors, exports } = await openModel(t, "shizuku", { service: true });
  const tap = (await sceneReady(page)).animations.find(({ value }) => value.startsWith("tap_body,"));
  await page.selectOption("#animationSelector", tap.value);
  await page.waitForFunction(() => Number(document.getElementById("timeline").max) > 0);
  await chooseExport(page, {
    exportFormat: "webm",
    exportLength: "cycles",
    exportCycles: "2",
    exportSize: "scale",
    exportScale: "0.2",
    exportSound: true,
  });
  const [webm] = await exportAndWait(page, exports, 1);
  assert.equal(webm.sound, 1);
  const seconds = webm.frames.length / webm.fps;
  assert.equal(webm.track.length, Math.round(seconds * 48000));
  const cycle = seconds / 2;
  for (const start of [0, cycle]) {
    assert.ok(loudness(webm.track, start + 0.15, start + 0.35) > 0.2, `the sound at ${start} s`);
    assert.ok(loudness(webm.track, start + 0.5, start + 0.7) < 0.01, `its silence after ${start} s`);
  }

  await chooseExport(page, { exportFormat: "gif" });
  const [gif] = await exportAndWait(page, exports, 2);
  assert.equal(gif.sound, 0);
  assert.equal(gif.track, undefined);
  await chooseExport(page, { exportFormat: "webm", exportSound: false });
  const [silent] = await exportAndWait(page, exports, 3);
  assert.equal(silent.sound, 0);

  // A snapshot of the paused pose, the face turned to the pointer on screen: the pose drawn
  // offscreen is the one before the turn.
  const downloads = collectDownloads(page, await mkdtemp(path.join(root, "downloads-")));
  await pause(page);
  await page.evaluate(() => document.dispatchEvent(new MouseEvent("mouseout", { bubbles: true })));
  await page.waitForFunction(() => Math.abs(window.__live2d.last.internalModel.focusController.x) < 0.02);
  const rest = await modelPose(page);
  await page.evaluate(watchOffscreenPose);
  await page.mouse.move(VIEWPORT.width - 10, 10);
  await page.waitForFunction(() => window.__live2d.last.internalModel.focusController.x > 0.9);
  const turned = await modelPose(page);
  await press(page, "d");
  await waitForDownloads(page, downloads, 1);
  const offscreen = await page.evaluate(() => window.__offscreenPose);
  const furthest = (pose) => Math.max(...pose.map((x, i) => Math.abs(x - rest[i])));
  assert.ok(furthest(turned) > 20, `on screen the face turned by ${furthest(turned)}`);
  // Cubism 2's hair, which follows the head, keeps a trace of the turn.
  assert.ok(furthest(offscreen) < furthest(turned) / 10, `in the snapshot by ${furthest(offscreen)}`);
  assert.ok((await look(page)).x > 0.9, "the window still shows the look");
  assert.deepEqual(errors, []);
});
