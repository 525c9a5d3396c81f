// Live2D's current samples, one of each moc3 format generation (../shared/fixtures/live2d): the
// Cubism 5 model Mao (format 5) opens, draws, moves, and takes its expressions, motions and pose
// as the Cubism 3 ones beside it do; Ren (format 6, newer than the Core reads) is refused with its
// format, the editor that writes it and the newest format this build reads.
import { test, before, after } from "../node-test.mjs";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import path from "node:path";
import { fixturesRoot, sceneReady, startSession } from "./harness.mjs";
import { watchLive2D } from "./live2d-page.mjs";
import { changedShare, near, readSurface, steadyRegion, surfacePixels } from "./pixels.mjs";
import { fakeExportService, steps } from "./export-fixtures.mjs";
import { chooseExport, exportAndWait } from "./export-page.mjs";

const LIVE2D = path.join(fixturesRoot, "live2d");
const skip = existsSync(LIVE2D) ? false : `Live2D fixtures not found at ${LIVE2D} (set TORVANE_FIXTURES)`;
const VIEWPORT = { width: 960, height: 720 };
const WHOLE = { x: 0, y: 0, ...VIEWPORT };
const folderOf = (name) => `${path.join(LIVE2D, name)}/`;
const MAP = Object.fromEntries(["Haru", "Mao", "Ren", "Wanko"].map((name) => [folderOf(name), [[name, ".moc3"]]]));

let session;
before(async () => {
  if (!skip) session = await startSession();
});
after(async () => {
  await session?.close();
});

async function openFixture(t, name) {
  const viewer = await session.open({ viewport: VIEWPORT, invoke: () => MAP });
  t.after(() => viewer.context.close());
  const { page } = viewer;
  await watchLive2D(page);
  await page.evaluate(() => window.__fake.drop(["/live2d"]));
  await sceneReady(page);
  if ((await page.inputValue("#dirSelector")) !== folderOf(name))
    await page.selectOption("#dirSelector", folderOf(name));
  await page.mouse.move(100, 100);
  return { ...viewer, shown: await sceneReady(page) };
}

test("every moc3 format the Core reads opens, draws and moves", { skip }, async (t) => {
  for (const [name, format, expressions] of [
    ["Haru", "Live2D Cubism 3 (moc3 v1)", 8],
    ["Wanko", "Live2D Cubism 3 (moc3 v1)", 0],
    ["Mao", "Live2D Cubism 5 (moc3 v5)", 8],
  ]) {
    const { page, errors, shown } = await openFixture(t, name);
    assert.equal(shown.error, undefined, name);
    assert.equal(shown.details.format, format, name);
    assert.equal(shown.expressions.length, expressions && expressions + 1, `${name}: Default and its expressions`);
    const surface = await readSurface(page, "live2dCanvas");
    assert.ok(surface.colouredShare > 0.05, `${name} is drawn: ${surface.colouredShare}`);
    // Its first motion plays: its parameters a few frames apart differ.
    const posed = () => Array.from(window.__live2d.last.internalModel.coreModel._model.parameters.values).join();
    const before = await page.evaluate(posed);
    await page.waitForFunction(
      (value) => Array.from(window.__live2d.last.internalModel.coreModel._model.parameters.values).join() !== value,
      before,
    );
    assert.deepEqual(errors, [], name);
    assert.deepEqual(await page.evaluate(() => window.__fake.logs), [], name);
  }
});

test(
  "Mao's expressions change its face, its motions play and its pose keeps one arm of each pair",
  { skip },
  async (t) => {
    const { page, errors, shown } = await openFixture(t, "Mao");
    // Only what the user changes moves the model: no breath, no blink.
    await page.evaluate(() => {
      const { internalModel } = window.__live2d.last;
      internalModel.eyeBlink = undefined;
      internalModel.updateNaturalMovements = () => {};
    });
    // The whole model in the window, its face too.
    await page.keyboard.press("f");
    await page.selectOption("#animationSelector", "");
    const still = await steadyRegion(page, "live2dCanvas", WHOLE, { noise: 0.002 });
    const expression = shown.expressions.find((option) => option.label === "exp_03.exp3.json").value;
    await page.selectOption("#expressionSelector", expression);
    const changed = await steadyRegion(page, "live2dCanvas", WHOLE, { noise: 0.002 });
    const share = await changedShare(page, still, changed);
    // Its eyes close: about a thousandth of the window, the model fitted whole.
    assert.ok(share > 0.0004, `the expression shows: ${share}`);
    // Default brings its own face back (a layer whose expressions fade on a clock of their own
    // left the expression on show).
    await page.selectOption("#expressionSelector", "");
    const back = await changedShare(page, still, await steadyRegion(page, "live2dCanvas", WHOLE, { noise: 0.002 }));
    assert.ok(back < share / 10, `Default shows its own face: ${back} changed`);

    const motion = shown.animations.find((option) => option.label === "special_01.motion3.json").value;
    await page.selectOption("#animationSelector", motion);
    await page.waitForFunction(() => window.__live2d.last.internalModel.motionManager.playing);
    // One arm of each pair shows, once the pose's fade between them has run its first frames.
    await page.waitForFunction(() => {
      const { parts } = window.__live2d.last.internalModel.coreModel._model;
      const [leftA, leftB, rightA, rightB] = ["PartArmLA", "PartArmLB", "PartArmRA", "PartArmRB"].map(
        (id) => parts.opacities[parts.ids.indexOf(id)],
      );
      return [leftA + leftB, rightA + rightB].every((sum) => Math.abs(sum - 1) < 0.01);
    });
    assert.deepEqual(errors, []);
  },
);

