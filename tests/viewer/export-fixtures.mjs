// Scenes and helpers for the export tests: fixture models copied into a temporary folder
// under the names a folder scan would give them, the downloads they save, and ffprobe.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { cp, readFile, rename, writeFile } from "node:fs/promises";
import path from "node:path";
import { fixturesRoot } from "./harness.mjs";
import { HARU, HARU_STEM, editJson } from "./scene-tree.mjs";

// The Live2D sample as scene "hero" at a sixth of its size (a canvas of 400 × 750 model pixels,
// in which it draws 328 × 670, its original size), with
// two motions: idle_01, a 0.6 s cut of a sample motion, and in a group that the display
// layer does not preload, a sample motion of 2.03 s.
export async function makeLive2DHero(folder) {
  await cp(HARU, folder, { recursive: true });
  await rename(path.join(folder, `${HARU_STEM}.model3.json`), path.join(folder, "hero.model3.json"));
  const moc = path.join(folder, `${HARU_STEM}.moc3`);
  const bytes = Buffer.from(await readFile(moc));
  const at = bytes.indexOf(Buffer.from(new Float32Array([2400, 1200, 2250, 2400, 4500]).buffer));
  assert.ok(at > 0, "the sample moc's canvas record was not found");
  Buffer.from(new Float32Array([400, 200, 375, 400, 750]).buffer).copy(bytes, at);
  await writeFile(moc, bytes);
  await editJson(path.join(folder, "motion/haru_g_m05.motion3.json"), (json) => (json.Meta.Duration = 0.6));
  await rename(path.join(folder, "motion/haru_g_m05.motion3.json"), path.join(folder, "motion/idle_01.motion3.json"));
  await cp(path.join(HARU, "motion/haru_g_m05.motion3.json"), path.join(folder, "motion/long.motion3.json"));
  await editJson(path.join(folder, "hero.model3.json"), (json) => {
    json.FileReferences.Motions = {
      Idle: [{ File: "motion/idle_01.motion3.json" }],
      Tap: [{ File: "motion/long.motion3.json" }],
    };
  });
  return { [`${folder}/`]: [["hero", ".moc3"]] };
}

export const SPINEBOY = path.join(fixturesRoot, "spine/4.2/spineboy");

// Spine's spineboy as scene "hero", its skeleton 412.35 × 300.6 in size, its animation
// "run" renamed "run.fast"; "aim" lasts 0 s.
export async function makeSpineHero(folder) {
  await cp(SPINEBOY, folder, { recursive: true });
  await editJson(path.join(folder, "spineboy-pro.json"), (json) => {
    Object.assign(json.skeleton, { width: 412.35, height: 300.6 });
    json.animations = Object.fromEntries(
      Object.entries(json.animations).map(([name, animation]) => [name === "run" ? "run.fast" : name, animation]),
    );
  });
  await rename(path.join(folder, "spineboy-pro.json"), path.join(folder, "hero.json"));
  await rename(path.join(folder, "spineboy.atlas"), path.join(folder, "hero.atlas"));
  return { [`${folder}/`]: [["hero", ".json", ".atlas"]] };
}

// Every download the page starts, saved to `dir`: resolves a list that grows.
export function collectDownloads(page, dir) {
  const files = [];
  page.on("download", async (download) => {
    const file = path.join(dir, `${files.length}-${download.suggestedFilename()}`);
    const entry = { name: download.suggestedFilename(), file, saved: download.saveAs(file) };
    // A download the test does not wait for is cancelled when its page closes; only a
    // waiting test cares (waitForDownloads still sees the failure).
    entry.saved.catch(() => {});
    files.push(entry);
  });
  return files;
}

export async function waitForDownloads(page, files, count, timeout = 20000) {
  const start = Date.now();
  while (files.length < count) {
    assert.ok(Date.now() - start < timeout, `only ${files.length} of ${count} downloads arrived`);
    await page.waitForTimeout(50);
  }
  await Promise.all(files.map((entry) => entry.saved));
  return files;
}

// Codec, size and the time of the last frame of a WebM file (MediaRecorder's files
// carry no duration, so the packets tell it).
export function probeVideo(file) {
  const json = execFileSync(
    "ffprobe",
    ["-v", "error", "-select_streams", "v:0", "-show_streams", "-show_entries", "packet=pts_time", "-of", "json", file],
    { encoding: "utf8" },
  );
  const { streams, packets } = JSON.parse(json);
  const times = packets.map((packet) => Number(packet.pts_time)).sort((a, b) => a - b);
  return {
    codec: streams[0].codec_name,
    width: streams[0].width,
    height: streams[0].height,
    frames: times.length,
    lastFrame: times.at(-1) - times[0],
  };
}

// Hosts whose MediaRecorder refuses WebM get our recorder; the page, loaded again,
// pretends to be one.
export async function refuseWebmRecording(page) {
  await page.addInitScript(() => {
    const isTypeSupported = MediaRecorder.isTypeSupported.bind(MediaRecorder);
    MediaRecorder.isTypeSupported = (type) => !type.startsWith("video/webm") && isTypeSupported(type);
  });
  await page.reload();
  await page.waitForFunction(() => window.__fake.ready);
}
