// Live2D models as people keep them, in the real window: every widget package as it ships,
// a collection of costumes, a renamed Cubism 3 export, a description with a layout and Live2D's
// current samples (Cubism 5's Mao among them), each listed once, found by the file service and
// opened whole and centred by what it shows (the figures on the test's diagnostic lines), and
// in a portrait with `f`; the expressions of a model that has them chosen on the selector; a
// model of a newer format refused with what it is.
import { test } from "../node-test.mjs";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { start, unavailable, removeFolders, waitFor } from "./harness.mjs";
import { choose, press, settleScene, shownBoxOf } from "./user.mjs";
import { placeLive2DLayouts } from "../viewer/scene-tree.mjs";

const skip = unavailable();

// Playback paused, or going on: a scene opened while paused holds the pose it was fitted by.
const pause = (app, paused) =>
  app.execute(`return import("/state.js").then(({ setPlayback }) => setPlayback({ paused: ${paused} }))`);

// The box of the Live2D surface's pixels that show, as the fit reads them.
const SHOWN_BOX = `
  return (async () => {
    await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
    ${shownBoxOf("live2dCanvas")}
  })();`;

// The shown box once `check(box)` holds: a key takes its time through the X server.
const waitForBox = (app, check) =>
  waitFor(async () => ((box) => check(box) && box)(await app.execute(SHOWN_BOX)), { what: "the fit" });

// How far the box's centre lies from the window's, and the share of the window it fills on
// its limiting side, in per cent.
function figures({ left, top, right, bottom, width, height }) {
  const percent = (share) => Math.round(share * 1000) / 10;
  return {
    offset: [percent((left + right) / 2 / width - 0.5), percent((top + bottom) / 2 / height - 0.5)],
    fills: percent(Math.max((right - left) / width, (bottom - top) / height)),
  };
}

// The normalised root-mean-square difference of two screenshots.
function difference(a, b) {
  const { stderr } = spawnSync("compare", ["-metric", "RMSE", a, b, "null:"], { encoding: "utf8" });
  return Number(/\(([\d.e-]+)\)/.exec(stderr)[1]);
}

// What the sidebar lists: every directory with its scenes.
const LISTED = `
  return (async () => {
    const dirs = document.getElementById("dirSelector");
    const listed = [];
    for (const { value } of [...dirs.options]) {
      dirs.value = value;
      dirs.dispatchEvent(new Event("change"));
      await sceneReady().catch(() => {});
      for (const scene of document.getElementById("sceneSelector").options) listed.push([value, scene.value]);
    }
    return listed;
  })();`;

