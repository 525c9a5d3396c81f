// Exports in the real program: "d" and "c" on a Spine scene, the files checked
// in the download folder (the PNG with ImageMagick, the WebM with ffprobe): the clip
// holds one cycle, frame-exact, whatever the machine draws meanwhile.
import { test } from "../node-test.mjs";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { copyHero, spineboyMissing, start, unavailable, waitFor, removeFolders } from "./harness.mjs";
import { choose } from "./user.mjs";

const skip = unavailable() ?? spineboyMissing;
// The length of spineboy's "run".
const RUN_SECONDS = 2 / 3;

function makeScene(root) {
  const folder = path.join(root, "scene");
  copyHero(folder);
  return folder;
}

// This WebKitWebDriver supports neither key actions nor typing into an element, so the
// key-down reaches the page's handler as a page event.
const keyPress = (app, key) =>
  app.execute(
    `document.body.dispatchEvent(new KeyboardEvent("keydown", { key: ${JSON.stringify(key)}, bubbles: true }))`,
  );

test('"d" and "c" save a PNG and a WebM of the scene in the download folder', { skip, timeout: 120000 }, async () => {
  const work = mkdtempSync(path.join(tmpdir(), "torvane-export-window-"));
  const app = await start({ args: [makeScene(work)] });
  try {
    await waitFor(() => app.execute("return document.getElementById('sceneSelector').options.length > 0"), {
      what: "the path",
      timeout: 30000,
    });
    assert.equal((await app.execute("return sceneReady()")).animation, "aim");
    await choose(app, "animationSelector", "run");
    const downloads = path.join(app.home, "Downloads");
    const saved = (name) => existsSync(path.join(downloads, name));
    await keyPress(app, "d");
    await waitFor(() => saved("hero.png"), { what: "the snapshot", timeout: 30000 });
    await keyPress(app, "c");
    await waitFor(() => saved("hero_run.webm"), { what: "the recording", timeout: 30000 });
    await waitFor(() => app.execute("return document.getElementById('progressBarContainer').hidden"), {
      what: "the recording's end",
    });
    assert.deepEqual(readdirSync(downloads).sort(), ["hero.png", "hero_run.webm"]);

    const png = path.join(downloads, "hero.png");
    assert.equal(execFileSync("identify", ["-format", "%m %w %h", png], { encoding: "utf8" }), "PNG 1200 800");
    // Transparent around the model (checkerboard background), opaque where it is drawn.
    const alphaMean = Number(
      execFileSync("convert", [png, "-alpha", "extract", "-format", "%[fx:mean]", "info:"], { encoding: "utf8" }),
    );
    assert.ok(alphaMean > 0.01 && alphaMean < 0.9, `mean alpha ${alphaMean}`);

    const probe = JSON.parse(
      execFileSync(
        "ffprobe",
        [
          "-v",
          "error",
          "-select_streams",
          "v:0",
          "-show_entries",
          "stream=codec_name,width,height:stream_tags=alpha_mode:packet=pts_time",
          "-of",
          "json",
          path.join(downloads, "hero_run.webm"),
        ],
        { encoding: "utf8" },
      ),
    );
    const stream = probe.streams[0];
    // The page's background is the checkerboard: the clip keeps its transparency.
    assert.deepEqual(
      [stream.codec_name, stream.width, stream.height, stream.tags?.alpha_mode],
      ["vp9", 1200, 800, "1"],
    );
    // One cycle at 30 frames a second, frame i at i / 30 s.
    const times = probe.packets.map((packet) => Number(packet.pts_time)).sort((a, b) => a - b);
    assert.equal(times.length, Math.round(RUN_SECONDS * 30));
    times.forEach((time, i) => assert.ok(Math.abs(time - i / 30) < 0.002, `frame ${i} at ${time} s`));
    assert.equal(await app.close(), 0);
  } finally {
    app.kill();
    await removeFolders(work, app.home);
  }
});
