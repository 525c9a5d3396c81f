// The page's confinement in the real window: local files only inside what the user
// opened (a folder on the command line, a picture chosen in the dialog), and there only a
// model's files, pictures once they decode; listings of those folders only; export frames
// refused by their declared length before they are read; the content security policy, no
// navigation away, and script messages from the shell's own script only.
import { test } from "../node-test.mjs";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { repoRoot, start, unavailable, waitFor, removeFolders } from "./harness.mjs";
import { chooseInDialog, focusWindow, windowBox } from "./user.mjs";

const skip = unavailable();

// A model folder with a link out of it, a picture that does not decode, a text file and keys
// in hidden folders; a file beside it, and two pictures in a folder of their own.
function makeTree(work) {
  const models = path.join(work, "models");
  const pictures = path.join(work, "pictures");
  mkdirSync(models);
  mkdirSync(pictures);
  for (const folder of [".ssh", ".git"]) mkdirSync(path.join(models, folder));
  for (const name of ["hero.atlas", "hero.skel", "notes.txt", ".ssh/id_ed25519", ".git/hero.json"])
    writeFileSync(path.join(models, name), name);
  copyFileSync(path.join(repoRoot, "tests/pictures/sky.png"), path.join(models, "hero.png"));
  copyFileSync(path.join(repoRoot, "tests/pictures/cut-short.png"), path.join(models, "broken.png"));
  writeFileSync(path.join(work, "beside.txt"), "beside");
  symlinkSync("../beside.txt", path.join(models, "outward.png"));
  for (const [name, colour] of [
    ["sky.png", "skyblue"],
    ["sea.png", "navy"],
  ])
    execFileSync("convert", ["-size", "16x16", `xc:${colour}`, path.join(pictures, name)]);
  return { models, pictures };
}

const status = (app, file) =>
  app.execute(`return fetch(torvaneShell.fileUrl(${JSON.stringify(file)})).then((r) => r.status, (e) => String(e))`);
const answer = (app, file) =>
  app.execute(
    `return fetch(torvaneShell.fileUrl(${JSON.stringify(file)})).then(async (r) => [r.status, await r.text()])`,
  );

// The outcome of an async script: { ok: value } or { error }, the shell's { kind, message } as
// it came and an Error (of whichever frame) reduced to its message.
const settle = (app, body) =>
  app.execute(`return (async () => { ${body} })().then((value) => ({ ok: value }),
    (error) => ({ error: error.kind ? error : error.message }))`);

