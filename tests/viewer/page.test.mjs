import { test, before, after } from "../node-test.mjs";
import assert from "node:assert/strict";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { sceneReady, startSession } from "./harness.mjs";
import { placeHaru, placeSpineScene, spineFixturesMissing } from "./scene-tree.mjs";

let session;
before(async () => {
  session = await startSession();
});
after(async () => {
  await session?.close();
});

// The model runtimes the page has fetched, by folder under vendor/ ("spine/4.2", "pixi").
const vendorFolders = (page) =>
  page.evaluate(() => {
    const folders = performance
      .getEntriesByType("resource")
      .map(({ name }) => /\/vendor\/(spine\/[^/]+|live2d|pixi[^/]*)\//.exec(new URL(name).pathname)?.[1])
      .filter(Boolean);
    return [...new Set(folders)].sort();
  });

test("the page starts without errors and fetches no model runtime before a scene needs it", async () => {
  const { page, errors, context } = await session.open();
  assert.equal(await page.title(), "Torvane");
  assert.deepEqual(errors, []);
  assert.deepEqual(await vendorFolders(page), []);
  await context.close();
});

test(
  "each runtime comes with the first scene that needs it, and only that one",
  { skip: spineFixturesMissing },
  async () => {
    const folder = await mkdtemp(path.join(tmpdir(), "torvane-runtimes-"));
    const map = {
      [`${folder}/spine/`]: [
        [await placeSpineScene("4.2", "spineboy", ".skel", path.join(folder, "spine")), ".skel", ".atlas"],
      ],
      [`${folder}/haru/`]: [[await placeHaru(path.join(folder, "haru")), ".moc3"]],
    };
    const { page, errors, context } = await session.open({ invoke: () => map });
    try {
      const show = async (dir) => {
        await page.evaluate(async (dir) => {
          const selector = document.getElementById("dirSelector");
          selector.value = dir;
          selector.dispatchEvent(new Event("change"));
        }, dir);
        return sceneReady(page);
      };
      await page.evaluate(() => window.__fake.drop(["/models"]));
      await page.waitForFunction(() => document.getElementById("sceneSelector").options.length > 0);
      assert.equal((await sceneReady(page)).kind, "live2d");
      const live2d = ["live2d", "pixi", "pixi-live2d-engine"];
      assert.deepEqual(await vendorFolders(page), live2d);
      assert.equal((await show(`${folder}/spine/`)).version, "4.2");
      assert.deepEqual(await vendorFolders(page), [...live2d, "spine/4.2"].sort());
      assert.equal((await show(`${folder}/haru/`)).kind, "live2d");
      assert.deepEqual(await vendorFolders(page), [...live2d, "spine/4.2"].sort());
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      await rm(folder, { recursive: true, force: true });
    }
  },
);

// The scene-graph library makes its shaders' and uniforms' code at run time unless its no-eval
// module is there, and the page's policy forbids that: setting up a renderer and drawing a
// Live2D model still works without it, and the first graphic or sprite throws. Here both are
// drawn, once a Cubism 3 model has brought the Live2D stack, with no violation of the policy.
test("the Live2D stack draws the library's own graphics and sprites under the page's policy", async () => {
  const folder = await mkdtemp(path.join(tmpdir(), "torvane-policy-"));
  const map = { [`${folder}/haru/`]: [[await placeHaru(path.join(folder, "haru")), ".moc3"]] };
  const { page, errors, context } = await session.open({
    invoke: () => map,
    beforeLoad: (page) =>
      page.addInitScript(() => {
        window.__violations = [];
        document.addEventListener("securitypolicyviolation", (event) =>
          window.__violations.push(event.violatedDirective),
        );
      }),
  });
  try {
    await page.evaluate(() => window.__fake.drop(["/models"]));
    assert.equal((await sceneReady(page)).kind, "live2d");
    const drawn = await page.evaluate(async () => {
      const canvas = document.createElement("canvas");
      const renderer = new PIXI.WebGLRenderer();
      await renderer.init({ canvas, width: 4, height: 2, backgroundAlpha: 0, preserveDrawingBuffer: true });
      const stage = new PIXI.Container();
      stage.addChild(new PIXI.Graphics().rect(0, 0, 2, 2).fill(0xff0000));
      const sprite = new PIXI.Sprite(PIXI.Texture.WHITE);
      sprite.tint = 0x0000ff;
      sprite.position.set(2, 0);
      sprite.setSize(2, 2);
      stage.addChild(sprite);
      renderer.render({ container: stage });
      const { gl } = renderer;
      const pixels = new Uint8Array(4 * 2 * 4);
      gl.readPixels(0, 0, 4, 2, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
      renderer.destroy();
      return [Array.from(pixels.subarray(0, 4)), Array.from(pixels.subarray(12, 16))];
    });
    assert.deepEqual(drawn, [
      [255, 0, 0, 255],
      [0, 0, 255, 255],
    ]);
    assert.deepEqual(await page.evaluate(() => window.__violations), []);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await rm(folder, { recursive: true, force: true });
  }
});
