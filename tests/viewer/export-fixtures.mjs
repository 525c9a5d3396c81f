// Scenes and helpers for the export tests: fixture models copied into a temporary folder
// under the names a folder scan would give them, the downloads they save, and a stand-in
// for the export service that keeps the frames the page sends.
import assert from "node:assert/strict";
import { cp, readFile, readdir, rename, writeFile } from "node:fs/promises";
import path from "node:path";
import { fixturesRoot } from "./harness.mjs";
import { HARU, HARU_STEM, editJson } from "./scene-tree.mjs";

// The Live2D sample as scene "hero" at a sixth of its size (a canvas of 400 × 750 model pixels,
// in which its first frame, physics settled, shows 320 × 662, its original size), with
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

// Spine's spineboy of `version` (4.2 unless given) as scene "hero", its skeleton declaring a
// size of 412.35 × 300.6, far from the 590 × 668 its "aim" draws; its animation "run" renamed
// "run.fast"; "aim" lasts 0 s.
export async function makeSpineHero(folder, version = "4.2") {
  await cp(path.join(fixturesRoot, "spine", version, "spineboy"), folder, { recursive: true });
  await editJson(path.join(folder, "spineboy-pro.json"), (json) => {
    Object.assign(json.skeleton, { width: 412.35, height: 300.6 });
    json.animations = Object.fromEntries(
      Object.entries(json.animations).map(([name, animation]) => [name === "run" ? "run.fast" : name, animation]),
    );
  });
  const atlas = (await readdir(folder)).find((file) => file.endsWith(".atlas"));
  await rename(path.join(folder, "spineboy-pro.json"), path.join(folder, "hero.json"));
  await rename(path.join(folder, atlas), path.join(folder, "hero.atlas"));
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

// The export service as the page sees it, in place of the program's: the fake shell's export
// commands go to `invoke(command, args)` (undefined for any other command), and the frames the
// page POSTs are caught on their way and kept as sent: premultiplied RGBA, rows bottom-up.
// Each export is { id, format, width, height, fps, alpha, sound, name, frames, outcome, path },
// its outcome "finished" or "cancelled" once it has one, and `track`, the sound's samples as
// sent (a Float32Array, channels interleaved), once a part of it has come. `refuse = message` refuses the next start;
// `hold()` keeps every frame's answer back until the function it returns is called.
export async function fakeExportService(page) {
  let held = Promise.resolve();
  let caught = [];
  const service = {
    exports: [],
    refuse: undefined,
    hold() {
      let release;
      held = new Promise((resolve) => (release = resolve));
      return release;
    },
    // Resolves once the next frame has arrived (while held, it waits for its answer).
    nextFrame: () => new Promise((resolve) => caught.push(resolve)),
    finished: () => service.exports.filter((entry) => entry.outcome === "finished"),
    invoke(command, args) {
      if (command === "export_start") {
        if (service.refuse) {
          const message = service.refuse;
          service.refuse = undefined;
          throw message;
        }
        const entry = { id: service.exports.length + 1, ...args, frames: [] };
        service.exports.push(entry);
        return { id: entry.id };
      }
      const entry = service.exports[args?.id - 1];
      if (command === "export_finish") {
        entry.outcome = "finished";
        entry.path = `/downloads/${entry.name}.${entry.format}`;
        return entry.path;
      }
      if (command === "export_cancel") {
        entry.outcome ??= "cancelled";
        return null;
      }
      return undefined;
    },
  };
  await page.route("**/@export/*/*", async (route) => {
    const [id, target] = new URL(route.request().url()).pathname.split("/").slice(-2);
    const entry = service.exports[Number(id) - 1];
    if (target === "sound") {
      const body = route.request().postDataBuffer();
      const part = new Float32Array(body.buffer.slice(body.byteOffset, body.byteOffset + body.byteLength));
      entry.track = Float32Array.from([...(entry.track ?? []), ...part]);
      const samples = entry.track.length / entry.sound;
      await route.fulfill({ contentType: "application/json", body: JSON.stringify({ samples }) });
      return;
    }
    const frame = Number(target);
    if (frame !== entry.frames.length) {
      await route.fulfill({
        status: 400,
        contentType: "application/json",
        body: JSON.stringify({ kind: "invalid", message: `frame ${frame} out of order` }),
      });
      return;
    }
    entry.frames.push(route.request().postDataBuffer());
    for (const resolve of caught.splice(0)) resolve();
    await held;
    await route.fulfill({ contentType: "application/json", body: JSON.stringify({ frames: entry.frames.length }) });
  });
  return service;
}

// The mean difference of two frames, per byte (0 to 255).
export function frameDifference(a, b) {
  let sum = 0;
  for (let i = 0; i < a.length; i++) sum += Math.abs(a[i] - b[i]);
  return sum / a.length;
}

// The differences between each frame and the next, and between the last and the first, as a
// loop played over and over shows them.
export function steps(frames) {
  const between = frames.slice(1).map((frame, i) => frameDifference(frames[i], frame));
  return { between, wrap: frameDifference(frames.at(-1), frames[0]) };
}

// A pixel of a frame of `width` pixels, (x, y) from the top left as a picture is seen.
export function framePixel(frame, width, height, x, y) {
  const at = ((height - 1 - y) * width + x) * 4;
  return [...frame.subarray(at, at + 4)];
}

// A frame as a picture is seen: straight RGBA, rows top-down.
export function straightFrame(frame, width, height) {
  const picture = Buffer.alloc(frame.length);
  const row = width * 4;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < row; x += 4) {
      const from = (height - 1 - y) * row + x;
      const to = y * row + x;
      const alpha = frame[from + 3];
      for (let c = 0; c < 3; c++)
        picture[to + c] = alpha === 0 ? 0 : Math.min(255, Math.round((frame[from + c] * 255) / alpha));
      picture[to + 3] = alpha;
    }
  }
  return picture;
}
