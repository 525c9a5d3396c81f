// What the real window survives: its web process killed (the page comes back with the scene
// on show and says what happened, and a page that keeps dying is given up), remembered paths
// that cannot be read (the start goes on with nothing remembered), and a drawing surface
// whose GL context is lost and given back.
import { test } from "../node-test.mjs";
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, writeFileSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { tmpdir } from "node:os";
import path from "node:path";
import {
  copyHero,
  makeHome,
  removeFolders,
  spineboyMissing,
  start,
  unavailable,
  waitFor,
  webProcess,
} from "./harness.mjs";
import { choose, modelShare } from "./user.mjs";

// spineboy twice: scenes "alpha" and "hero", so that the scene on show is not the first one.
function makeFolder(root) {
  const folder = path.join(root, "models");
  copyHero(folder);
  for (const suffix of [".json", ".atlas"])
    copyFileSync(path.join(folder, `hero${suffix}`), path.join(folder, `alpha${suffix}`));
  return folder;
}

const SHOTS = path.join(process.cwd(), "window-resilience");

// The window on a folder of models made for the test, ended and cleaned up after it.
async function startOnModels(t, prefix) {
  const work = mkdtempSync(path.join(tmpdir(), prefix));
  mkdirSync(SHOTS, { recursive: true });
  const app = await start({ args: [makeFolder(work)] });
  t.after(async () => {
    app.kill();
    await removeFolders(work, app.home);
  });
  return app;
}

const failures = (app) =>
  app.execute(`return [...document.querySelectorAll("#failures .text")].map((text) => text.textContent)`);

// Kills the web process and attaches to the program again once the page is loaded anew; the
// page then shows what sceneReady() and the selectors tell.
async function killWebProcess(app) {
  const killed = webProcess(app.pid());
  assert.ok(killed, "the web process");
  process.kill(Number(killed), "SIGKILL");
  await waitFor(() => webProcess(app.pid()) !== killed, { what: "the web process to end", timeout: 30000 });
}

async function attachedAfterRestart(app) {
  await app.reattach();
  await waitFor(() => app.execute("return document.readyState === 'complete' && typeof sceneReady === 'function'"), {
    what: "the page loaded anew",
    timeout: 30000,
  });
  // The ready answer has been taken once the dialog or a scene shows.
  await waitFor(
    () =>
      app.execute(
        "return document.getElementById('dialog').open || document.getElementById('sceneSelector').options.length > 0",
      ),
    { what: "the page to start", timeout: 30000 },
  );
}

test(
  "a killed web process: the page comes back showing the scene, and a page that keeps dying is given up",
  {
    skip: unavailable() ?? spineboyMissing,
    timeout: 240000,
  },
  async (t) => {
    const app = await startOnModels(t, "torvane-resilience-");
    const shown = () =>
      app.execute(`return sceneReady().then((description) => ({
      name: description.name,
      scene: document.getElementById("sceneSelector").value,
      dialog: document.getElementById("dialog").open,
    }))`);

    await t.test("kill -9: the page is loaded anew with the scene on show, and says so", async () => {
      assert.equal((await shown()).scene, "alpha");
      await choose(app, "sceneSelector", "hero");
      assert.equal((await shown()).name, "hero");
      await killWebProcess(app);
      await attachedAfterRestart(app);
      assert.deepEqual(await shown(), { name: "hero", scene: "hero", dialog: false });
      assert.deepEqual(await failures(app), ["The view stopped while showing hero and was restarted"]);
      const shot = await app.screenshotUntil(path.join(SHOTS, "1-restarted.png"), (file) => modelShare(file) > 0.02);
      assert.ok(modelShare(shot) > 0.02, "the model is drawn again");
      assert.match(app.log(), /the web process ended unexpectedly/);
    });

    await t.test("killed again and again: once more with the scene, then without it, then not again", async () => {
      await killWebProcess(app);
      await attachedAfterRestart(app);
      assert.equal((await shown()).name, "hero");

      await killWebProcess(app);
      await attachedAfterRestart(app);
      assert.equal(await app.execute("return document.getElementById('dialog').open"), true);
      assert.equal(await app.execute("return document.getElementById('sceneSelector').options.length"), 0);
      assert.deepEqual(await failures(app), [
        "The view stopped again and again while showing hero; it was restarted without it",
      ]);

      await killWebProcess(app);
      await waitFor(() => app.log().includes("the page is not loaded again"), { what: "the page given up" });
      execFileSync("import", ["-window", "root", path.join(SHOTS, "2-given-up.png")]);
      // The window stays until the user closes it.
      process.kill(Number(app.pid()), "SIGTERM");
      assert.equal(
        await waitFor(() => app.exitStatus() !== null, { what: "the program to exit" }).then(app.exitStatus),
        0,
      );
    });
  },
);

