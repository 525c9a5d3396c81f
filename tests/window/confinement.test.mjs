// The page's confinement in the real window: local files only inside what the user
// opened (a folder on the command line, a picture chosen in the dialog), the content
// security policy, no navigation away, and script messages from the shell's own script only.
import { test } from "../node-test.mjs";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { start, unavailable, waitFor, removeFolders } from "./harness.mjs";
import { chooseInDialog, focusWindow, windowBox } from "./user.mjs";

const skip = unavailable();

// A model folder with a link out of it, a file beside it, and two pictures in a folder of their own.
function makeTree(work) {
  const models = path.join(work, "models");
  const pictures = path.join(work, "pictures");
  mkdirSync(models);
  mkdirSync(pictures);
  for (const name of ["hero.atlas", "hero.skel", "hero.png"]) writeFileSync(path.join(models, name), name);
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

  await t.test("serves files inside the opened folder and the chosen picture, 403 for everything else", async () => {
    const cases = [
      [path.join(models, "hero.png"), 200],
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
