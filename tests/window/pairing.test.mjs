// Skeletons that no atlas is named after, in the real window, as real exports keep them: two
// sharing one atlas that holds both sets of regions, both editions of an official 4.2 export
// beside their one atlas, and a skeleton with no atlas at all. Every skeleton with an atlas is
// listed and drawn, the one without is named in a message, and opening one model file shows
// that file's scene.
import { test } from "../node-test.mjs";
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fixturesRoot, removeFolders, spineboyMissing, start, unavailable, waitFor } from "./harness.mjs";
import { modelShare, press, settleScene } from "./user.mjs";

const skip = unavailable() ?? spineboyMissing;
const fixture = (name, file) => path.join(fixturesRoot, "spine/4.2", name, file);

function makeModels(root) {
  const models = path.join(root, "models");
  const editions = path.join(models, "editions");
  const shared = path.join(models, "shared");
  const lonely = path.join(models, "lonely");
  for (const folder of [editions, shared, lonely]) mkdirSync(folder, { recursive: true });
  // As the 4.2 export folders ship: name-ess and name-pro, each as .skel and .json.
  for (const edition of ["ess", "pro"]) {
    for (const form of [".skel", ".json"])
      copyFileSync(fixture("spineboy", `spineboy-pro${form}`), path.join(editions, `spineboy-${edition}${form}`));
  }
  for (const file of ["spineboy.atlas", "spineboy.png"])
    copyFileSync(fixture("spineboy", file), path.join(editions, file));
  copyFileSync(fixture("coin", "coin-pro.json"), path.join(shared, "wild.json"));
  copyFileSync(fixture("goblins", "goblins-pro.skel"), path.join(shared, "scatter.skel"));
  const atlases = ["coin", "goblins"].map((name) => readFileSync(fixture(name, `${name}.atlas`), "utf8"));
  writeFileSync(path.join(shared, "symbols.atlas"), atlases.join("\n"));
  for (const name of ["coin", "goblins"]) copyFileSync(fixture(name, `${name}.png`), path.join(shared, `${name}.png`));
  copyFileSync(fixture("coin", "coin-pro.json"), path.join(lonely, "coin.json"));
  return models;
}

const failureTexts = (app) =>
  app.execute(`return [...document.querySelectorAll("#failures .text")].map((text) => text.textContent)`);

test("skeletons paired by content in the real window", { skip, timeout: 240000 }, async (t) => {
  const work = mkdtempSync(path.join(tmpdir(), "torvane-pairing-"));
  const models = makeModels(work);
  const shots = path.join(process.cwd(), "window-pairing");
  mkdirSync(shots, { recursive: true });
  let app = await start({ args: [models] });
  t.after(async () => {
    app.kill();
    await removeFolders(work, app.home);
  });

  await t.test("every skeleton with an atlas is listed and drawn", async () => {
    const listed = await waitFor(
      () =>
        app.execute(`const dirs = [...document.getElementById("dirSelector").options].map((o) => o.value.split("/").at(-2));
          const scenes = [...document.getElementById("sceneSelector").options].map((o) => o.value);
          return scenes.length > 0 && { dirs, scenes };`),
      { what: "the scenes", timeout: 30000 },
    );
    assert.deepEqual(listed, { dirs: ["editions", "shared"], scenes: ["spineboy", "spineboy-pro"] });
    let shown;
    for (const [key, dir, scene] of [
      [null, "editions", "spineboy"],
      ["s", "editions", "spineboy-pro"],
      ["w", "shared", "scatter"],
      ["s", "shared", "wild"],
    ]) {
      if (key) press(key);
      shown = await settleScene(app, shown);
      assert.deepEqual([shown.dir, shown.scene, shown.kind], [dir, scene, "spine"]);
      const shot = await app.screenshotUntil(
        path.join(shots, `${dir}-${scene}.png`),
        (file) => modelShare(file) > 0.03,
      );
      assert.ok(modelShare(shot) > 0.03, `${dir}/${scene} is drawn`);
    }
  });

  await t.test("the skeleton without an atlas is named in a message", async () => {
    assert.deepEqual(await failureTexts(app), [
      "Spine skeletons left out, without a usable atlas (1): lonely/coin.json",
    ]);
    assert.match(app.log(), /lonely\/coin\.json \(no atlas in its folder or above\)/);
  });

  // A file manager's "Open with": the other edition's JSON, and a skeleton paired by content.
  for (const [file, scene] of [
    ["editions/spineboy-pro.json", "spineboy-pro"],
    ["shared/scatter.skel", "scatter"],
  ]) {
    await t.test(`opening ${file} shows its scene`, async () => {
      assert.equal(await app.close(), 0);
      app = await start({ args: [path.join(models, file)], home: app.home });
      const shown = await settleScene(app);
      assert.deepEqual([shown.scene, shown.kind], [scene, "spine"]);
      assert.deepEqual(await failureTexts(app), []);
    });
  }
});
