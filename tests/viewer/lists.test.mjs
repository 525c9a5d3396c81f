// The sidebar's list rules, without a browser.
import { test } from "../node-test.mjs";
import assert from "node:assert/strict";
import {
  animationOptions,
  dirOptions,
  expressionOptions,
  findSceneIndex,
  getSortableKey,
  inDirectory,
  largestNumber,
  parseMotionValue,
  sceneOfFile,
  sceneOptions,
  searchScenes,
  sortNaturally,
  spineFiles,
} from "../../viewer/lists.js";

test("natural order", async (t) => {
  const cases = [
    {
      name: "shorter digit runs sort by value",
      input: ["x/b10/", "x/b2/", "x/b1/"],
      sorted: ["x/b1/", "x/b2/", "x/b10/"],
    },
    {
      name: "a01 and a1 tie and keep their order",
      input: ["x/a1/", "x/a01/", "x/a0/"],
      sorted: ["x/a0/", "x/a1/", "x/a01/"],
    },
    { name: "the tie holds the other way round too", input: ["x/a01/", "x/a1/"], sorted: ["x/a01/", "x/a1/"] },
    // A 17-digit run stays as it is, so against a padded 16-digit run it compares digit by digit.
    {
      name: "17-digit runs are not padded",
      input: ["n9999999999999999", "n10000000000000000"],
      sorted: ["n10000000000000000", "n9999999999999999"],
    },
    { name: "UTF-16 code units, not locale", input: ["b", "B", "ä", "a", "_"], sorted: ["B", "_", "a", "b", "ä"] },
    {
      name: "by code unit a surrogate pair sorts below U+FF5E",
      input: ["\u{1F600}", "\uFF5E"],
      sorted: ["\u{1F600}", "\uFF5E"],
    },
  ];
  for (const { name, input, sorted } of cases) {
    await t.test(name, () => assert.deepEqual(sortNaturally(input), sorted));
  }
});

test("sort key", async (t) => {
  const cases = [
    [undefined, 16, ""],
    ["b2", 16, "b0000000000000002"],
    ["a01", 16, "a0000000000000001"],
    ["12345678901234567", 16, "12345678901234567"],
    ["v1.2-x", 3, "v001.002-x"],
    ["٣", 16, "٣"], // only the ASCII digits form runs
  ];
  for (const [str, padLength, key] of cases) {
    await t.test(`${str} → ${key}`, () => assert.equal(getSortableKey(str, padLength), key));
  }
});

test("directory and scene labels are the last non-empty path component", () => {
  assert.deepEqual(dirOptions(["C:/m/a/", "/r/"]), [
    { value: "C:/m/a/", label: "a" },
    { value: "/r/", label: "r" },
  ]);
  assert.deepEqual(
    sceneOptions([
      ["b/c/z", ".skel", ".atlas"],
      ["y", ".moc3"],
    ]),
    [
      { value: "b/c/z", label: "z" },
      { value: "y", label: "y" },
    ],
  );
});

test("Live2D motions: file name labels, group,index values, sorted naturally across groups", () => {
  const options = animationOptions({
    Idle: [{ File: "motions/m10.motion3.json" }, { File: "motions/idle_02.motion3.json" }],
    Tap: [{ file: "m9.mtn" }, { file: "a/m1.mtn" }, {}],
  });
  assert.deepEqual(options, [
    { value: "Tap,2", label: "" },
    { value: "Idle,1", label: "idle_02.motion3.json" },
    { value: "Tap,1", label: "m1.mtn" },
    { value: "Tap,0", label: "m9.mtn" },
    { value: "Idle,0", label: "m10.motion3.json" },
  ]);
});

test("Spine animations keep the skeleton's order, by object or by name", () => {
  const expected = [
    { value: "walk", label: "walk" },
    { value: "idle", label: "idle" },
  ];
  assert.deepEqual(animationOptions([{ name: "walk" }, { name: "idle" }]), expected);
  assert.deepEqual(animationOptions(["walk", "idle"]), expected);
});

test("Live2D motions: a file name in several groups is labelled with its group, twins together", () => {
  const options = animationOptions({
    Idle: [{ File: "motion/m05.motion3.json" }, { File: "motion/m07.motion3.json" }],
    TapBody: [{ File: "motion/m05.motion3.json" }, { File: "other/m07.motion3.json" }, { File: "m01.motion3.json" }],
    "": [{ file: "m07.motion3.json" }],
  });
  assert.deepEqual(options, [
    { value: "TapBody,2", label: "m01.motion3.json" },
    { value: "Idle,0", label: "Idle: m05.motion3.json" },
    { value: "TapBody,0", label: "TapBody: m05.motion3.json" },
    { value: ",0", label: "m07.motion3.json" },
    { value: "Idle,1", label: "Idle: m07.motion3.json" },
    { value: "TapBody,1", label: "TapBody: m07.motion3.json" },
  ]);
});

