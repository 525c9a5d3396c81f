// Live2D models as people keep them, in the real window: every widget package as it ships,
// a collection of costumes, a renamed Cubism 3 export, a description with a layout and Live2D's
// current samples (Cubism 5's Mao among them), each listed once, found by the file service,
// drawn whole and centred after `f`; the expressions of a model that has them chosen on the
// selector; a model of a newer format refused with what it is.
import { test } from "../node-test.mjs";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { start, unavailable, removeFolders } from "./harness.mjs";
import { choose, press, settleScene, windowBox } from "./user.mjs";
import { drawnBox, watchLive2D } from "../viewer/live2d-page.mjs";
import { placeLive2DLayouts } from "../viewer/scene-tree.mjs";

const skip = unavailable();

// The box of the screenshot's pixels in the window that are neither square of the
// checkerboard (#fff, #ccc), and their share of the window.
function modelPixels(shot) {
  const { left, top, width, height } = windowBox();
  const raw = execFileSync("convert", [shot, "-crop", `${width}x${height}+${left}+${top}`, "-depth", "8", "rgb:-"], {
    maxBuffer: 4 * width * height,
  });
  const box = { left: Infinity, top: Infinity, right: -Infinity, bottom: -Infinity, share: 0 };
  for (let i = 0; i < raw.length; i += 3) {
    const grey = Math.abs(raw[i] - raw[i + 1]) < 6 && Math.abs(raw[i + 1] - raw[i + 2]) < 6;
    if (grey && (raw[i] > 249 || Math.abs(raw[i] - 204) < 6)) continue;
    const [x, y] = [(i / 3) % width, Math.floor(i / 3 / width)];
    box.left = Math.min(box.left, x);
    box.right = Math.max(box.right, x);
    box.top = Math.min(box.top, y);
    box.bottom = Math.max(box.bottom, y);
    box.share++;
  }
  box.share /= raw.length / 3;
  return { ...box, width, height };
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
  // The page as the viewer tests' helpers take it.
  const page = { evaluate: (fn, arg) => app.execute(`return (${fn})(arguments[0])`, arg) };
  let shown = await settleScene(app);
  await watchLive2D(page);

  await t.test("each model is listed once", async () => {
    const listed = await app.execute(LISTED);
    const expected = scenes.map(([dir, scene]) => [`${path.join(models, dir)}/`, scene]);
    const order = (list) => list.map((pair) => pair.join("\n")).sort();
    assert.deepEqual(order(listed), order(expected));
  });

  await t.test("each loads, drawn whole and centred with f, whatever its layout", async () => {
    press("f");
    for (const [dir, scene] of scenes.filter(([dir]) => dir !== "newer")) {
      await choose(app, "dirSelector", `${path.join(models, dir)}/`);
      if ((await app.execute(`return document.getElementById("sceneSelector").value`)) !== scene)
        await choose(app, "sceneSelector", scene);
      shown = await settleScene(app, { selection: "" });
      const name = `${dir}/${scene}`;
      assert.deepEqual([shown.kind, shown.scene], ["live2d", scene], name);
      // No motion: the model holds the pose it was fitted in.
      await choose(app, "animationSelector", "");
      const { width, height } = await app.execute(
        `const { width, height } = document.getElementById("live2dCanvas"); return { width, height };`,
      );
      const box = await drawnBox(page);
      const centre = [(box.left + box.right) / 2 / width, (box.top + box.bottom) / 2 / height];
      assert.ok(
        box.left >= 0 && box.top >= 0 && box.right <= width && box.bottom <= height,
        `${name} inside: ${JSON.stringify(box)}`,
      );
      assert.ok(
        centre.every((share) => Math.abs(share - 0.5) < 0.02),
        `${name} centred: ${centre}`,
      );
      // Once the screen shows it: a pose's parts fade in and out after the motion stops. Within
      // 5 %: a Cubism 2 fit counts the drawables of a pose's hidden parts too (chitose's raised
      // arm, drawn 4 % off the middle with the arm down).
      const middle = (pixels) => [
        (pixels.left + pixels.right) / 2 / pixels.width,
        (pixels.top + pixels.bottom) / 2 / pixels.height,
      ];
      const onScreen = (pixels) => pixels.share > 0.05 && middle(pixels).every((share) => Math.abs(share - 0.5) < 0.05);
      const file = path.join(shots, `${name.replaceAll("/", "_")}.png`);
      const pixels = modelPixels(await app.screenshotUntil(file, (shot) => onScreen(modelPixels(shot))));
      assert.ok(onScreen(pixels), `${name} drawn in the middle: ${JSON.stringify(pixels)}`);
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
