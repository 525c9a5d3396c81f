// Which runtime a skeleton file asks for: the header's version string first, the byte scan
// only when the header holds none; and the JSON form's skeleton.spine.
import { test } from "../node-test.mjs";
import assert from "node:assert/strict";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import path from "node:path";
import { fixturesRoot } from "./harness.mjs";
import { skeletonVersion, versionFromSkeletonBytes, versionFromSkeletonJson } from "../../viewer/spine/version.js";

const spineFixtures = path.join(fixturesRoot, "spine");
const skip = existsSync(spineFixtures) ? false : `Spine fixtures not found at ${spineFixtures} (set TORVANE_FIXTURES)`;
const NOT_FOUND = { message: "Valid version pattern not found in .skel file" };
const INVALID_JSON = { message: "Invalid JSON structure" };

const ascii = (text) => new Uint8Array([...text].map((c) => c.charCodeAt(0)));

function fixtureFiles(extension) {
  const folders = (parent) =>
    readdirSync(parent, { withFileTypes: true })
      .filter((entry) => entry.isDirectory())
      .map((entry) => entry.name);
  return folders(spineFixtures).flatMap((version) =>
    folders(path.join(spineFixtures, version)).flatMap((name) =>
      readdirSync(path.join(spineFixtures, version, name))
        .filter((file) => file.endsWith(extension))
        .map((file) => ({ version, file: path.join(spineFixtures, version, name, file) })),
    ),
  );
}

// A fixture's bytes with its header version string replaced by one of the same length.
function withHeaderVersion(file, from, to) {
  const bytes = new Uint8Array(readFileSync(file));
  const at = Buffer.from(bytes).indexOf(from);
  assert.ok(at > 0 && at < 40, `header version ${from} in ${file}`);
  bytes.set(ascii(to), at);
  return bytes;
}

test("every fixture's .skel and .json name the version of their folder", { skip }, () => {
  for (const { version, file } of fixtureFiles(".skel"))
    assert.equal(versionFromSkeletonBytes(new Uint8Array(readFileSync(file))), version, file);
  for (const { version, file } of fixtureFiles(".json"))
    assert.equal(versionFromSkeletonJson(readFileSync(file, "utf8")), version, file);
  for (const [extension, binary] of [
    [".skel", true],
    [".json", false],
  ]) {
    for (const { version, file } of fixtureFiles(extension))
      assert.deepEqual(skeletonVersion(new Uint8Array(readFileSync(file))), { version, binary }, file);
  }
});

test("the header version decides, whatever the hash before it holds", { skip }, () => {
  const spine38 = path.join(spineFixtures, "3.8/coin/coin-pro.skel");
  const spine42 = path.join(spineFixtures, "4.2/coin/coin-pro.skel");
  assert.equal(versionFromSkeletonBytes(withHeaderVersion(spine38, "3.8.55", "3.8.99")), "3.8");
  assert.equal(versionFromSkeletonBytes(withHeaderVersion(spine42, "4.2.22", "4.2.43")), "4.2");
  // A 4.3 binary keeps its header as 4.2 does (the fixtures have no 4.3 binary).
  assert.equal(versionFromSkeletonBytes(withHeaderVersion(spine42, "4.2.22", "4.3.02")), "4.3");

  // A 4.x raw hash that happens to hold digit-"."-digit: the scan alone would say "1.2".
  const collision = new Uint8Array(readFileSync(spine42));
  collision.set(ascii("1.2"), 2);
  assert.equal(versionFromSkeletonBytes(collision), "4.2");
  // And one whose first bytes also read as a 3.x header: a 1-byte hash, then "1.2.3".
  collision.set(ascii("\x02#\x061.2.3"), 0);
  assert.equal(versionFromSkeletonBytes(collision), "4.2");

  // cloud-pot's hash starts with 0x08, which reads as a 3.x string length.
  assert.equal(
    versionFromSkeletonBytes(new Uint8Array(readFileSync(path.join(spineFixtures, "4.2/cloud-pot/cloud-pot.skel")))),
    "4.2",
  );
});

test('without a header version the first digit-"."-digit decides, never at the first or last byte', () => {
  const cases = [
    ["\x7fjunk 4.2.1 and 3.8", "4.2"],
    ["\x7f3.81", "3.8"],
    ["\x7fv9.9", "9.9"],
    ["\x7f..3.7", "3.7"],
    // A scan that wrapped round the ends would find "7.5" and "4.3" here.
    [".5abc7", null],
    ["3abc4.", null],
    ["\x7fno version here", null],
    ["", null],
  ];
  for (const [text, expected] of cases) {
    if (expected) assert.equal(versionFromSkeletonBytes(ascii(text)), expected, JSON.stringify(text));
    else assert.throws(() => versionFromSkeletonBytes(ascii(text)), NOT_FOUND, JSON.stringify(text));
  }
});

test("a JSON skeleton names its version in skeleton.spine", () => {
  assert.equal(versionFromSkeletonJson('{"skeleton":{"hash":"x","spine":"3.8.55"}}'), "3.8");
  assert.equal(versionFromSkeletonJson('{"skeleton":{"spine":"4.1.23"},"bones":[]}'), "4.1");
  for (const text of [
    '{"skeleton":{}}',
    '{"skeleton":{"spine":""}}',
    '{"bones":[]}',
    '{"skeleton":"3.8.55"}',
    "null",
    "[]",
  ]) {
    assert.throws(() => versionFromSkeletonJson(text), INVALID_JSON, text);
  }
  assert.throws(() => versionFromSkeletonJson('{"skeleton":'), SyntaxError);
});

// The form by content, not by the name: HERO.SKEL, a JSON skeleton saved as .skel.
test("the form of a skeleton is told by its content", async (t) => {
  const json = (text) => new TextEncoder().encode(text);
  const cases = [
    ["JSON", json('{"skeleton":{"spine":"4.2.22"}}'), { version: "4.2", binary: false }],
    [
      "JSON after a byte order mark and blanks",
      json('\uFEFF \n {"skeleton":{"spine":"3.8.99"}}'),
      { version: "3.8", binary: false },
    ],
    ["a 4.x binary header", ascii("\x11\x22\x33\x44\x55\x66\x77\x88\x074.1.17"), { version: "4.1", binary: true }],
    // A raw hash may begin with "{": the header's version string decides.
    [
      "a 4.x hash that begins with a brace",
      ascii("{\x22\x33\x44\x55\x66\x77\x88\x074.2.22"),
      { version: "4.2", binary: true },
    ],
    [
      "bytes with a version somewhere, as older readers took them",
      ascii("\x01\x02 3.7 \x00"),
      { version: "3.7", binary: true },
    ],
  ];
  for (const [name, bytes, expected] of cases)
    await t.test(name, () => assert.deepEqual(skeletonVersion(bytes), expected));
  assert.throws(() => skeletonVersion(json('{"skeleton":')), SyntaxError);
});
