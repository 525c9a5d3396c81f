// A Live2D model answers the user in the real window: Live2D's sample Haru, paused, turns her
// face from left to right as the pointer goes; a click on her body starts a TapBody motion
// whose sound plays (Web Audio in WebKitGTK) while her mouth opens with it; its WebM export
// holds an Opus track as long as the motion. The same for a Cubism 2 model, shizuku given a
// sound (tests/viewer/sound-fixtures.mjs).
import { test } from "../node-test.mjs";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { cpSync, existsSync, mkdirSync, mkdtempSync, readdirSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fixturesRoot, removeFolders, start, unavailable, waitFor } from "./harness.mjs";
import { choose, difference, focusWindow, press, windowBox } from "./user.mjs";
import { watchLive2D } from "../viewer/live2d-page.mjs";
import { placeTalkingShizuku } from "../viewer/sound-fixtures.mjs";

const SAMPLE_HARU = path.join(fixturesRoot, "live2d/Haru");
const skip = unavailable() ?? (!existsSync(SAMPLE_HARU) && `Live2D's sample Haru is not in ${SAMPLE_HARU}`);

// Every buffer source the page starts, and how far the mouth opens over the motion's value.
const WATCH = `
  const sounds = (window.__sounds = []);
  const start = AudioBufferSourceNode.prototype.start;
  AudioBufferSourceNode.prototype.start = function (when, offset) {
    sounds.push({ offset, duration: this.buffer.duration, state: this.context.state });
    return start.apply(this, arguments);
  };`;
const WATCH_MOUTH = `
  const [parameter] = arguments;
  const { internalModel } = window.__live2d.last;
  const { coreModel } = internalModel;
  const read = () => coreModel.getParamFloat
    ? coreModel.getParamFloat(parameter)
    : coreModel._model.parameters.values[coreModel._model.parameters.ids.indexOf(parameter)];
  let motion;
  window.__mouth = 0;
  internalModel.on("afterMotionUpdate", () => (motion = read()));
  internalModel.on("beforeModelUpdate", () => (window.__mouth = Math.max(window.__mouth, read() - motion)));`;

// The screen point of the middle of a hit area's lower half (the body below the head).
const BODY_POINT = `
  const [name] = arguments;
  const model = window.__live2d.last;
  const area = model.internalModel.hitAreas[name];
  const { x, y, width, height } = model.internalModel.getDrawableBounds(area.index, {});
  const point = model.toGlobal(new PIXI.Point(x + width / 2, y + height * 0.75));
  return { x: point.x, y: point.y };`;

function clickAt({ x, y }) {
  const { left, top } = windowBox();
  focusWindow();
  execFileSync("xdotool", ["mousemove", String(Math.round(left + x)), String(Math.round(top + y)), "click", "1"]);
}

function moveTo(x, y) {
  const { left, top } = windowBox();
  execFileSync("xdotool", ["mousemove", String(Math.round(left + x)), String(Math.round(top + y))]);
}

function probe(file) {
  return JSON.parse(
    execFileSync("ffprobe", ["-v", "error", "-show_streams", "-show_format", "-of", "json", file], {
      encoding: "utf8",
    }),
  );
}

// Matroska keeps a stream's length in a tag, "00:00:04.970000000".
const tagSeconds = (tag) => tag.split(":").reduce((sum, part) => sum * 60 + Number(part), 0);

