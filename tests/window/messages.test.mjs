// What the real window tells a user who never sees standard error: one model file named on
// the command line opens its folder with that file's scene and no dialog over it; a scene
// that fails after a moving one leaves nothing of it on screen and says why; a page that
// does not decode is refused with its reason, and the next scene draws; an export
// shows where it was saved and the folder opens in the file manager; and the next start
// lists the path under Recent, which the file service lets the page open again. An archive's
// extraction shows how far it has come, and its Cancel stops it.
import { test } from "../node-test.mjs";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import {
  chmodSync,
  copyFileSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import {
  copyHero,
  makeHome,
  removeFolders,
  repoRoot,
  spineboyMissing,
  start,
  unavailable,
  waitFor,
  webProcess,
} from "./harness.mjs";
import { choose, difference, modelShare } from "./user.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const skip = unavailable() ?? spineboyMissing;

// spineboy as scene "hero" beside a damaged scene "bad", which sorts first, and "broken", whose
// page is 77 bytes of a PNG whose data is cut short.
function makeFolder(root) {
  const folder = path.join(root, "models");
  copyHero(folder);
  writeFileSync(path.join(folder, "bad.skel"), "no skeleton");
  writeFileSync(path.join(folder, "bad.atlas"), "no atlas");
  copyFileSync(path.join(folder, "hero.json"), path.join(folder, "broken.json"));
  const atlas = readFileSync(path.join(folder, "hero.atlas"), "utf8");
  writeFileSync(path.join(folder, "broken.atlas"), atlas.replace("spineboy.png", "broken.png"));
  copyFileSync(path.join(repoRoot, "tests/pictures/cut-short.png"), path.join(folder, "broken.png"));
  return folder;
}

// The desktop's handler of folders, as GIO finds it: a script that notes each folder it is given.
function installFileManager(home) {
  const script = path.join(home, "file-manager");
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> "${home}/shown-folders"\n`);
  chmodSync(script, 0o755);
  const applications = path.join(home, ".local/share/applications");
  mkdirSync(applications, { recursive: true });
  writeFileSync(
    path.join(applications, "test-files.desktop"),
    `[Desktop Entry]\nType=Application\nName=Files\nExec=${script} %u\nMimeType=inode/directory;\n`,
  );
  writeFileSync(
    path.join(home, ".config/mimeapps.list"),
    "[Default Applications]\ninode/directory=test-files.desktop\n",
  );
  return path.join(home, "shown-folders");
}

const keyPress = (app, key) =>
  app.execute(
    `document.body.dispatchEvent(new KeyboardEvent("keydown", { key: ${JSON.stringify(key)}, bubbles: true }))`,
  );
const messageTexts = (app, region) =>
  app.execute(`return [...document.querySelectorAll("#${region} .text")].map((text) => text.textContent)`);

test("the window tells what happens", { skip, timeout: 240000 }, async (t) => {
  const work = mkdtempSync(path.join(tmpdir(), "torvane-messages-"));
  const folder = makeFolder(work);
  const shots = path.join(process.cwd(), "window-messages");
  mkdirSync(shots, { recursive: true });
  const home = makeHome();
  const shownFolders = installFileManager(home);
  // No session bus: the file manager's D-Bus interface is out of reach, and the folder opens.
  const env = { DBUS_SESSION_BUS_ADDRESS: `unix:path=${home}/no-bus` };
  let app = await start({ args: [path.join(folder, "hero.json")], env, home });
  t.after(async () => {
    app.kill();
    await removeFolders(work, home);
  });
  const shot = (name) => path.join(shots, `${name}.png`);

  await t.test("a model file on the command line: its scene, with no dialog over it", async () => {
    await waitFor(() => app.execute("return document.getElementById('sceneSelector').options.length > 0"), {
      what: "the path",
      timeout: 30000,
    });
    assert.equal((await app.execute("return sceneReady()")).name, "hero");
    assert.deepEqual(
      await app.execute("return [...document.getElementById('sceneSelector').options].map((o) => o.value)"),
      ["bad", "broken", "hero"],
    );
    assert.equal(await app.execute("return document.getElementById('dialog').open"), false);
  });

  await t.test("a failing scene after a moving one: the surface cleared, the lists emptied, the reason", async () => {
    await choose(app, "animationSelector", "run");
    const moving = await app.screenshotUntil(shot("1-moving"), (file) => modelShare(file) > 0.02);
    await app.screenshotUntil(shot("2-moved"), (file) => difference(moving, file) > 0.001);
    assert.ok(difference(shot("1-moving"), shot("2-moved")) > 0.001, "the model moves");

    await choose(app, "sceneSelector", "bad");
    const failed = await app.execute("return sceneReady().then(() => null, (error) => error.message)");
    assert.match(failed, /bad\.skel/);
    for (const name of ["3-failed", "4-still-failed"])
      assert.equal(modelShare(await app.screenshotUntil(shot(name), (file) => modelShare(file) === 0)), 0, name);
    assert.deepEqual(await messageTexts(app, "failures"), [
      "Could not show bad: bad.skel: Valid version pattern not found in .skel file",
    ]);
    assert.equal(await app.execute("return document.getElementById('animationSelector').options.length"), 0);
    assert.ok(app.log().includes("Spine scene not loaded:"), "the log line stays");

    await keyPress(app, "d");
    await waitFor(async () => (await messageTexts(app, "news")).includes("Nothing to export: no scene is on show"), {
      what: "the nothing-to-export notice",
    });
  });

  await t.test("a page that does not decode: its reason, the same web process, and the next scene drawn", async () => {
    const web = webProcess(app.pid());
    await choose(app, "sceneSelector", "broken");
    const failed = await app.execute("return sceneReady().then(() => null, (error) => error.message)");
    assert.match(failed, /broken\.png could not be read as a picture/);
    assert.deepEqual(await messageTexts(app, "failures"), [
      "Could not show broken: broken.json: broken.png could not be read as a picture: " +
        "the file ends before its picture does: it is cut short",
    ]);
    await choose(app, "sceneSelector", "hero");
    assert.equal((await app.execute("return sceneReady()")).name, "hero");
    await app.screenshotUntil(shot("5-after-broken"), (file) => modelShare(file) > 0.02);
    assert.ok(modelShare(shot("5-after-broken")) > 0.02, "the next scene is drawn");
    assert.equal(webProcess(app.pid()), web, "the page's process is the one it had");
  });

  await t.test("an export tells where it was saved, and the folder opens in the file manager", async () => {
    await choose(app, "sceneSelector", "hero");
    await app.execute("return sceneReady()");
    await keyPress(app, "d");
    const downloads = path.join(home, "Downloads");
    await waitFor(async () => (await messageTexts(app, "news")).includes(`Saved hero.png\nin ${downloads}`), {
      what: "the saved notice",
      timeout: 30000,
    });
    assert.ok(existsSync(path.join(downloads, "hero.png")));
    await app.screenshot(shot("6-saved"));
    await app.execute(`[...document.querySelectorAll("#news .message")]
      .find((message) => message.textContent.includes("hero.png")).querySelector(".action").click()`);
    await waitFor(() => existsSync(shownFolders), { what: "the file manager" });
    // GIO hands a %u handler the folder as a path or as a file URI, as it sees fit.
    const shown = readFileSync(shownFolders, "utf8").trim();
    assert.equal(shown.startsWith("file:") ? fileURLToPath(shown) : shown, downloads);
    assert.equal(await app.close(), 0);
  });

  await t.test("the next start lists the file under Recent, and opens it from there", async () => {
    app = await start({ env, home });
    await waitFor(() => app.execute("return document.getElementById('dialog').open"), { what: "the dialog" });
    const recent = await app.execute(
      "return [...document.querySelectorAll('#recentList button')].map((button) => [button.textContent, button.title])",
    );
    assert.deepEqual(recent, [["hero.json", path.join(folder, "hero.json")]]);
    await app.screenshot(shot("7-recent"));
    await app.execute("document.querySelector('#recentList button').click()");
    await waitFor(() => app.execute("return document.getElementById('sceneSelector').value === 'hero'"), {
      what: "the recent path",
      timeout: 30000,
    });
    assert.equal((await app.execute("return sceneReady()")).name, "hero");
    assert.equal(await app.close(), 0);
  });
});

// 16 GiB of content: far more than is written before the click lands.
test(
  "an archive's extraction shows its progress with no dialog over it, and Cancel stops it",
  { skip: unavailable() ?? false, timeout: 240000 },
  async (t) => {
    const work = mkdtempSync(path.join(tmpdir(), "torvane-progress-"));
    const archive = path.join(work, "filler.zip");
    execFileSync("python3", [path.join(here, "filler_zip.py"), archive, "16", "1024"]);
    const temp = path.join(work, "temp");
    mkdirSync(temp);
    const app = await start({ args: [archive], env: { TMPDIR: temp } });
    t.after(async () => {
      app.kill();
      await removeFolders(work, app.home);
    });
    const panel = () =>
      app.execute(`return {
      shown: !document.getElementById("extraction").hidden,
      share: document.getElementById("extractionBar").value,
      text: document.getElementById("extractionText").textContent,
      dialog: document.getElementById("dialog").open,
    }`);

    await waitFor(async () => (await panel()).share > 0, { timeout: 60000, what: "the bar to move" });
    const shown = await panel();
    assert.equal(shown.shown, true);
    assert.equal(shown.dialog, false);
    assert.match(shown.text, /^Extracting filler\.zip: \d+ %, \d+ of 16 entries$/);
    const shots = path.join(process.cwd(), "window-messages");
    mkdirSync(shots, { recursive: true });
    await app.screenshot(path.join(shots, "8-extracting.png"));

    await app.execute(`document.getElementById("extractionCancel").click()`);
    await waitFor(async () => (await messageTexts(app, "news")).includes("Opening filler.zip was cancelled"), {
      what: "the cancelled notice",
      timeout: 60000,
    });
    assert.equal((await panel()).shown, false);
    await waitFor(() => readdirSync(temp).length === 0, { what: "the extraction folder to go" });
    assert.equal(await app.close(), 0);
  },
);
