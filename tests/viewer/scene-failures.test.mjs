// What the page survives inside: a drawing surface that loses its GL context (lost and given
// back through WEBGL_lose_context, as a GPU reset would) draws the scene on show again and
// takes the next one, and a scene that throws as it draws ends with a message and leaves the
// next scene of its kind drawable.
import { test, before, after } from "../node-test.mjs";
import assert from "node:assert/strict";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { sceneReady, startSession } from "./harness.mjs";
import { watchLive2D } from "./live2d-page.mjs";
import { readSurface } from "./pixels.mjs";
import { placeHaru, placeShizuku, placeSpineScene, spineFixturesMissing } from "./scene-tree.mjs";

let root, session;
// Two scenes of each kind, by the surface they draw on, in the order the sidebar lists them:
// [directory, entry].
const SCENES = {};
before(async () => {
  root = await mkdtemp(path.join(tmpdir(), "torvane-failures-"));
  const folder = (name) => path.join(root, name);
  SCENES.live2dCanvas = [
    [`${folder("haru")}/`, [await placeHaru(folder("haru")), ".moc3"]],
    [`${folder("shizuku")}/`, [await placeShizuku(folder("shizuku")), ".moc"]],
  ];
  if (!spineFixturesMissing) {
    SCENES.spineCanvas = await Promise.all(
      ["goblins", "spineboy"].map(async (name) => [
        `${folder(name)}/`,
        [await placeSpineScene("4.2", name, ".skel", folder(name)), ".skel", ".atlas"],
      ]),
    );
  }
  session = await startSession();
});
after(async () => {
  await session?.close();
  if (root) await rm(root, { recursive: true, force: true });
});

// The viewer with the scenes of `surface` open, the first on show.
async function openViewer(t, surface) {
  const scenes = SCENES[surface];
  const viewer = await session.open({ invoke: () => Object.fromEntries(scenes.map(([dir, entry]) => [dir, [entry]])) });
  t.after(() => viewer.context.close());
  await watchLive2D(viewer.page);
  await viewer.page.evaluate(() => window.__fake.drop(["/models"]));
  assert.equal((await sceneReady(viewer.page)).error, undefined);
  return viewer;
}

// Shows the scene of `dir`, as the sidebar's directory selector does; resolves as sceneReady.
async function choose(page, dir) {
  await page.evaluate((dir) => {
    const selector = document.getElementById("dirSelector");
    selector.value = dir;
    selector.dispatchEvent(new Event("change"));
  }, dir);
  return sceneReady(page);
}

// In the page: the surface's context lost, and unless told, given back. Resolves once it is
// back, or lost; window.__restoreContext() gives it back later and resolves once it is.
function loseContext(page, surface, { restore = true } = {}) {
  return page.evaluate(
    ({ surface, restore }) => {
      const canvas = document.getElementById(surface);
      const gl = canvas.getContext("webgl2") ?? canvas.getContext("webgl");
      const extension = gl.getExtension("WEBGL_lose_context");
      const next = (type) => new Promise((resolve) => canvas.addEventListener(type, resolve, { once: true }));
      // The browser allows it once the lost event has been dispatched, in a later task. The
      // display layer of the Live2D surface asks for it itself.
      const restored = next("webglcontextrestored");
      window.__restoreContext = () => {
        setTimeout(() => gl.isContextLost() && extension.restoreContext());
        return restored;
      };
      const lost = next("webglcontextlost");
      extension.loseContext();
      return lost.then(() => restore && window.__restoreContext());
    },
    { surface, restore },
  );
}

const pause = (page) =>
  page.evaluate(() => import("/state.js").then(({ setPlayback }) => setPlayback({ paused: true })));

for (const surface of ["live2dCanvas", "spineCanvas"]) {
  const skip = surface === "spineCanvas" && spineFixturesMissing;
  test(
    `${surface}: a lost GL context comes back with the scene on show, and the next scene draws`,
    { skip, timeout: 60000 },
    async (t) => {
      const { page, errors } = await openViewer(t, surface);
      const [[, first], [second]] = SCENES[surface];
      await pause(page);
      const before = await readSurface(page, surface);
      assert.ok(before.colouredShare > 0.02, `drawn: ${before.colouredShare}`);
      await loseContext(page, surface);
      const after = await readSurface(page, surface);
      assert.equal(after.digest, before.digest, "drawn again as before");
      assert.deepEqual((await sceneReady(page)).entry, first, "the same scene");

      // A scene chosen while the context is away is drawn once it is back (this browser loads it
      // on the context lost; the real window's refuses, and it loads again).
      await loseContext(page, surface, { restore: false });
      const meanwhile = choose(page, second);
      await page.evaluate(() => window.__restoreContext());
      await meanwhile;
      assert.equal((await sceneReady(page)).dir, second);
      assert.ok((await readSurface(page, surface)).colouredShare > 0.02, "the next scene is drawn");
      assert.ok((await page.evaluate(() => window.__fake.logs)).some((line) => line.includes("lost its GL context")));
      assert.deepEqual(errors, []);
    },
  );
}

// In the page: what makes the scene on show throw as it draws. The Live2D model's runtime binds
// a framebuffer of its own (as for its masks) and throws there; the Spine surface's context
// throws as a batch of the skeleton is drawn.
const BREAKS = {
  live2dCanvas() {
    window.__live2d.last.internalModel.draw = (gl) => {
      gl.bindFramebuffer(gl.FRAMEBUFFER, gl.createFramebuffer());
      throw new Error("a broken mesh");
    };
  },
  spineCanvas() {
    const gl = document.getElementById("spineCanvas").getContext("webgl2");
    gl.drawElements = () => {
      delete gl.drawElements;
      throw new Error("a broken mesh");
    };
  },
};

for (const surface of ["live2dCanvas", "spineCanvas"]) {
  const skip = surface === "spineCanvas" && spineFixturesMissing;
  test(
    `${surface}: a scene that throws as it draws ends with a message, and the next scene draws`,
    { skip, timeout: 60000 },
    async (t) => {
      const { page, errors } = await openViewer(t, surface);
      const [[firstDir], [second]] = SCENES[surface];
      await page.evaluate(BREAKS[surface]);
      await page.waitForFunction(() => document.querySelector("#failures .text"));
      const { name } = await page.evaluate(() => ({
        name: document.getElementById("sceneSelector").selectedOptions[0].text,
      }));
      assert.deepEqual(await page.$$eval("#failures .text", (texts) => texts.map((text) => text.textContent)), [
        `Could not show ${name}: a broken mesh`,
      ]);
      assert.ok(
        (await page.evaluate(() => window.__fake.logs)).some((line) =>
          line.includes("scene failed while drawing: a broken mesh"),
        ),
      );
      assert.equal((await readSurface(page, surface)).drawnShare, 0, "nothing left on show");
      assert.notEqual(firstDir, second);
      assert.equal((await choose(page, second)).error, undefined);
      assert.ok((await readSurface(page, surface)).colouredShare > 0.02, "the next scene is drawn");
      assert.deepEqual(errors, []);
    },
  );
}