test(
  "Live2D models answer the pointer, taps and speak, in the real window",
  { skip: skip || false, timeout: 600000 },
  async (t) => {
    const work = mkdtempSync(path.join(tmpdir(), "torvane-interaction-window-"));
    const models = path.join(work, "models");
    cpSync(SAMPLE_HARU, path.join(models, "haru"), { recursive: true });
    await placeTalkingShizuku(path.join(models, "shizuku"));
    const shots = path.join(process.cwd(), "window-interaction");
    mkdirSync(shots, { recursive: true });
    const app = await start({ args: [models] });
    t.after(async () => {
      app.kill();
      await removeFolders(work, app.home);
    });
    const page = { evaluate: (fn, arg) => app.execute(`return (${fn})(arguments[0])`, arg) };
    await waitFor(() => app.execute("return document.getElementById('sceneSelector').options.length > 0"), {
      what: "the path",
      timeout: 30000,
    });
    await app.execute("return sceneReady()");
    await watchLive2D(page);
    await app.execute(WATCH);
    const { width, height } = windowBox();
    const dirs = await app.execute("return [...document.getElementById('dirSelector').options].map((o) => o.value)");
    const dirOf = (name) => dirs.find((dir) => dir.includes(`/models/${name}/`));
    // The scene of `name`'s directory on show and drawn.
    const show = async (name) => {
      if ((await app.execute("return document.getElementById('dirSelector').value")) !== dirOf(name))
        await choose(app, "dirSelector", dirOf(name));
      await app.execute("return sceneReady()");
      await waitFor(() => app.execute("return window.__live2d.last?.internalModel !== undefined"));
    };

    await t.test("paused, the pointer from left to right turns Haru's face", async () => {
      await show("haru");
      press("space");
      await waitFor(() => app.execute("return document.getElementById('playbackBar').classList.contains('stopped')"));
      moveTo(width * 0.1, height * 0.3);
      await waitFor(() => app.execute("return window.__live2d.last.internalModel.focusController.x < -0.6"));
      const left = await app.screenshot(path.join(shots, "haru-looks-left.png"));
      moveTo(width * 0.9, height * 0.3);
      await waitFor(() => app.execute("return window.__live2d.last.internalModel.focusController.x > 0.6"));
      const right = await app.screenshot(path.join(shots, "haru-looks-right.png"));
      assert.ok(difference(left, right) > 0.01, "the screen shows her turned");
      press("space");
    });

    await t.test("a click on Haru's body starts a TapBody motion; its sound plays and her mouth opens", async () => {
      await app.execute(WATCH_MOUTH, "ParamMouthOpenY");
      clickAt(await app.execute(BODY_POINT, "Body"));
      await waitFor(() =>
        app.execute("return document.getElementById('animationSelector').value.startsWith('TapBody,')"),
      );
      await waitFor(() => app.execute("return window.__sounds.length > 0"), { what: "the sound" });
      const [sound] = await app.execute("return window.__sounds");
      // From the motion's start, in a context that runs: it is heard.
      assert.ok(sound.offset < 0.1 && sound.state === "running", JSON.stringify(sound));
      await waitFor(() => app.execute("return window.__mouth > 0.3"), { what: "the mouth" });
      await app.screenshot(path.join(shots, "haru-talks.png"));
    });

    await t.test("b draws the hit areas with their names", async () => {
      press("space");
      const plain = await app.screenshot(path.join(shots, "haru-paused.png"));
      press("b");
      const outlined = await app.screenshotUntil(
        path.join(shots, "haru-hit-areas.png"),
        (shot) => difference(shot, plain) > 0.005,
      );
      assert.ok(difference(outlined, plain) > 0.005);
      press("b");
      press("space");
    });

    // Exports at a quarter of the model's size, one cycle.
    await app.execute(`
    for (const [id, value] of [["exportSize", "scale"], ["exportScale", "0.25"], ["exportLength", "cycle"], ["exportFormat", "webm"]]) {
      const field = document.getElementById(id);
      field.value = value;
      field.dispatchEvent(new Event("change"));
    }`);
    const downloads = path.join(app.home, "Downloads");
    const exported = async (name) => {
      press("c");
      await waitFor(() => existsSync(path.join(downloads, name)), { what: name, timeout: 120000 });
      await waitFor(() => app.execute("return document.getElementById('progressBarContainer').hidden"), {
        what: "the export's end",
        timeout: 120000,
      });
      return probe(path.join(downloads, name));
    };
    // The motion's length, as the timeline shows it.
    const motionSeconds = () => app.execute("return Number(document.getElementById('timeline').max)");
    const soundTrack = (probed) => probed.streams.find((stream) => stream.codec_type === "audio");

    await t.test("its WebM export holds an Opus track as long as the motion", async () => {
      const motion = await app.execute(
        "return document.getElementById('animationSelector').selectedOptions[0].textContent",
      );
      const probed = await exported(`Haru_${motion.split(".")[0]}.webm`);
      const track = soundTrack(probed);
      assert.equal(track?.codec_name, "opus", JSON.stringify(probed.streams));
      assert.ok(Math.abs(tagSeconds(track.tags.DURATION) - (await motionSeconds())) < 0.05, JSON.stringify(track.tags));
    });

    await t.test("a Cubism 2 model: a click on its body starts tap_body with its sound, exported with it", async () => {
      await app.execute("window.__live2d.last = undefined");
      await show("shizuku");
      await app.execute(WATCH_MOUTH, "PARAM_MOUTH_OPEN_Y");
      const before = await app.execute("return window.__sounds.length");
      clickAt(await app.execute(BODY_POINT, "body"));
      await waitFor(() =>
        app.execute("return document.getElementById('animationSelector').value.startsWith('tap_body,')"),
      );
      await waitFor(() => app.execute("return window.__sounds.length > arguments[0]", before), { what: "the sound" });
      await waitFor(() => app.execute("return window.__mouth > 0.3"), { what: "the mouth" });
      await app.screenshot(path.join(shots, "shizuku-talks.png"));
      const motion = await app.execute(
        "return document.getElementById('animationSelector').selectedOptions[0].textContent",
      );
      const probed = await exported(`shizuku_${motion.split(".")[0]}.webm`);
      const track = soundTrack(probed);
      assert.equal(track?.channels, 1);
      assert.ok(Math.abs(tagSeconds(track.tags.DURATION) - (await motionSeconds())) < 0.05, JSON.stringify(track.tags));
    });

    assert.deepEqual(
      readdirSync(downloads).filter((name) => !name.endsWith(".webm")),
      [],
    );
    assert.equal(await app.close(), 0);
  },
);