test("a clip of Mao holds its motion frame by frame", { skip }, async (t) => {
  const { page, errors, shown } = await openFixture(t, "Mao");
  const service = await fakeExportService(page);
  await page.evaluate(() => {
    const invoke = window.__fakeInvoke;
    window.__fakeInvoke = (command, args) =>
      command.startsWith("export_") ? window.__exportInvoke(command, args) : invoke(command, args);
  });
  await page.exposeFunction("__exportInvoke", async (command, args) => {
    try {
      return { ok: true, value: await service.invoke(command, args) };
    } catch (error) {
      return { ok: false, error: String(error) };
    }
  });
  const motion = shown.animations.find((option) => option.label === "mtn_02.motion3.json").value;
  await page.selectOption("#animationSelector", motion);
  await chooseExport(page, { exportSize: "custom", exportWidth: "200", exportHeight: "300" });
  await chooseExport(page, { exportFpsChoice: "other", exportFps: "15" });
  const [clip] = await exportAndWait(page, service, 1);
  assert.equal(clip.outcome, "finished");
  // 3.47 s at 15 frames a second.
  assert.equal(clip.frames.length, 52);
  const drawn = (frame) => frame.filter((_, i) => i % 4 === 3 && frame[i] > 0).length / (200 * 300);
  assert.ok(drawn(clip.frames[0]) > 0.1, `the first frame shows Mao: ${drawn(clip.frames[0])}`);
  const { between } = steps(clip.frames);
  assert.ok(between.filter((step) => step > 0).length > 40, `the motion moves from frame to frame: ${between}`);
  assert.deepEqual(errors, []);
});

test(
  "a model of a format newer than the Core reads says which, who writes it and the newest read",
  { skip },
  async (t) => {
    const { page, shown } = await openFixture(t, "Ren");
    const moc = `${folderOf("Ren")}Ren.moc3`;
    const reason =
      "has moc3 format version 6, written by Cubism Editor 5.3 or later; " +
      "the newest format this build reads is 5 (Cubism Editor 5.0)";
    assert.ok(
      shown.error.endsWith(`${moc}, described by ${folderOf("Ren")}Ren.model3.json: ${moc} ${reason}`),
      shown.error,
    );
    // In the window, and on the diagnostic log.
    await page.waitForFunction(
      (reason) => [...document.querySelectorAll("#messages .text")].some((text) => text.textContent.includes(reason)),
      reason,
    );
    assert.ok((await page.evaluate(() => window.__fake.logs)).some((line) => line.includes(reason)));
    await page.selectOption("#dirSelector", folderOf("Mao"));
    assert.equal((await sceneReady(page)).details.format, "Live2D Cubism 5 (moc3 v5)", "the next model opens");
  },
);

// The mean colour of the model's opaque pixels on the surface: those alike over a black and a
// white background, each channel 0 to 255.
async function opaqueMean(page) {
  const over = async (color) => {
    await page.evaluate(
      (color) => import("/state.js").then((state) => state.setBackground({ color, imageUrl: "" })),
      color,
    );
    return surfacePixels(page, "live2dCanvas");
  };
  const [black, white] = [await over("#000000"), await over("#ffffff")];
  const sum = [0, 0, 0];
  let count = 0;
  for (let i = 0; i < black.length; i += 4) {
    if (black[i] !== white[i] || black[i + 1] !== white[i + 1] || black[i + 2] !== white[i + 2]) continue;
    for (let channel = 0; channel < 3; channel++) sum[channel] += black[i + channel];
    count++;
  }
  return sum.map((value) => Math.round(value / count));
}

// Mao's colour parameters (ParamAllColor1 and 2) drive the multiply and screen colours of most
// of its drawables: at their maximum the official Cubism renderer draws the whole model
// yellow-green. The expected mean colours of the model's opaque pixels are those of the
// official framework's renderer drawing the same pose (a layer without these colours keeps the
// first, with a white glow); its picture and this one were also compared by eye.
test("Mao's colour parameters tint it as the official renderer does", { skip }, async (t) => {
  const { page, errors } = await openFixture(t, "Mao");
  await page.selectOption("#animationSelector", "");
  // Held still: the idle pose breathes and blinks.
  await page.evaluate(() => import("/state.js").then(({ setPlayback }) => setPlayback({ paused: true })));
  await page.selectOption("#settingSelector", "parameters");
  const own = await opaqueMean(page);
  assert.ok(near(own, [161, 140, 147]), `its own colours: ${own}`);
  for (const parameter of ["ParamAllColor1", "ParamAllColor2"]) {
    const slider = page
      .locator("#parameter > .item", { has: page.locator(`label[title="${parameter}"]`) })
      .locator("input");
    await slider.fill(await slider.getAttribute("max"));
  }
  const tinted = await opaqueMean(page);
  assert.ok(near(tinted, [231, 255, 144]), `tinted: ${tinted}`);
  assert.deepEqual(errors, []);
});