test("expressions: none without definitions, else a translated Default, then sorted by file name", () => {
  assert.deepEqual(expressionOptions([]), []);
  assert.deepEqual(expressionOptions([{ File: "e/f02.exp3.json" }, { file: "f01.json" }]), [
    { value: "", label: "Default", textKey: "defaultExpression" },
    { value: "1", label: "f01.json" },
    { value: "0", label: "f02.exp3.json" },
  ]);
});

test("motion values split at the last comma, so group names may hold commas", () => {
  assert.deepEqual(parseMotionValue("Idle,1"), { group: "Idle", index: 1 });
  assert.deepEqual(parseMotionValue("a,b,12"), { group: "a,b", index: 12 });
});

test("directory change: the scene whose stem holds the largest number of the current one", async (t) => {
  const scenes = [["stage"], ["char_010_b"], ["char_105_b"], ["char_1050"]];
  const cases = [
    { current: "char_105_a", index: 2 },
    { current: "char_10_x3", index: 1 }, // 10 beats 3, and "char_010_b" holds "10"
    { current: "stage", index: 0 }, // no digits: the first scene
    { current: "m999", index: 0 }, // no stem holds 999: the first scene
    { current: "x0105", index: 2 }, // leading zeros do not count
    { current: "k000", index: 1 }, // an all-zero run is 0
    // Beyond what a double holds exactly; the search stays exact.
    {
      current: "big_123456789012345678901",
      scenes: [["a"], ["b_123456789012345678900"], ["c_123456789012345678901"]],
      index: 2,
    },
  ];
  for (const { current, index, scenes: own = scenes } of cases) {
    await t.test(current, () => assert.equal(findSceneIndex(own, largestNumber(current)), index));
  }
});

test("one model file opened: the scene it belongs to, by every file its kind reads", async (t) => {
  const map = {
    "/m/a/": [
      ["duo", ".json", ".atlas"],
      ["haru", ".moc3"],
      ["hero", ".skel.bytes", ".atlas.txt", "_bg1.skel.bytes"],
      ["inner/old", ".moc"],
    ],
    "/m/a/b/": [["hero", ".skel", ".atlas"]],
    "/m/e/": [
      ["HERO", ".SKEL", "./Parts.ATLAS"],
      ["Rin", ".MOC3"],
      ["spineboy", "-ess.skel", ".atlas"],
      ["spineboy-pro", ".skel", "./spineboy.atlas"],
    ],
    "/m/s/": [
      ["scatter", ".json", "./symbols.atlas"],
      ["sub/wild", ".skel", "../symbols.atlas"],
      ["wild", ".skel", "./symbols.atlas"],
    ],
  };
  const cases = [
    { path: "/m/a/duo.json", found: { dir: "/m/a/", index: 0 } },
    { path: "/m/a/duo.atlas", found: { dir: "/m/a/", index: 0 } },
    { path: "/m/a/haru.moc3", found: { dir: "/m/a/", index: 1 } },
    { path: "/m/a/haru.model3.json", found: { dir: "/m/a/", index: 1 } },
    { path: "/m/a/hero.skel.bytes", found: { dir: "/m/a/", index: 2 } },
    { path: "/m/a/hero.atlas.txt", found: { dir: "/m/a/", index: 2 } },
    { path: "/m/a/hero_bg1.skel.bytes", found: { dir: "/m/a/", index: 2 } },
    { path: "/m/a/hero_bg1.atlas.txt", found: { dir: "/m/a/", index: 2 } },
    { path: "/m/a/inner/old.moc", found: { dir: "/m/a/", index: 3 } },
    { path: "/m/a/inner/old.json", found: { dir: "/m/a/", index: 3 } },
    { path: "/m/a/inner/old.model.json", found: { dir: "/m/a/", index: 3 } },
    { path: "/m/a/b/hero.skel", found: { dir: "/m/a/b/", index: 0 } },
    // A skeleton's other form opens its scene; editions are scenes of their own.
    { path: "/m/a/duo.skel", found: { dir: "/m/a/", index: 0 } },
    { path: "/m/e/spineboy-ess.skel", found: { dir: "/m/e/", index: 2 } },
    { path: "/m/e/spineboy-ess.json", found: { dir: "/m/e/", index: 2 } },
    { path: "/m/e/spineboy-pro.json", found: { dir: "/m/e/", index: 3 } },
    { path: "/m/e/spineboy.atlas", found: { dir: "/m/e/", index: 2 } },
    { path: "/m/e/hero.json", found: { dir: "/m/e/", index: 0 } },
    { path: "/m/e/Parts.ATLAS", found: { dir: "/m/e/", index: 0 } },
    { path: "/m/e/Rin.model3.json", found: { dir: "/m/e/", index: 1 } },
    // An atlas that skeletons share opens the first of them.
    { path: "/m/s/symbols.atlas", found: { dir: "/m/s/", index: 0 } },
    { path: "/m/s/wild.json", found: { dir: "/m/s/", index: 2 } },
    { path: "/m/s/sub/wild.skel", found: { dir: "/m/s/", index: 1 } },
    // Not a file of a scene: a Cubism 2 description name for a moc3, a picture, the folder, an archive.
    { path: "/m/a/haru.json", found: undefined },
    { path: "/m/e/spineboy.json", found: undefined },
    { path: "/m/s/sub/symbols.atlas", found: undefined },
    { path: "/m/a/hero.png", found: undefined },
    { path: "/m/a", found: undefined },
    { path: "/m/a.zip", found: undefined },
  ];
  for (const { path, found } of cases) await t.test(path, () => assert.deepEqual(sceneOfFile(map, path), found));
});