test("Live2D models as people keep them, in the real window", { skip: skip || false, timeout: 300000 }, async (t) => {
  const work = mkdtempSync(path.join(tmpdir(), "torvane-live2d-window-"));
  const models = path.join(work, "models");
  const scenes = await placeLive2DLayouts(models);
  const shots = path.join(process.cwd(), "window-live2d");
  mkdirSync(shots, { recursive: true });
  const app = await start({ args: [models] });
  t.after(async () => {
    app.kill();
    await removeFolders(work, app.home);
  });
  let shown = await settleScene(app);

  await t.test("each model is listed once", async () => {
    const listed = await app.execute(LISTED);
    const expected = scenes.map(([dir, scene]) => [`${path.join(models, dir)}/`, scene]);
    const order = (list) => list.map((pair) => pair.join("\n")).sort();
    assert.deepEqual(order(listed), order(expected));
  });

  // The scene chosen in the sidebar, its directory first where another is on show.
  const open = async (dir, scene) => {
    const key = `${path.join(models, dir)}/`;
    const selection = () =>
      app.execute(`return ["dirSelector", "sceneSelector"].map((id) => document.getElementById(id).value)`);
    if ((await selection())[0] !== key) await choose(app, "dirSelector", key);
    if ((await selection())[1] !== scene) await choose(app, "sceneSelector", scene);
    return settleScene(app, { selection: "" });
  };

  await t.test("each opens whole and centred by what it shows, whatever its layout", async (t) => {
    await pause(app, true);
    for (const [dir, scene] of scenes.filter(([dir]) => dir !== "newer")) {
      const name = `${dir}/${scene}`;
      shown = await open(dir, scene);
      assert.deepEqual([shown.kind, shown.scene], ["live2d", scene], name);
      const box = await app.execute(SHOWN_BOX);
      await app.screenshot(path.join(shots, `${name.replaceAll("/", "_")}.png`));
      const { offset, fills } = figures(box);
      t.diagnostic(`${name}: centre ${offset.join(" % and ")} % off, fills ${fills} % of the window`);
      assert.ok(box.left > 0 && box.top > 0 && box.right < box.width && box.bottom < box.height, `${name} inside`);
      assert.ok(
        offset.every((value) => Math.abs(value) <= 2),
        `${name} centred: ${offset}`,
      );
      assert.ok(fills >= 90, `${name} fills ${fills} %`);
    }
    // The listing above opened the newer model too, which is refused.
    const failures = app
      .log()
      .split("\n")
      .filter((line) => /scene not loaded/.test(line));
    assert.deepEqual(
      failures.filter((line) => !line.includes("Ren.moc3")),
      [],
    );
  });

  await t.test("f frames the top of the model across the window, and back", async () => {
    shown = await open("renamed", "haru/model");
    const whole = await app.execute(SHOWN_BOX);
    press("f");
    const portrait = await waitForBox(app, (box) => box.bottom === box.height);
    await app.screenshot(path.join(shots, "portrait.png"));
    assert.ok(Math.abs(portrait.top / portrait.height - 0.025) < 0.01, JSON.stringify(portrait));
    press("f");
    assert.deepEqual(await waitForBox(app, (box) => box.bottom < box.height), whole);
    await pause(app, false);
  });

  await t.test("the expressions of a model that has them are on the selector and change it", async () => {
    await choose(app, "dirSelector", `${path.join(models, "packages")}/`);
    await choose(app, "sceneSelector", "haruto/assets/moc/haruto");
    shown = await settleScene(app, { selection: "" });
    assert.equal(await app.execute(`return document.getElementById("expressionSelector").hidden`), true);
    await choose(app, "sceneSelector", "shizuku/assets/moc/shizuku");
    shown = await settleScene(app, { selection: "" });
    await choose(app, "animationSelector", "");
    const selector = await app.execute(
      `const selector = document.getElementById("expressionSelector");
      return { hidden: selector.hidden, labels: [...selector.options].map((option) => option.textContent) };`,
    );
    assert.deepEqual(selector, {
      hidden: false,
      labels: ["Default", "f01.exp.json", "f02.exp.json", "f03.exp.json", "f04.exp.json"],
    });
    const own = await app.screenshot(path.join(shots, "expression-default.png"));
    await choose(app, "expressionSelector", "1");
    const changed = await app.screenshotUntil(
      path.join(shots, "expression-f02.png"),
      (shot) => difference(shot, own) > 0.01,
    );
    assert.ok(difference(changed, own) > 0.01, "f02 changes the face");
  });

  await t.test("a model newer than the Core reads says its format, its editor and the newest read", async (t) => {
    if (!scenes.some(([dir]) => dir === "newer")) return t.skip("the Live2D fixtures are absent");
    await choose(app, "dirSelector", `${path.join(models, "newer")}/`);
    const reason =
      "Ren.moc3 has moc3 format version 6, written by Cubism Editor 5.3 or later; " +
      "the newest format this build reads is 5 (Cubism Editor 5.0)";
    const shown = await app.execute(
      `return new Promise((resolve) => {
        const look = () => {
          const texts = [...document.querySelectorAll("#messages .text")].map((text) => text.textContent);
          if (texts.some((text) => text.includes(arguments[0]))) resolve(texts);
          else requestAnimationFrame(look);
        };
        look();
      });`,
      reason,
    );
    assert.ok(
      shown.some((text) => text.includes(reason)),
      shown.join("\n"),
    );
    assert.match(app.log(), /Ren\.moc3 has moc3 format version 6/);
  });

  assert.equal(await app.close(), 0);
});
