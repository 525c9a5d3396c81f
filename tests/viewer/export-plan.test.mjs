// The export's rules from the dialog's choices, without a browser: sizes, frame counts,
// remembered choices and names.
import { test } from "../node-test.mjs";
import assert from "node:assert/strict";
import {
  DEFAULT_CHOICES,
  cappedText,
  clipName,
  exportSize,
  frameCounts,
  sceneFileName,
  sceneMatches,
  snapshotName,
  validChoices,
} from "../../viewer/export/plan.js";

const sizes = { windowSize: { width: 1201, height: 800 }, originalSize: { width: 412.35, height: 300.6 } };

test("the export's size, from the window, the model or the numbers given", () => {
  const cases = [
    { choices: { size: "window" }, size: [1201, 800] },
    { choices: { size: "original" }, size: [412, 301] },
    { choices: { size: "scale", scale: 2.5 }, size: [1031, 752] },
    { choices: { size: "custom", width: 1921, height: 1080 }, size: [1921, 1080] },
    // H.264 pairs pixels: a derived size goes up to even, one typed in is left for the service to refuse.
    { choices: { size: "window", format: "mp4" }, size: [1202, 800] },
    { choices: { size: "original", format: "mp4" }, size: [412, 302] },
    { choices: { size: "custom", width: 1921, height: 1080, format: "mp4" }, size: [1921, 1080] },
    { choices: { size: "scale", scale: 0.0001 }, size: [1, 1] },
    // Past 8192 a side: a derived size is brought down to it, its shape kept; one typed in is refused.
    { choices: { size: "scale", scale: 19.87 }, size: [8192, 5972], capped: [8193, 5973] },
    { choices: { size: "original" }, model: { width: 756, height: 273928 }, size: [23, 8192], capped: [756, 273928] },
    {
      choices: { size: "original", format: "mp4" },
      model: { width: 756, height: 273928 },
      size: [24, 8192],
      capped: [756, 273928],
    },
    {
      choices: { size: "custom", width: 8193, height: 1080 },
      error: "the export size 8193 × 1080 is too large: at most 8192 pixels a side",
    },
  ];
  for (const { choices, model, size, capped, error } of cases) {
    const asked = () =>
      exportSize({ ...DEFAULT_CHOICES, ...choices }, { ...sizes, originalSize: model ?? sizes.originalSize });
    if (error) assert.throws(asked, { message: error }, JSON.stringify(choices));
    else {
      const { width, height, capped: bigger } = asked();
      assert.deepEqual([width, height], size, JSON.stringify(choices));
      assert.deepEqual(bigger && [bigger.width, bigger.height], capped, JSON.stringify(choices));
    }
  }
  assert.equal(
    cappedText("pot_rain", { width: 23, height: 8192, capped: { width: 756, height: 273928 } }),
    "pot_rain: the size 756 × 273928 is more than 8192 pixels a side; exported at 23 × 8192",
  );
  assert.throws(
    () => exportSize({ ...DEFAULT_CHOICES, size: "original" }, { ...sizes, originalSize: { width: 0, height: 0 } }),
    /the model does not give its size/,
  );
});

test("frames: round(duration × fps) a cycle, at least one", () => {
  const cases = [
    { choices: { fps: 30 }, duration: 2 / 3, counts: { frames: 20, cycleFrames: 20 } },
    { choices: { fps: 60 }, duration: 2.03, counts: { frames: 122, cycleFrames: 122 } },
    { choices: { fps: 24, length: "cycles", cycles: 3 }, duration: 1.01, counts: { frames: 72, cycleFrames: 24 } },
    {
      choices: { fps: 30, length: "seconds", seconds: 1.25 },
      duration: 2 / 3,
      counts: { frames: 38, cycleFrames: 20 },
    },
    { choices: { fps: 30 }, duration: 0, counts: { frames: 1, cycleFrames: 1 } },
  ];
  for (const { choices, duration, counts } of cases)
    assert.deepEqual(frameCounts({ ...DEFAULT_CHOICES, ...choices }, duration), counts, JSON.stringify(choices));
});

