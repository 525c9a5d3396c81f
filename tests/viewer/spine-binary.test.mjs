// Our 3.6/3.7 binary skeleton readers against the JSON twins of the same export (same hash):
// both forms must give the same skeleton, in the setup pose and while animating.
import { test } from "../node-test.mjs";
import assert from "node:assert/strict";
import vm from "node:vm";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { repoRoot, fixturesRoot } from "./harness.mjs";
import { extendLegacyRuntime } from "../../viewer/spine/legacy-runtime.js";

const spineFixtures = path.join(fixturesRoot, "spine");
const skip = existsSync(spineFixtures) ? false : `Spine fixtures not found at ${spineFixtures} (set TORVANE_FIXTURES)`;

const RUNTIME_FILES = {
  3.6: "node_modules/phaser-3.16/plugins/spine/src/runtimes/spine-webgl.js",
  3.7: "node_modules/phaser-3.19/plugins/spine/src/runtimes/spine-webgl.js",
};

// Expected from the fixtures' notes: counts, first animation and setup-pose bounds.
const CASES = [
  {
    version: "3.6",
    name: "coin",
    atlas: "coin",
    bones: 5,
    slots: 3,
    skins: 1,
    first: ["rotate", 1],
    bounds: [-130, 120.08, 260, 359.85],
  },
  {
    version: "3.6",
    name: "goblins",
    atlas: "goblins",
    bones: 21,
    slots: 23,
    skins: 3,
    first: ["walk", 1],
    bounds: [-134.11, -3.27, 266.94, 349.61],
  },
  {
    version: "3.7",
    name: "coin",
    atlas: "coin",
    bones: 7,
    slots: 6,
    skins: 1,
    first: ["animation", 2.6667],
    bounds: [-152.5, -195.5, 453.24, 392],
  },
  {
    version: "3.7",
    name: "goblins",
    atlas: "goblins",
    bones: 21,
    slots: 23,
    skins: 3,
    first: ["walk", 1],
    bounds: [-134.11, -3.27, 266.94, 349.61],
  },
];

// The runtime file as the viewer gets it, in a context of its own with no browser around it.
function loadRuntime(version) {
  const source = readFileSync(path.join(repoRoot, RUNTIME_FILES[version]), "utf8");
  const namespace = vm.runInNewContext(`${source}\nspine`, { console });
  const runtime = { ...namespace, ...namespace.webgl };
  extendLegacyRuntime(runtime, version);
  return runtime;
}

// Page images are not needed to read skeleton data; the regions come from the atlas text.
function loadAtlas(spine, file) {
  const page = { setFilters() {}, setWraps() {}, getImage: () => ({ width: 1, height: 1 }) };
  return new spine.TextureAtlas(readFileSync(file, "utf8"), () => page);
}

function readBothForms(spine, { version, name, atlas: atlasName }) {
  const folder = path.join(spineFixtures, version, name);
  const atlas = loadAtlas(spine, path.join(folder, `${atlasName}.atlas`));
  const loader = () => new spine.AtlasAttachmentLoader(atlas);
  const binary = new spine.SkeletonBinary(loader()).readSkeletonData(
    new Uint8Array(readFileSync(path.join(folder, `${name}-pro.skel`))),
  );
  const json = new spine.SkeletonJson(loader()).readSkeletonData(
    readFileSync(path.join(folder, `${name}-pro.json`), "utf8"),
  );
  return { binary, json };
}

function boundsOf(spine, skeleton) {
  const offset = new spine.Vector2(),
    size = new spine.Vector2();
  skeleton.updateWorldTransform();
  skeleton.getBounds(offset, size, []);
  return [offset.x, offset.y, size.x, size.y];
}

// Setup pose, then each animation's pose at a third and two thirds of it (curves, deforms, draw order).
function poses(spine, data) {
  const skeleton = new spine.Skeleton(data);
  skeleton.setToSetupPose();
  const result = { setup: boundsOf(spine, skeleton) };
  for (const animation of data.animations) {
    for (const part of [1 / 3, 2 / 3]) {
      skeleton.setToSetupPose();
      // Blend "setup" (3.6 MixPose, 3.7 MixBlend) and direction "in" are both 0 in these versions.
      animation.apply(skeleton, 0, animation.duration * part, true, [], 1, 0, 0);
      result[`${animation.name}@${part.toFixed(2)}`] = boundsOf(spine, skeleton);
    }
  }
  return result;
}

