// The playback keys in the real window, through the X server as a user types them, on haru
// named on the command line: space pauses and plays, "." and "," step, "[", "]" and "\"
// change the speed, "l" the loop; the paused model stays still on the screen with the bar shown.
import { test } from "../node-test.mjs";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { start, unavailable, waitFor, removeFolders } from "./harness.mjs";
import { press, settleScene, windowBox } from "./user.mjs";
import { placeHaru } from "../viewer/scene-tree.mjs";

const skip = unavailable();
const FRAME = 1 / 30;
const same = (a, b) => Math.abs(a - b) < 1e-9;

const BAR = `const byId = (id) => document.getElementById(id);
  return {
    time: Number(byId("timeline").value),
    length: Number(byId("timeline").max),
    paused: byId("playbackBar").classList.contains("stopped"),
    concealed: byId("playbackBar").classList.contains("concealed"),
    speed: byId("speedValue").textContent,
    loop: byId("loopCheckbox").checked,
  };`;

// A digest of the window's pixels in a screenshot.
function windowPixels(shot) {
  const { left, top, width, height } = windowBox();
  const crop = ["-crop", `${width}x${height}+${left}+${top}`, "+repage"];
  return execFileSync("convert", [shot, ...crop, "-format", "%#", "info:"], { encoding: "utf8" });
}

test("the playback keys in the real window", { skip: skip || false, timeout: 180000 }, async (t) => {
  const work = mkdtempSync(path.join(tmpdir(), "torvane-playback-"));
  await placeHaru(path.join(work, "haru"));
  const app = await start({ args: [path.join(work, "haru")] });
  t.after(async () => {
    app.kill();
    await removeFolders(work, app.home);
  });
  const bar = () => app.execute(BAR);
  const untilBar = (check, what) => waitFor(async () => check(await bar()) && bar(), { what });
  const shot = (name) => path.join(work, `${name}.png`);

  await settleScene(app);
  await untilBar((shown) => shown.length > 1, "the motion's length");

  press("space");
  const paused = await untilBar((shown) => shown.paused, "the pause");
  assert.equal(paused.concealed, false, "the bar shows while paused");
  // The screen shows the paused frame once two screenshots in a row agree; a third, taken
  // after more frames of the page, still does.
  let still;
  await waitFor(
    async () => {
      const pixels = windowPixels(await app.screenshot(shot("paused")));
      const settled = still === pixels;
      still = pixels;
      return settled;
    },
    { what: "a still screen" },
  );
  await app.execute("return new Promise((done) => setTimeout(done, 500))");
  assert.equal(windowPixels(await app.screenshot(shot("paused-later"))), still, "the paused model is still");
  assert.equal((await bar()).time, paused.time);

  press("period");
  await untilBar((shown) => same(shown.time, paused.time + FRAME), "a frame forward");
  press("comma");
  press("comma");
  await untilBar((shown) => same(shown.time, paused.time - FRAME), "two frames back");

  for (const [key, speed] of [
    ["bracketright", "1.5×"],
    ["bracketright", "2×"],
    ["bracketleft", "1.5×"],
    ["backslash", "1×"],
  ]) {
    press(key);
    await untilBar((shown) => shown.speed === speed, `${key} to ${speed}`);
  }
  press("l");
  await untilBar((shown) => !shown.loop, "the loop off");
  press("l");
  await untilBar((shown) => shown.loop, "the loop on");

  press("space");
  const from = (await bar()).time;
  await untilBar((shown) => !shown.paused && shown.time > from + 0.1, "playing on");
});