// Whatever stands where the remembered paths are kept, the window opens with nothing remembered
// and keeps what stood there aside.
test(
  "remembered paths that cannot be read: the window starts with nothing remembered",
  {
    skip: unavailable() ?? false,
    timeout: 240000,
  },
  async (t) => {
    const cases = [
      ["a folder", (file) => mkdirSync(file)],
      ["a FIFO", (file) => execFileSync("mkfifo", [file])],
      ["not JSON", (file) => writeFileSync(file, '{"recent": ["/a"')],
      ["wrong types", (file) => writeFileSync(file, '{"recent": "/a", "background": 3}')],
    ];
    for (const [what, place] of cases) {
      await t.test(what, async () => {
        const home = makeHome();
        const config = path.join(home, ".config/torvane");
        mkdirSync(config, { recursive: true });
        place(path.join(config, "paths.json"));
        const app = await start({ home });
        try {
          await waitFor(() => app.execute("return document.getElementById('dialog').open"), { what: "the dialog" });
          assert.equal(await app.execute("return document.getElementById('recent').hidden"), true);
          assert.match(app.log(), /cannot read .*paths\.json .*; set it aside as .*paths\.json\.unreadable-/);
          assert.equal(await app.close(), 0);
          assert.deepEqual(
            readdirSync(config).map((name) => name.replace(/-\d{8}-\d{6}$/, "")),
            ["paths.json.unreadable"],
          );
        } finally {
          app.kill();
          await removeFolders(home);
        }
      });
    }
  },
);

// In the page: the Spine surface's GL context lost (as a GPU reset loses it), and
// window.__restoreContext() to give it back, which resolves once it is back.
const LOSE_CONTEXT = `
  return (async () => {
    const canvas = document.getElementById("spineCanvas");
    const gl = canvas.getContext("webgl2") ?? canvas.getContext("webgl");
    const extension = gl.getExtension("WEBGL_lose_context");
    const next = (type) => new Promise((resolve) => canvas.addEventListener(type, resolve, { once: true }));
    const lost = next("webglcontextlost");
    const restored = next("webglcontextrestored");
    window.__restoreContext = () => {
      setTimeout(() => extension.restoreContext());
      return restored;
    };
    extension.loseContext();
    await lost;
  })();`;

test(
  "a lost GL context: a scene chosen meanwhile loads once it is back, and the scene on show draws again",
  { skip: unavailable() ?? spineboyMissing, timeout: 120000 },
  async (t) => {
    const app = await startOnModels(t, "torvane-context-");
    const ready = () => app.execute(`return sceneReady().then((scene) => scene.name, (error) => error.message)`);
    // The Spine surface read back after two frames: the share of its pixels drawn, and a digest.
    const surface = async (name) => {
      await app.screenshot(path.join(SHOTS, `${name}.png`));
      return app.execute(`return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))).then(async () => {
        const surface = document.getElementById("spineCanvas");
        const context = new OffscreenCanvas(surface.width, surface.height).getContext("2d");
        context.drawImage(surface, 0, 0);
        const { data } = context.getImageData(0, 0, surface.width, surface.height);
        let drawn = 0;
        for (let i = 3; i < data.length; i += 4) if (data[i] > 0) drawn++;
        const digest = [...new Uint8Array(await crypto.subtle.digest("SHA-256", data))].join();
        return { share: drawn / (data.length / 4), digest };
      })`);
    };
    assert.equal(await ready(), "alpha");

    // This web view makes nothing on a lost context: the scene chosen then fails.
    await app.execute(LOSE_CONTEXT);
    await choose(app, "sceneSelector", "hero");
    assert.match(await ready(), /Spine scene not loaded: .*hero.json: Couldn't create shader/);
    assert.match((await failures(app)).join(), /Could not show hero/);
    await app.execute("return window.__restoreContext()");
    assert.equal(await ready(), "hero");
    assert.deepEqual(await failures(app), []);
    const before = await surface("3-context-back-new-scene");
    assert.ok(before.share > 0.1, `the scene chosen is drawn: ${before.share}`);

    // With the scene on show, which draws anew after: its debug view over it. (The surface
    // keeps its last picture while the context is away.)
    await app.execute(LOSE_CONTEXT);
    await app.execute("return window.__restoreContext()");
    assert.equal(await ready(), "hero");
    await app.execute(`return import("/state.js").then(({ setOption }) => setOption("debug", true))`);
    const after = await surface("4-context-back-debug-view");
    assert.ok(after.share > 0.1 && after.digest !== before.digest, `drawn anew: ${after.share}`);
    assert.match(app.log(), /Spine: the drawing surface lost its GL context/);
    assert.equal(await app.close(), 0);
  },
);
