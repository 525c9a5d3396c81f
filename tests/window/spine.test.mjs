// Spine skeletons of every version in the real window: skin-made models open drawn, on their
// Skins panel; the panel selector of WebKit's pop-up offers only the Spine panels; the debug
// view on `b`, an animation over the main one on the Layer selector, and `f` fitting the
// model after a zoom.
import { test } from "../node-test.mjs";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { start, unavailable, removeFolders, waitFor } from "./harness.mjs";
import { choose, press, settleScene, shownBoxOf, wheelOverMiddle, windowBox } from "./user.mjs";
import { placeSpineScene, spineFixturesMissing } from "../viewer/scene-tree.mjs";

const skip = unavailable() ?? spineFixturesMissing;

// Each in a folder of its own below one folder, so that they form one directory, in the
// order the sidebar lists them (the folders' byte order); 4.3's spineboy last. 3.6 and 3.7
// binaries go through our own reader.
const SCENES = [
  ...["3.6", "3.7", "3.8", "4.0", "4.1", "4.2"].map((version) => ({ version, name: "goblins", form: ".skel" })),
  { version: "4.2", name: "cloud-pot", form: ".skel" },
  { version: "4.2", name: "mix-and-match", form: ".json" },
  { version: "4.2", name: "spineboy", form: ".skel" },
  ...["skeleton2", "spineboy"].map((name) => ({ version: "4.3", name, form: ".json" })),
]
  .map((scene) => ({ ...scene, folder: `${scene.version}-${scene.name}` }))
  .sort((a, b) => (a.folder < b.folder ? -1 : 1));
const SKINNED = new Set(["goblins", "mix-and-match"]);

// The share of the window's pixels that are neither square of the checkerboard (#fff, #ccc).
function modelShare(shot) {
  const { left, top, width, height } = windowBox();
  const raw = execFileSync("convert", [shot, "-crop", `${width}x${height}+${left}+${top}`, "-depth", "8", "rgb:-"], {
    maxBuffer: 4 * width * height,
  });
  let model = 0;
  for (let i = 0; i < raw.length; i += 3) {
    const grey = Math.abs(raw[i] - raw[i + 1]) < 6 && Math.abs(raw[i + 1] - raw[i + 2]) < 6;
    if (!(grey && (raw[i] > 249 || Math.abs(raw[i] - 204) < 6))) model++;
  }
  return model / (raw.length / 3);
}

// The normalised root-mean-square difference of two screenshots.
function difference(a, b) {
  const { stderr } = spawnSync("compare", ["-metric", "RMSE", a, b, "null:"], { encoding: "utf8" });
  return Number(/\(([\d.e-]+)\)/.exec(stderr)[1]);
}

// What the sidebar shows of the scene: the panel selector's options and choice, the skins ticked.
const SIDEBAR = `
  const selector = document.getElementById("settingSelector");
  return {
    panels: [...selector.options].map((option) => [option.value, option.textContent]),
    chosen: selector.value,
    skins: [...document.querySelectorAll("#skin .item")].filter((row) => row.querySelector("input").checked)
      .map((row) => row.querySelector("label").title),
    debug: document.getElementById("debugCheckbox").checked,
  };`;

// The box around the drawn pixels of the Spine surface, read back in the page, its right and
// bottom the last columns and rows drawn.
const DRAWN_BOX = `
  const box = (() => { ${shownBoxOf("spineCanvas")} })();
  return { ...box, right: box.right - 1, bottom: box.bottom - 1 };`;

