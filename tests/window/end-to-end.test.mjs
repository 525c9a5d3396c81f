// One run of the real program driven like a user: a ZIP archive of fixture scenes named
// on the command line, the keys that step directories and scenes, the wheel, the
// settings dialog, both exports, and the close, which removes the extraction folder.
import { test } from "../node-test.mjs";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { makeHome, repoRoot, start, unavailable, waitFor, removeFolders } from "./harness.mjs";
import { difference, modelShare, press, settleScene, wheelOverMiddle } from "./user.mjs";
import { placeHaru, placeShizuku, placeSpineScene, spineFixturesMissing } from "../viewer/scene-tree.mjs";

const skip = unavailable() ?? spineFixturesMissing;
// The settings dialog's language table and the exports come with the dialog's own change.
const dialogMissing = existsSync(path.join(repoRoot, "viewer/locales/zh.json"))
  ? false
  : "the settings dialog and export are not built yet";

// Two directories: live2d/ (haru, shizuku) and spine/ (three versions, both forms).
async function makeArchive(work) {
  const models = path.join(work, "models");
  await placeHaru(path.join(models, "live2d/haru"));
  await placeShizuku(path.join(models, "live2d/shizuku"));
  await placeSpineScene("4.2", "coin", ".skel", path.join(models, "spine/coin-4.2"));
  await placeSpineScene("3.6", "goblins", ".json", path.join(models, "spine/goblins-3.6"));
  await placeSpineScene("3.8", "spineboy", ".skel", path.join(models, "spine/spineboy-3.8"));
  const archive = path.join(work, "models.zip");
  execFileSync("python3", [
    "-c",
    `import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as archive:
    for folder, _, files in os.walk(sys.argv[2]):
        for name in files:
            full = os.path.join(folder, name)
            archive.write(full, os.path.relpath(full, os.path.dirname(sys.argv[2])))`,
    archive,
    models,
  ]);
  return archive;
}