test("the page is confined to what the user opened", { skip: skip ?? false, timeout: 120000 }, async (t) => {
  const work = mkdtempSync(path.join(tmpdir(), "torvane-confine-"));
  const { models, pictures } = makeTree(work);
  const app = await start({ args: [models] });
  t.after(async () => {
    app.kill();
    await removeFolders(work, app.home);
  });
  await waitFor(() => app.execute("return document.getElementById('dirSelector').options.length === 1"), {
    what: "the folder of the command line to open",
  });
  await app.execute("document.getElementById('openImageButton').click()");
  await chooseInDialog(path.join(pictures, "sky.png"));
  await waitFor(() => app.execute("return document.body.style.backgroundImage.includes('sky.png')"), {
    what: "the chosen background picture",
  });

  await t.test("serves a model's files inside the opened folder and the chosen picture, 403 for the rest", async () => {
    const cases = [
      [path.join(models, "hero.png"), 200],
      [path.join(models, "hero.skel"), 200],
      [path.join(models, "notes.txt"), 403],
      [path.join(models, ".ssh/id_ed25519"), 403],
      [path.join(models, ".git/hero.json"), 403],
      [path.join(work, "beside.txt"), 403],
      ["/etc/passwd", 403],
      [path.join(models, "outward.png"), 403],
      [path.join(models, "..", "beside.txt"), 403],
      [path.join(pictures, "sky.png"), 200],
      [path.join(pictures, "sea.png"), 403],
    ];
    for (const [file, expected] of cases) assert.equal(await status(app, file), expected, file);
    const refused = cases.filter(([, expected]) => expected === 403).map(([file]) => path.resolve(file));
    await waitFor(() => refused.every((file) => app.log().includes(`refused to serve ${file}: `)), {
      what: "a log line for each refusal",
    });
    assert.equal(
      await app.execute(`return fetch(torvaneShell.fileUrl(${JSON.stringify(path.join(work, "beside.txt"))}))
      .then((r) => r.text())`),
      "",
      "a refusal has no body",
    );
  });

  await t.test("says why a model's file it may give cannot be given", async () => {
    assert.deepEqual(await answer(app, path.join(models, "broken.png")), [
      422,
      "the file ends before its picture does: it is cut short",
    ]);
    assert.deepEqual(await answer(app, path.join(models, "absent.png")), [404, "No such file or directory"]);
  });

  await t.test("lists only folders inside what the user opened", async () => {
    const list = (folder) =>
      settle(app, `return torvaneShell.invoke("get_subdir_files", { folderPath: ${JSON.stringify(folder)} })`);
    for (const folder of [work, "/etc", path.join(models, "..")])
      assert.deepEqual(
        await list(folder),
        { error: { kind: "refused", message: `Not inside the folders opened: ${folder}` } },
        folder,
      );
    assert.ok((await list(models)).ok, "the opened folder is listed");
  });

  // A page can make WebKit carry a body of any size to the shell; the shell refuses it by the
  // length declared before it reads any of it, and reads no more than declared. The page
  // counts its frames while the request is under way.
  await t.test("refuses an export frame of 1 GB by its declared length, drawing on meanwhile", async () => {
    const post = (declared) =>
      app.execute(`return (async () => {
        const { id } = await torvaneShell.invoke("export_start",
          { format: "png", width: 16, height: 16, fps: 30, alpha: false, sound: 0, name: "confined", quality: "preview" });
        let frames = 0, posting = true;
        const count = () => { frames++; if (posting) requestAnimationFrame(count); };
        requestAnimationFrame(count);
        const headers = ${JSON.stringify(declared)} === null ? {} : { "X-Body-Length": ${JSON.stringify(declared)} };
        const response = await fetch(torvaneShell.exportUrl(id, 0), { method: "POST", headers, body: new Uint8Array(2 ** 30) });
        posting = false;
        await torvaneShell.invoke("export_cancel", { id });
        return { status: response.status, error: await response.json(), drawing: frames > 0 };
      })()`);
    const cases = [
      [String(2 ** 30), "a frame of 16 × 16 is 1024 bytes of RGBA, not 1073741824"],
      ["1024", "the request's body is longer than the length it declares"],
      [null, "the request declares no length for its body (X-Body-Length)"],
    ];
    for (const [declared, message] of cases)
      assert.deepEqual(
        await post(declared),
        { status: 400, error: { kind: "invalid", message }, drawing: true },
        String(declared),
      );
  });

  await t.test("opens only paths the user gave, whatever the page names", async () => {
    assert.deepEqual(
      await settle(app, `return torvaneShell.invoke("handle_dropped_path", { path: ${JSON.stringify(work)} })`),
      { error: { kind: "refused", message: `Not a path the user opened: ${work}` } },
    );
    assert.equal(await status(app, path.join(work, "beside.txt")), 403);
  });

  await t.test("runs no inline script or handler", async () => {
    const blocked = await app.execute(`return new Promise((done) => {
      const violations = [];
      document.addEventListener("securitypolicyviolation", (event) => {
        violations.push(event.violatedDirective);
        if (violations.length === 2) done({ violations, inline: window.inlineRan ?? null, handler: window.handlerRan ?? null });
      });
      const script = document.createElement("script");
      script.textContent = "window.inlineRan = true";
      document.body.append(script);
      if (window.inlineRan) done({ violations, inline: true, handler: null });
      const holder = document.createElement("div");
      holder.innerHTML = '<img src="/nothing.png" onerror="window.handlerRan = true">';
      document.body.append(holder);
    })`);
    assert.deepEqual(blocked, { violations: ["script-src-elem", "script-src-attr"], inline: null, handler: null });
  });

  await t.test("stays on its page: no navigation away, no new window", async () => {
    await app.execute("window.stayed = true");
    const attempts = [
      ['window.location = "https://example.invalid"', "refused to navigate to https://example.invalid/"],
      [
        `const link = document.createElement("a");
        link.href = ${JSON.stringify(`app://localhost/@fs${models}/hero.png`)};
        document.body.append(link);
        link.click();`,
        `refused to navigate to app://localhost/@fs${models}/hero.png`,
      ],
    ];
    for (const [script, line] of attempts) {
      await app.execute(script);
      await waitFor(() => app.log().includes(line), { what: line });
    }
    // A window opened by a click, which WebKit's pop-up blocker lets through to the shell.
    // (Opening the folder closed the settings dialog, so nothing is inert.)
    await app.execute(`const link = document.createElement("a");
      link.id = "newWindow";
      link.href = "/index.html";
      link.target = "_blank";
      link.textContent = "new window";
      link.style = "position: fixed; left: 50%; top: 50%; z-index: 10; background: white";
      document.body.append(link);`);
    const { x, y } = await app.execute(
      "const box = newWindow.getBoundingClientRect(); return { x: box.x + 4, y: box.y + 4 }",
    );
    const { left, top } = windowBox();
    focusWindow();
    execFileSync("xdotool", ["mousemove", String(left + Math.round(x)), String(top + Math.round(y)), "click", "1"]);
    await waitFor(() => app.log().includes("refused to open a window"), { what: "the refused window" });
    // A blob: link of the page's own is saved, never shown, whatever it holds.
    await app.execute(`const link = document.createElement("a");
      link.href = URL.createObjectURL(new Blob(["<p>page</p>"], { type: "text/html" }));
      document.body.append(link);
      link.click();`);
    const downloads = path.join(app.home, "Downloads");
    await waitFor(() => existsSync(downloads) && readdirSync(downloads).length === 1, {
      what: "the blob saved as a download",
    });
    assert.deepEqual(await app.execute("return [location.href, window.stayed]"), ["app://localhost/index.html", true]);
  });

  await t.test("takes script messages from the shell's own script only, not from a subframe", async () => {
    const refused = { error: "refused: not from the shell's page script" };
    assert.deepEqual(
      await settle(app, "return window.webkit.messageHandlers.torvane.postMessage({ op: 'inner_size' })"),
      refused,
    );
    assert.deepEqual(
      await settle(
        app,
        `const frame = document.createElement("iframe");
      document.body.append(frame);
      return frame.contentWindow.webkit.messageHandlers.torvane.postMessage({ op: "inner_size" });`,
      ),
      refused,
    );
    assert.deepEqual(await app.execute("return torvaneShell.innerSize()"), { width: 1200, height: 800 });
  });
});