test("Spine skeletons of every version in the real window", { skip: skip || false, timeout: 300000 }, async (t) => {
  const work = mkdtempSync(path.join(tmpdir(), "torvane-spine-window-"));
  const scenes = path.join(work, "models", "scenes");
  for (const scene of SCENES)
    scene.stem = await placeSpineScene(scene.version, scene.name, scene.form, path.join(scenes, scene.folder));
  const shots = path.join(process.cwd(), "window-spine");
  mkdirSync(shots, { recursive: true });
  const app = await start({ args: [path.dirname(scenes)] });
  t.after(async () => {
    app.kill();
    await removeFolders(work, app.home);
  });
  const shot = (name, check = () => true) => app.screenshotUntil(path.join(shots, `${name}.png`), check);
  let shown;

  await t.test("each opens drawn; skin-made ones on their Skins panel with the first skin ticked", async () => {
    for (const [index, { version, name, folder, stem }] of SCENES.entries()) {
      if (index > 0) press("s");
      shown = await settleScene(app, shown);
      assert.equal(shown.scene, `${folder}/${stem}`);
      const sidebar = await app.execute(SIDEBAR);
      if (SKINNED.has(name)) {
        assert.deepEqual(sidebar.panels, [
          ["skins", "Skins"],
          ["attachments", "Attachments"],
        ]);
        assert.equal(sidebar.chosen, "skins");
        assert.deepEqual(sidebar.skins, [name === "goblins" ? "goblin" : "full-skins/girl"]);
      } else {
        assert.deepEqual(sidebar.panels, [["attachments", "Attachments"]]);
      }
      const share = modelShare(await shot(`1-${version}-${name}`, (file) => modelShare(file) > 0.03));
      assert.ok(share > 0.03, `${version} ${name} is drawn (${share})`);
    }
  });

  await t.test("cloud-pot and spineboy's aim fill the window with the body", async (t) => {
    // Paused, a scene opens at the start of its animation and holds it.
    await app.execute(`return import("/state.js").then(({ setPlayback }) => setPlayback({ paused: true }))`);
    for (const { folder, name, animation, centred } of [
      // Its animation moves it 600 units to the left and back: it starts right of the middle.
      { folder: "4.2-cloud-pot", name: "cloud-pot", animation: "playing-in-the-rain", centred: false },
      { folder: "4.2-spineboy", name: "spineboy", animation: "aim", centred: true },
    ]) {
      await choose(app, "sceneSelector", `${folder}/${name}`);
      shown = await settleScene(app, { selection: "" });
      assert.equal(await app.execute(`return document.getElementById("animationSelector").value`), animation);
      const box = await app.execute(DRAWN_BOX);
      await shot(`2-${name}-${animation}`);
      const offset = [
        (box.left + box.right + 1) / 2 / box.width - 0.5,
        (box.top + box.bottom + 1) / 2 / box.height - 0.5,
      ];
      const fills = Math.max((box.right + 1 - box.left) / box.width, (box.bottom + 1 - box.top) / box.height);
      const percent = (share) => `${Math.round(share * 1000) / 10} %`;
      t.diagnostic(`${name} ${animation}: centre ${offset.map(percent).join(" and ")} off, fills ${percent(fills)}`);
      assert.ok(fills > 0.85, `${name} fills ${fills}`);
      if (centred)
        assert.ok(
          offset.every((share) => Math.abs(share) < 0.02),
          `${name} centred: ${offset}`,
        );
    }
    await app.execute(`return import("/state.js").then(({ setPlayback }) => setPlayback({ paused: false }))`);
  });

  await t.test("b shows the debug view and hides it again", async () => {
    // The walk carried from goblins would move; "aim" holds one pose.
    await choose(app, "animationSelector", "aim");
    // Once the screen holds still: the compositor shows a frame a while after it is drawn.
    const previous = path.join(shots, "2-spineboy-previous.png");
    await app.screenshot(previous);
    const plain = await shot("2-spineboy", (file) => {
      const still = difference(file, previous) < 0.002;
      execFileSync("cp", [file, previous]);
      return still;
    });
    press("b");
    const debugged = await shot("2-spineboy-debug", (file) => difference(file, plain) > 0.01);
    assert.ok(difference(debugged, plain) > 0.01, "the debug view is drawn");
    assert.equal((await app.execute(SIDEBAR)).debug, true);
    press("b");
    const again = await shot("2-spineboy-again", (file) => difference(file, plain) < 0.002);
    assert.ok(difference(again, plain) < 0.002, "and goes");
  });

  await t.test("the Layer selector lays an animation over the main one", async () => {
    const plain = path.join(shots, "2-spineboy-again.png");
    await choose(app, "layerSelector", "walk");
    press("b");
    const layered = await shot("3-spineboy-layer-debug", (file) => difference(file, plain) > 0.01);
    assert.ok(difference(layered, plain) > 0.01);
    press("b");
    await choose(app, "layerSelector", "");
  });

  await t.test("f fits the model again after a zoom", async () => {
    wheelOverMiddle(4, 8);
    const pastEdges = (box) => box.top === 0 || box.bottom === box.height - 1;
    await waitFor(async () => pastEdges(await app.execute(DRAWN_BOX)), { what: "the zoom" });
    await shot("4-spineboy-zoomed");
    press("f");
    const inside = (box) => box.left > 0 && box.top > 0 && box.right < box.width - 1 && box.bottom < box.height - 1;
    const box = await waitFor(async () => ((box) => inside(box) && box)(await app.execute(DRAWN_BOX)), {
      what: "the fit",
    });
    await shot("4-spineboy-fitted");
    assert.ok(box.bottom - box.top > 0.9 * box.height, `fitted ${JSON.stringify(box)}`);
  });

  assert.equal(await app.close(), 0);
});