test("a user's session in the real window", { skip: skip || false, timeout: 300000 }, async (t) => {
  const work = mkdtempSync(path.join(tmpdir(), "torvane-e2e-"));
  const appTmp = path.join(work, "tmp");
  mkdirSync(appTmp);
  const archive = await makeArchive(work);
  const home = makeHome();
  const shots = path.join(process.cwd(), "window-e2e");
  mkdirSync(shots, { recursive: true });
  // A screenshot once the screen shows more of the model than `share` (or the last one, after a while).
  const shoot = async (name, share = 0) =>
    modelShare(await app.screenshotUntil(path.join(shots, `${name}.png`), (file) => modelShare(file) > share));
  const app = await start({ args: [archive], env: { TMPDIR: appTmp }, home });
  let closed = false;
  // The scene the last step settled on.
  let shown;
  t.after(async () => {
    if (!closed) app.kill();
    await removeFolders(work, home);
  });

  await t.test("the archive from the command line is extracted and its first scene drawn", async () => {
    shown = await settleScene(app);
    assert.deepEqual([shown.dir, shown.scene, shown.kind], ["live2d", "haru/haru_greeter_t03", "live2d"]);
    assert.equal(readdirSync(appTmp).length, 1, "one extraction folder");
    assert.ok((await shoot("1-first-scene", 0.2)) > 0.2, "haru covers the middle of the window");
  });

  await t.test("s and a step the scenes, w and q the directories", async () => {
    const steps = [
      ["s", { dir: "live2d", scene: "shizuku/shizuku", kind: "live2d" }],
      ["w", { dir: "spine" }],
      ["s", { dir: "spine" }],
      ["a", { dir: "spine" }],
      ["q", { dir: "live2d" }],
    ];
    const seen = [];
    for (const [key, expected] of steps) {
      press(key);
      shown = await settleScene(app, shown);
      seen.push(shown.scene);
      for (const [field, value] of Object.entries(expected))
        assert.equal(shown[field], value, `${key}: ${JSON.stringify(shown)}`);
      assert.ok((await shoot(`2-after-${seen.length}-${key}`, 0.02)) > 0.02, `${key}: ${shown.scene} is drawn`);
    }
    // "s" then "a" came back to the scene "w" opened.
    assert.equal(seen[3], seen[1]);
    assert.notEqual(seen[2], seen[1]);
  });

  await t.test("the wheel zooms the model", async () => {
    const before = await shoot("3-before-zoom");
    // Zoom out: the model fitted may cover the whole middle of the window already.
    wheelOverMiddle(5, 3);
    const after = modelShare(
      await app.screenshotUntil(path.join(shots, "3-after-zoom.png"), (file) => modelShare(file) < before),
    );
    assert.ok(after < before, `zoomed out: ${before} → ${after}`);
  });

  await t.test("e opens the dialog, and the language switches", { skip: dialogMissing }, async () => {
    press("e");
    await waitFor(() => app.execute("return document.getElementById('dialog').open"), { what: "the dialog" });
    const english = await app.execute("return document.getElementById('dialog').innerText");
    await app.execute(`const selector = document.getElementById("languageSelector");
      selector.value = "zh";
      selector.dispatchEvent(new Event("change", { bubbles: true }));`);
    // The table is fetched first: the texts change a moment later.
    const chinese = await waitFor(
      async () => {
        const text = await app.execute("return document.getElementById('dialog').innerText");
        return /[\u4e00-\u9fff]/.test(text) && text;
      },
      { what: "the Chinese texts" },
    );
    assert.notEqual(chinese, english);
    await shoot("4-dialog-zh");
    press("e");
    await waitFor(() => app.execute("return !document.getElementById('dialog').open"), { what: "the dialog to close" });
  });

  await t.test("d saves a PNG and c a WebM that real decoders read", { skip: dialogMissing }, async () => {
    const downloads = path.join(home, "Downloads");
    const saved = (extension) =>
      (existsSync(downloads) ? readdirSync(downloads) : []).filter((name) => name.endsWith(extension));
    press("d");
    const [png] = await waitFor(() => saved(".png").length > 0 && saved(".png"), { what: "the PNG" });
    const identified = execFileSync("identify", ["-format", "%m %w %h", path.join(downloads, png)], {
      encoding: "utf8",
    });
    assert.match(identified, /^PNG \d+ \d+$/);
    press("c");
    const [webm] = await waitFor(() => saved(".webm").length > 0 && saved(".webm"), {
      what: "the WebM",
      timeout: 120000,
    });
    await waitFor(() => app.execute("return document.getElementById('progressBarContainer').hidden"), {
      what: "the export's end",
    });
    const probe = JSON.parse(
      execFileSync(
        "ffprobe",
        ["-v", "error", "-count_frames", "-show_streams", "-of", "json", path.join(downloads, webm)],
        { encoding: "utf8" },
      ),
    );
    const [video] = probe.streams;
    assert.equal(video.codec_name, "vp9");
    assert.ok(Number(video.nb_read_frames) > 1, `${video.nb_read_frames} frames`);
    // The video shows the scene the right way up: its first frame is nearer the snapshot
    // than to the snapshot turned upside down.
    const frame = path.join(work, "frame.png");
    execFileSync("ffmpeg", ["-v", "error", "-i", path.join(downloads, webm), "-frames:v", "1", frame]);
    const upright = path.join(work, "upright.png");
    const flipped = path.join(work, "flipped.png");
    execFileSync("convert", [path.join(downloads, png), "-background", "black", "-flatten", upright]);
    execFileSync("convert", [upright, "-flip", flipped]);
    assert.ok(difference(frame, upright) < difference(frame, flipped), "the video is upside down");
  });

  await t.test("closing the window removes the extraction folder, and the program exits 0", async () => {
    assert.equal(await app.close(), 0);
    closed = true;
    assert.deepEqual(readdirSync(appTmp), []);
  });
});
