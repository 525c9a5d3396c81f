// The real window: start-up, the embedded front end, local files, the command
// boundary, the page's shell interface, downloads and the close. (Persistent
// storage cannot be checked here: WebKit gives a view under automation its own
// ephemeral session.) The window opens an archive of the model folder from the
// command line, whose extraction folder is then the page's to read.
import { test } from "../node-test.mjs";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, writeFileSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { appBinary, makeHome, repoRoot, start, unavailable, waitFor, removeFolders } from "./harness.mjs";

const skip = unavailable();

// A small model folder: one Spine scene at the root, one Live2D scene below, and a
// model file whose name needs escaping in a URL.
const ODD_NAME = "a b%25 ü#?.skel";
function makeModels(root) {
  const models = path.join(root, "models");
  mkdirSync(path.join(models, "haru"), { recursive: true });
  for (const name of ["hero.atlas", "hero.skel", "haru/haru.moc3", "haru/haru.model3.json"])
    writeFileSync(path.join(models, name), name);
  copyFileSync(path.join(repoRoot, "tests/pictures/sky.png"), path.join(models, "hero.png"));
  writeFileSync(path.join(models, ODD_NAME), "local bytes");
  return models;
}

// What the file service answers for a folder, headless: the window must hand the page the same.
function headlessScan(folder) {
  return { ok: JSON.parse(execFileSync(appBinary, ["--scan", folder], { encoding: "utf8", stdio: "pipe" })) };
}

// The outcome of an async script: { ok: value } or { error }, an Error object reduced to { message }.
const settle = (app, body) =>
  app.execute(`return (async () => { ${body} })().then((value) => ({ ok: value }),
    (error) => ({ error: error instanceof Error ? { message: error.message } : error }))`);

