// The runtime version ("3.8", "4.2") named by a skeleton file's content.

// The versions this build has a runtime for, oldest first (spine-runtimes.js loads them).
export const SPINE_VERSIONS = ["3.6", "3.7", "3.8", "4.0", "4.1", "4.2", "4.3"];

// A version text as exports write it: "3.6.32", "4.2.22".
const VERSION_TEXT = /^\d\.\d[0-9A-Za-z.-]*$/;
const DOT = 46;

// Binary skeleton. The header keeps the version as a string (varint of byte length + 1, then
// the bytes): 4.x at byte 8, after an 8-byte raw hash; 3.x after the hash, itself a string.
// The 4.x place is tried first: a 3.x hash is base64 and never reads as a version there,
// while a 4.x raw hash can pass for a 3.x string length. When neither holds a version
// text, the first digit-"."-digit anywhere decides, as older readers did.
export function versionFromSkeletonBytes(bytes) {
  const headerVersion = binaryHeaderVersion(bytes);
  if (headerVersion) return headerVersion.slice(0, 3);
  for (let i = 1; i < bytes.length - 1; i++) {
    if (bytes[i] === DOT && isDigit(bytes[i - 1]) && isDigit(bytes[i + 1])) {
      return String.fromCharCode(bytes[i - 1], DOT, bytes[i + 1]);
    }
  }
  throw new Error("Valid version pattern not found in .skel file");
}

// The version and form of a skeleton file told by its content, whatever its name says (HERO.SKEL,
// a JSON file named .skel): binary when its header holds a version string where the binary
// forms keep one, else JSON when it opens as a JSON document does, else binary as older
// readers took it. As the file service tells a skeleton apart.
export function skeletonVersion(bytes) {
  if (!binaryHeaderVersion(bytes) && opensAsJson(bytes)) {
    return { version: versionFromSkeletonJson(new TextDecoder().decode(bytes)), binary: false };
  }
  return { version: versionFromSkeletonBytes(bytes), binary: true };
}

const BRACE = 123;
const WHITESPACE = new Set([9, 10, 13, 32]);
const BOM = [0xef, 0xbb, 0xbf];

function opensAsJson(bytes) {
  let i = BOM.every((byte, at) => bytes[at] === byte) ? BOM.length : 0;
  while (WHITESPACE.has(bytes[i])) i++;
  return bytes[i] === BRACE;
}

// JSON skeleton: the first three characters of skeleton.spine; the parser's own error for bad JSON.
export function versionFromSkeletonJson(text) {
  const skeleton = JSON.parse(text)?.skeleton;
  if (typeof skeleton !== "object" || skeleton === null || !skeleton.spine) throw new Error("Invalid JSON structure");
  return String(skeleton.spine).slice(0, 3);
}

// 4.x keeps the version at byte 8, after an 8-byte raw hash; 3.x after the hash as a string.
function binaryHeaderVersion(bytes) {
  return readVersionString(bytes, 8) ?? readVersionString(bytes, afterString(bytes, 0));
}

function isDigit(byte) {
  return byte >= 48 && byte <= 57;
}

// A string's length prefix is a varint; header strings here are short, so one byte of it.
function readVersionString(bytes, offset) {
  if (offset == null || offset >= bytes.length) return null;
  const length = bytes[offset] - 1;
  if (length < 3 || length > 32 || offset + 1 + length > bytes.length) return null;
  const text = String.fromCharCode(...bytes.subarray(offset + 1, offset + 1 + length));
  return VERSION_TEXT.test(text) ? text : null;
}

function afterString(bytes, offset) {
  const length = bytes[offset];
  if (length === undefined || length > 0x7f) return null;
  return offset + 1 + Math.max(length - 1, 0);
}

// Why no runtime of `versions` (oldest first) reads a skeleton that names `version` ("4.4"), the
// version of the editor that exported it, which is also its format's.
export function unreadVersion(version, versions) {
  const exported = `a skeleton of Spine ${version}, as the Spine ${version} editor exports it`;
  const [oldest, newest] = [versions[0], versions.at(-1)];
  if (isNewer(version, newest)) return `${exported}; the newest this build reads is Spine ${newest}`;
  if (isNewer(oldest, version)) return `${exported}; the oldest this build reads is Spine ${oldest}`;
  return `no Spine runtime for version "${version}"`;
}

// Whether version `a` ("4.10") is newer than `b`; false where either is no major.minor text.
function isNewer(a, b) {
  const parts = [a, b].map((text) => /^(\d+)\.(\d+)$/.exec(text)?.slice(1).map(Number));
  if (!parts[0] || !parts[1]) return false;
  const [[majorA, minorA], [majorB, minorB]] = parts;
  return majorA > majorB || (majorA === majorB && minorA > minorB);
}
