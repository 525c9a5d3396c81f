// One drawing path: `torvane --export` draws a Live2D model as the real window's snapshot
// ("d") draws the same pose, the window paused at that time of the motion and showing the
// whole model, as it opens and as a job draws it. The widget packages as they ship, Cubism 2
// both, and the Cubism 3 sample whose drawables are all culled; the pictures are compared
// with ImageMagick, and each shows the model (two empty pictures would be equal).
import { test } from "../node-test.mjs";
import assert from "node:assert/strict";
import { execFile, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fixturesRoot, homeEnv, makeHome, appBinary, removeFolders, start, unavailable, waitFor } from "./harness.mjs";
import { widgetPackage } from "../viewer/scene-tree.mjs";

const skip = unavailable();
const [SIDE, FPS] = [400, 30];
// The frames compared: the motion's start and a time into it.
const FRAMES = [0, 15];

const WANKO = path.join(fixturesRoot, "live2d/Wanko");
const MODELS = [
  { name: "shizuku", folder: widgetPackage("shizuku") },
  { name: "chitose", folder: widgetPackage("chitose") },
  { name: "Wanko", folder: WANKO, skip: existsSync(WANKO) ? false : `the Live2D samples are absent (${WANKO})` },
];

// The share of a picture's pixels that are not transparent.
function shownShare(file) {
  const args = [file, "-alpha", "extract", "-threshold", "6%", "-format", "%[fx:mean]", "info:"];
  return Number(spawnSync("convert", args, { encoding: "utf8" }).stdout);
}

// The peak signal-to-noise ratio of two pictures of one size, in decibels.
function psnr(a, b) {
  const { stderr } = spawnSync("compare", ["-metric", "PSNR", a, b, "null:"], { encoding: "utf8" });
  const value = stderr.trim().split(" ")[0];
  return value === "inf" ? Infinity : Number(value);
}

function runExport(args, home) {
  return new Promise((resolve) => {
    execFile(appBinary, ["--export", ...args], { env: homeEnv(home) }, (error, stdout, stderr) =>
      resolve({ status: error ? error.code : 0, files: stdout.split("\n").filter(Boolean), stderr }),
    );
  });
}

// The export section's fields as a user sets them in the dialog.
const CHOOSE_EXPORT = `
  for (const [id, value] of Object.entries(arguments[0])) {
    const field = document.getElementById(id);
    field.value = value;
    field.dispatchEvent(new Event("change"));
  }`;

// This WebKitWebDriver has no key actions: a key-down reaches the page's handler as a page event.
const KEY = `
  const key = (key) => document.body.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));`;

// The page pauses, goes to a time of the timeline and saves a snapshot ("d"), as the keys
// and the timeline do it.
const SNAPSHOT_AT = `${KEY}
  const [time] = arguments;
  if (!document.getElementById("playbackBar").classList.contains("stopped")) key(" ");
  const timeline = document.getElementById("timeline");
  timeline.value = String(time);
  timeline.dispatchEvent(new Event("input"));
  key("d");`;

test(
  "the command line exports a Live2D model as the window's snapshot shows it",
  { skip: skip ?? false, timeout: 240000 },
  async (t) => {
    const work = mkdtempSync(path.join(tmpdir(), "torvane-export-pose-"));
    const home = makeHome();
    t.after(() => removeFolders(work, home));
    for (const { name, folder, skip } of MODELS) {
      await t.test(name, { skip }, async (model) => {
        const out = path.join(work, name);
        mkdirSync(out);
        const size = `${SIDE}x${SIDE}`;
        const job = await runExport(
          [folder, "--out", out, "--format", "png", "--fps", String(FPS), "--size", size],
          home,
        );
        assert.equal(job.status, 0, job.stderr);
        const [sequence] = job.files;
        const frames = readdirSync(sequence).sort();

        const app = await start({ args: [folder] });
        try {
          const shown = await waitFor(() => app.execute("return sceneReady().then((scene) => scene.name)"), {
            what: "the scene",
            timeout: 60000,
          });
          assert.equal(shown, name);
          await app.execute(CHOOSE_EXPORT, {
            exportSize: "custom",
            exportWidth: String(SIDE),
            exportHeight: String(SIDE),
            exportBackground: "transparent",
          });
          const snapshot = path.join(app.home, "Downloads", `${name}_${size}.png`);
          for (const frame of FRAMES) {
            await app.execute(SNAPSHOT_AT, frame / FPS);
            await waitFor(() => existsSync(snapshot), { what: `the snapshot at frame ${frame}`, timeout: 30000 });
            const exported = path.join(sequence, frames[frame]);
            const share = shownShare(exported);
            assert.ok(share > 0.05, `frame ${frame} shows ${(share * 100).toFixed(1)} % of its pixels`);
            const ratio = psnr(exported, snapshot);
            assert.ok(ratio >= 40, `frame ${frame} differs from the window's snapshot: ${ratio.toFixed(1)} dB`);
            model.diagnostic(
              `frame ${frame}: ${ratio.toFixed(1)} dB, ${(share * 100).toFixed(0)} % of the pixels shown`,
            );
            rmSync(snapshot);
          }
          assert.equal(await app.close(), 0);
        } finally {
          app.kill();
          await removeFolders(app.home);
        }
      });
    }
  },
);