test("the window", { skip: skip ?? false, timeout: 120000 }, async (t) => {
  const work = mkdtempSync(path.join(tmpdir(), "torvane-window-"));
  const appTmp = path.join(work, "tmp");
  mkdirSync(appTmp);
  const models = makeModels(work);
  const archive = path.join(work, "models.zip");
  execFileSync("bsdtar", ["-a", "-cf", archive, "-C", work, "models"]);
  const home = makeHome();
  const app = await start({ args: [archive], env: { TMPDIR: appTmp }, home });
  let closed = false;
  t.after(async () => {
    if (!closed) app.kill();
    // WebKit's helper processes may still be writing their caches for a moment after the program ended.
    await removeFolders(work, home);
  });

  // The extracted model folder, as the sidebar lists it first.
  const extracted = await waitFor(
    () => app.execute("return document.getElementById('dirSelector').options[0]?.value"),
    { what: "the archive of the command line to open" },
  );

  await t.test("opens one window titled Torvane with a 1200 × 800 client area", async () => {
    assert.equal(await app.title(), "Torvane");
    const info = execFileSync("xwininfo", ["-name", "Torvane"], { encoding: "utf8" });
    assert.match(info, /Width: 1200\n/);
    assert.match(info, /Height: 800\n/);
    const page = await app.execute("return [innerWidth, innerHeight, devicePixelRatio, location.href]");
    assert.deepEqual(page, [1200, 800, 1, "app://localhost/index.html"]);
    assert.deepEqual(await app.execute("return torvaneShell.innerSize()"), { width: 1200, height: 800 });
  });

  await t.test("gives the page a frozen interface with the permitted operations only", async () => {
    const shape = await app.execute("return [Object.isFrozen(torvaneShell), Object.keys(torvaneShell).sort()]");
    assert.deepEqual(shape, [
      true,
      [
        "exportUrl",
        "fileUrl",
        "innerSize",
        "invoke",
        "listen",
        "log",
        "mark",
        "onFileDrop",
        "openDialog",
        "ready",
        "setInnerSize",
        "showInFolder",
        "showing",
      ],
    ]);
    const refused = await settle(
      app,
      "return window.webkit.messageHandlers.torvane.postMessage({ op: 'eval', script: '1' })",
    );
    assert.deepEqual(refused, { error: { message: "refused: not from the shell's page script" } });
  });

  await t.test("serves the embedded front end with its types, and 404 for unknown paths", async () => {
    const answers =
      await app.execute(`return Promise.all(["main.js", "index.html", "style.css", "nothing.js"].map((p) =>
      fetch(p).then((r) => [r.status, r.headers.get("content-type")])))`);
    assert.deepEqual(answers, [
      [200, "text/javascript"],
      [200, "text/html"],
      [200, "text/css"],
      [404, "text/plain"],
    ]);
  });

  await t.test("serves local files by URL, and says a missing one is missing", async () => {
    const fetchFile = (file) =>
      settle(
        app,
        `return fetch(torvaneShell.fileUrl(${JSON.stringify(file)}))
      .then(async (r) => [r.status, r.headers.get("content-type"), await r.text()])`,
      );
    assert.deepEqual(await fetchFile(extracted + ODD_NAME), { ok: [200, "application/octet-stream", "local bytes"] });
    const picture = await fetchFile(`${extracted}hero.png`);
    assert.deepEqual(picture.ok.slice(0, 2), [200, "image/png"]);
    assert.deepEqual(await fetchFile(`${extracted}missing.png`), {
      ok: [404, "text/plain; charset=utf-8", "No such file or directory"],
    });
    assert.deepEqual(await fetchFile(extracted), { ok: [403, "text/plain", ""] }, "a folder is no model's file");
    // The archive's source folder was never opened.
    assert.deepEqual(await fetchFile(path.join(models, ODD_NAME)), { ok: [403, "text/plain", ""] });
  });

  await t.test("answers get_subdir_files with the scan's map, then progress false arrives", async () => {
    await app.execute("window.progressEvents = []; torvaneShell.listen('progress', (p) => progressEvents.push(p))");
    const answer = await settle(
      app,
      `return torvaneShell.invoke("get_subdir_files", { folderPath: ${JSON.stringify(extracted)} })`,
    );
    assert.deepEqual(answer, headlessScan(extracted));
    assert.deepEqual(Object.keys(answer.ok).sort(), [extracted, `${extracted}haru/`]);
    await waitFor(() => app.execute("return progressEvents.length > 0"), { what: "progress" });
    assert.deepEqual(await app.execute("return progressEvents"), [false]);
  });

  await t.test("refuses an unknown command or a bad argument, without progress", async () => {
    await app.execute("progressEvents.length = 0");
    assert.deepEqual(await settle(app, "return torvaneShell.invoke('get_scenes', {})"), {
      error: { kind: "invalid", message: "unknown command get_scenes" },
    });
    assert.deepEqual(await settle(app, "return torvaneShell.invoke('handle_dropped_path', { path: 3 })"), {
      error: { kind: "invalid", message: "command handle_dropped_path: argument path must be a string" },
    });
    assert.deepEqual(await settle(app, "return torvaneShell.invoke('get_subdir_files', {})"), {
      error: { kind: "invalid", message: "command get_subdir_files: missing argument folderPath" },
    });
    // Events arrive in order: once a sound command's progress is in, any of the refused ones would be too.
    await settle(app, `return torvaneShell.invoke("get_subdir_files", { folderPath: ${JSON.stringify(extracted)} })`);
    await waitFor(() => app.execute("return progressEvents.length > 0"), { what: "progress" });
    assert.deepEqual(await app.execute("return progressEvents"), [false]);
  });

  await t.test("renders WebGL onto the window", async () => {
    const pixel = await app.execute(`const canvas = document.createElement("canvas");
      canvas.width = 200;
      canvas.height = 100;
      canvas.style = "display: block";
      // A modal dialog of its own lies above whatever the viewer shows.
      const probe = document.createElement("dialog");
      probe.id = "webglProbe";
      probe.style = "margin: 0; padding: 0; border: 0; inset: 0 auto auto 0";
      probe.append(canvas);
      document.body.append(probe);
      probe.showModal();
      const gl = canvas.getContext("webgl", { preserveDrawingBuffer: true });
      if (!gl) return null;
      gl.clearColor(0, 0.8, 0, 1);
      gl.clear(gl.COLOR_BUFFER_BIT);
      const px = new Uint8Array(4);
      gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
      return Array.from(px);`);
    assert.deepEqual(pixel, [0, 204, 0, 255]);
    const info = execFileSync("xwininfo", ["-name", "Torvane"], { encoding: "utf8" });
    const left = Number(/Absolute upper-left X:\s+(-?\d+)/.exec(info)[1]);
    const top = Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(info)[1]);
    const onScreen = (shot) =>
      execFileSync("convert", [shot, "-format", `%[pixel:p{${left + 100},${top + 50}}]`, "info:"], {
        encoding: "utf8",
      });
    const green = (shot) => /^srgb\(0,204,0\)$/.test(onScreen(shot));
    const shot = await app.screenshotUntil(path.join(process.cwd(), "window-webgl.png"), green);
    assert.match(onScreen(shot), /^srgb\(0,204,0\)$/);
    await app.execute("const probe = document.getElementById('webglProbe'); probe.close(); probe.remove()");
  });

  await t.test("saves page downloads in the download folder without replacing a file", async () => {
    const download = `const link = document.createElement("a");
      link.href = URL.createObjectURL(new Blob(["png bytes"], { type: "image/png" }));
      link.download = "hero.png";
      link.click();`;
    const folder = path.join(home, "Downloads");
    await app.execute(download);
    await waitFor(() => existsSync(path.join(folder, "hero.png")), { what: "the first download" });
    await app.execute(download);
    await waitFor(() => existsSync(path.join(folder, "hero (1).png")), { what: "the second download" });
  });

  await t.test("resizes the client area in physical pixels", async () => {
    assert.deepEqual(
      await app.execute("return torvaneShell.setInnerSize(1000, 700).then(() => [innerWidth, innerHeight])"),
      [1000, 700],
    );
    await app.execute("return torvaneShell.setInnerSize(1200, 800)");
  });

  await app.screenshot(path.join(process.cwd(), "window-shell.png"));

  await t.test("opening an archive three times leaves three extraction folders until the close", async () => {
    for (let i = 1; i < 3; i++) {
      const opened = await settle(
        app,
        `return torvaneShell.invoke("handle_dropped_path", { path: ${JSON.stringify(archive)} })`,
      );
      assert.ok("ok" in opened, JSON.stringify(opened));
    }
    assert.equal(readdirSync(appTmp).length, 3);
  });

  await t.test("closing the window deletes the extraction folders and exits 0", async () => {
    assert.equal(await app.close(), 0);
    closed = true;
    assert.deepEqual(readdirSync(appTmp), []);
  });

  await t.test("opens the PATH of the command line as a drop once the page is ready", async () => {
    const again = await start({ args: [path.relative(process.cwd(), models)], home });
    try {
      // The viewer lists the opened folder's two directories.
      await waitFor(() => again.execute("return document.getElementById('dirSelector').options.length === 2"), {
        what: "the viewer to list the folder",
      });
      assert.equal(await again.close(), 0);
    } finally {
      again.kill();
    }
  });
});