test("the search: folded words in a directory's label or a stem, directories labelled below their common folder", async (t) => {
  const map = {
    "/packs/monsters/": [["goblin-archer"], ["troll/Ｇｏｂｌｉｎ King"]],
    "/packs/": [["Straße"], ["ﬁre"]],
    "/packs/heroes/": [["Knight"]],
  };
  const found = (query) => searchScenes(map, query).map(({ label, entries }) => [label, entries.map(([stem]) => stem)]);
  const cases = [
    {
      name: "an empty query leaves everything, in natural order, the common folder by its name",
      query: " ",
      found: [
        ["packs", ["Straße", "ﬁre"]],
        ["heroes", ["Knight"]],
        ["monsters", ["goblin-archer", "troll/Ｇｏｂｌｉｎ King"]],
      ],
    },
    {
      name: "full-width letters and case",
      query: "GOBLIN",
      found: [["monsters", ["goblin-archer", "troll/Ｇｏｂｌｉｎ King"]]],
    },
    {
      name: "every word, in the folder or the stem",
      query: "monsters  king",
      found: [["monsters", ["troll/Ｇｏｂｌｉｎ King"]]],
    },
    {
      name: "a folder below the directory is part of the stem",
      query: "troll",
      found: [["monsters", ["troll/Ｇｏｂｌｉｎ King"]]],
    },
    { name: "ligatures", query: "FIRE", found: [["packs", ["ﬁre"]]] },
    { name: "sharp s", query: "strasse", found: [["packs", ["Straße"]]] },
    { name: "nothing found", query: "dragon", found: [] },
  ];
  for (const { name, query, found: expected } of cases)
    await t.test(name, () => assert.deepEqual(found(query), expected));
  assert.deepEqual(
    searchScenes({ "/only/": [["a"]] }, "only").map(({ label }) => label),
    ["only"],
    "a single directory is labelled by its name",
  );
});

test("a Spine entry's files: the atlas by its extension after the stem, or by its path from the skeleton's folder", async (t) => {
  const cases = [
    [
      ["hero", ".skel", ".atlas.txt", "_bg.skel"],
      [
        { skeleton: "hero.skel", atlas: "hero.atlas.txt" },
        { skeleton: "hero_bg.skel", atlas: "hero_bg.atlas.txt" },
      ],
    ],
    [["a/b/wild", ".json", "./symbols.atlas"], [{ skeleton: "a/b/wild.json", atlas: "a/b/symbols.atlas" }]],
    [["a/b/wild", ".json", "../symbols.atlas"], [{ skeleton: "a/b/wild.json", atlas: "a/symbols.atlas" }]],
    // Above the directory: the atlas of a folder the directory lies in.
    [["wild", ".json", "../../symbols.atlas"], [{ skeleton: "wild.json", atlas: "../../symbols.atlas" }]],
  ];
  for (const [entry, files] of cases) await t.test(entry.join(" "), () => assert.deepEqual(spineFiles(entry), files));
  assert.equal(inDirectory("/m/game/", "../../symbols.atlas"), "/symbols.atlas");
  assert.equal(inDirectory("/m/game/", "../symbols.atlas"), "/m/symbols.atlas");
  assert.equal(inDirectory("/m/", "../../../x.atlas"), "/x.atlas");
});