test("remembered choices: each one that cannot be is replaced by its default", () => {
  assert.deepEqual(validChoices(undefined), DEFAULT_CHOICES);
  const stored = { size: "scale", scale: 0.5, fps: 121, width: 8193, height: 1080, format: "avi", color: "red" };
  assert.deepEqual(validChoices({ ...stored, settle: false, length: "seconds", seconds: 2 }), {
    ...DEFAULT_CHOICES,
    size: "scale",
    scale: 0.5,
    height: 1080,
    settle: false,
    length: "seconds",
    seconds: 2,
  });
});

test("names: the whole animation name, a motion's file extension left off; snapshots by size", () => {
  const cases = [
    ["run", "hero_run"],
    ["attack.1", "hero_attack.1"],
    ["v1.5-walk", "hero_v1.5-walk"],
    ["haru_g_m05.motion3.json", "hero_haru_g_m05"],
    ["flickHead_00.mtn", "hero_flickHead_00"],
    ["Idle: m05.motion3.json", "hero_Idle: m05"],
    ["idle.json", "hero_idle.json"],
  ];
  for (const [label, name] of cases) assert.equal(clipName("hero", label), name, label);
  const choices = (size) => ({ ...DEFAULT_CHOICES, size });
  assert.equal(snapshotName("hero", choices("window"), { width: 1, height: 1 }), "hero.png");
  assert.equal(snapshotName("hero", choices("original"), { width: 1, height: 1 }), "hero_original.png");
  assert.equal(snapshotName("hero", choices("scale"), { width: 824, height: 601 }), "hero_824x601.png");
});

test("names: a scene whose name lies in more than one directory is named with its directory", () => {
  const dirFiles = {
    "/m/spine/3.7/": [["coin/coin"], ["goblins/goblins"]],
    "/m/spine/4.2/": [["coin/coin"], ["spineboy/spineboy"]],
    "/m/spine/4.2/extra/": [["other/coin"]],
    "/m/haru/": [["haru"]],
    "/m/haru/costume/": [["haru"]],
  };
  const cases = [
    ["/m/spine/3.7/", "coin", "3.7_coin"],
    ["/m/spine/4.2/", "coin", "4.2_coin"],
    ["/m/spine/4.2/extra/", "coin", "4.2_extra_coin"],
    ["/m/spine/3.7/", "goblins", "goblins"],
    // One directory inside the other: the outer one is the folder they share.
    ["/m/haru/", "haru", "haru"],
    ["/m/haru/costume/", "haru", "costume_haru"],
  ];
  for (const [dir, name, fileName] of cases) assert.equal(sceneFileName(dirFiles, dir, name), fileName, dir + name);
});

test("--scene: a stem, or a directory and stem as the scan prints them", () => {
  const cases = [
    ["coin/coin", "/tmp/m/3.7/", "coin/coin", true],
    ["coin", "/tmp/m/3.7/", "coin/coin", false],
    ["m/3.7/coin/coin", "/tmp/m/3.7/", "coin/coin", true],
    ["m/3.7/coin/coin", "/tmp/m/4.2/", "coin/coin", false],
    ["/tmp/m/3.7/coin/coin", "/tmp/m/3.7/", "coin/coin", true],
    ["3.7/coin/coin", "/tmp/m/3.7/", "coin/coin", true],
    ["x3.7/coin/coin", "/tmp/m/3.7/", "coin/coin", false],
    // An archive's directories lie in the folder it was extracted to.
    ["m/3.7/coin/coin", "/tmp/.tmp8aho62/m/3.7/", "coin/coin", true],
  ];
  for (const [wanted, dir, stem, matches] of cases)
    assert.equal(sceneMatches(wanted, dir, stem), matches, `${wanted} for ${dir}${stem}`);
});