function assertClose(actual, expected, tolerance, message) {
  assert.equal(actual.length, expected.length, message);
  actual.forEach((value, i) =>
    assert.ok(Math.abs(value - expected[i]) <= tolerance, `${message}: ${actual} vs ${expected}`),
  );
}

const names = (list) => list.map((item) => item.name);

for (const fixture of CASES) {
  test(`${fixture.version}/${fixture.name}: the .skel reads as its JSON twin`, { skip }, () => {
    const spine = loadRuntime(fixture.version);
    const { binary, json } = readBothForms(spine, fixture);

    assert.equal(binary.version, json.version);
    assert.equal(binary.hash, json.hash);
    for (const list of [
      "bones",
      "slots",
      "skins",
      "animations",
      "events",
      "ikConstraints",
      "transformConstraints",
      "pathConstraints",
    ]) {
      assert.deepEqual(names(binary[list]), names(json[list]), list);
    }
    assert.deepEqual(
      binary.bones.map((bone) => bone.parent?.name ?? null),
      json.bones.map((bone) => bone.parent?.name ?? null),
    );
    assert.deepEqual(
      binary.slots.map((slot) => [slot.boneData.name, slot.attachmentName, slot.blendMode]),
      json.slots.map((slot) => [slot.boneData.name, slot.attachmentName, slot.blendMode]),
    );
    binary.skins.forEach((skin, i) => {
      const attachmentNames = (s) => s.attachments.map((slot) => Object.keys(slot ?? {}).sort());
      assert.deepEqual(attachmentNames(skin), attachmentNames(json.skins[i]), `skin ${skin.name}`);
    });
    binary.animations.forEach((animation, i) => {
      assert.ok(Math.abs(animation.duration - json.animations[i].duration) < 1e-3, `duration of ${animation.name}`);
      assert.equal(animation.timelines.length, json.animations[i].timelines.length, `timelines of ${animation.name}`);
    });

    assert.equal(json.bones.length, fixture.bones);
    assert.equal(json.slots.length, fixture.slots);
    assert.equal(json.skins.length, fixture.skins);
    assert.equal(json.animations[0].name, fixture.first[0]);
    assert.ok(Math.abs(json.animations[0].duration - fixture.first[1]) < 1e-3);

    const binaryPoses = poses(spine, binary);
    const jsonPoses = poses(spine, json);
    assert.deepEqual(Object.keys(binaryPoses), Object.keys(jsonPoses));
    // The JSON form rounds what the binary keeps as float32: 3.7 coin's shine ends at 392 in
    // JSON and 392.1024 in binary, and rounded curve handles move a fast bone by up to half a
    // unit mid-animation. A misread field is off by far more.
    assertClose(binaryPoses.setup, jsonPoses.setup, 0.15, "setup pose");
    for (const pose in jsonPoses) assertClose(binaryPoses[pose], jsonPoses[pose], 1, pose);
    assertClose(jsonPoses.setup, fixture.bounds, 0.01, "setup-pose bounds of the JSON form");
  });
}

test("a truncated .skel fails with an error instead of a partial skeleton", { skip }, () => {
  const spine = loadRuntime("3.7");
  const folder = path.join(spineFixtures, "3.7", "goblins");
  const bytes = new Uint8Array(readFileSync(path.join(folder, "goblins-pro.skel")));
  const reader = new spine.SkeletonBinary(
    new spine.AtlasAttachmentLoader(loadAtlas(spine, path.join(folder, "goblins.atlas"))),
  );
  assert.throws(() => reader.readSkeletonData(bytes.subarray(0, bytes.length >> 1)), RangeError);
});

test("skin operations of the 3.6 and 3.7 layer: set, remove and combine by slot and name", () => {
  for (const version of ["3.6", "3.7"]) {
    const spine = loadRuntime(version);
    const base = new spine.Skin("base");
    const extra = new spine.Skin("extra");
    const hat = { name: "hat" },
      cape = { name: "cape" };
    base.setAttachment(2, "hat", hat);
    assert.equal(base.getAttachment(2, "hat"), hat);
    extra.setAttachment(0, "cape", cape);
    extra.setAttachment(2, "hat", cape);
    const combined = new spine.Skin("_");
    combined.addSkin(base);
    combined.addSkin(extra);
    assert.equal(combined.getAttachment(0, "cape"), cape);
    assert.equal(combined.getAttachment(2, "hat"), cape, "a later skin wins for the same slot and name");
    base.removeAttachment(2, "hat");
    base.removeAttachment(5, "nothing");
    assert.equal(base.getAttachment(2, "hat") ?? null, null);
  }
});
