// Our WebCodecs recorder on its own: a canvas recorded frame by frame with animation
// times, checked with ffprobe.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { startSession } from "./harness.mjs";

let session, viewer, workDir;
before(async () => {
  session = await startSession();
  viewer = await session.open();
  workDir = await mkdtemp(path.join(tmpdir(), "torvane-recorder-"));
});
after(async () => {
  await viewer?.context.close();
  await session?.close();
  if (workDir) await rm(workDir, { recursive: true, force: true });
});

// Records `times` (animation seconds, one per display frame, or all in one task when
// `burst`) of a canvas whose colour changes each frame; returns the file's bytes and
// what the recorder reported.
function record(size, times, { burst = false } = {}) {
  return viewer.page.evaluate(
    async ({ size, times, burst }) => {
      const { WebCodecsRecorder } = await import("/export/webm-recorder.js");
      const canvas = document.createElement("canvas");
      canvas.width = size.width;
      canvas.height = size.height;
      const context = canvas.getContext("2d");
      const recorder = new WebCodecsRecorder(canvas, { bitrate: 12000000, frameRate: 60 });
      const chunks = [];
      const stopped = new Promise((resolve, reject) => {
        recorder.ondataavailable = (event) => chunks.push(event.data);
        recorder.onstop = resolve;
        recorder.onerror = (event) => reject(event.error);
      });
      recorder.start();
      for (const [i, time] of times.entries()) {
        context.fillStyle = `hsl(${i * 7}, 80%, 50%)`;
        context.fillRect(0, 0, canvas.width, canvas.height);
        recorder.captureFrame(time);
        if (!burst) await new Promise(requestAnimationFrame);
      }
      recorder.stop();
      await stopped;
      const blob = new Blob(chunks);
      return { type: chunks[0]?.type, bytes: [...new Uint8Array(await blob.arrayBuffer())], state: recorder.state };
    },
    { size, times, burst },
  );
}

async function probe(bytes, name) {
  const file = path.join(workDir, name);
  await writeFile(file, Buffer.from(bytes));
  const json = execFileSync(
    "ffprobe",
    ["-v", "error", "-show_streams", "-show_format", "-show_packets", "-of", "json", file],
    { encoding: "utf8" },
  );
  const { streams, format, packets } = JSON.parse(json);
  return { stream: streams[0], duration: Number(format.duration), pts: packets.map((p) => Number(p.pts_time)) };
}

const closeTo = (actual, expected, tolerance = 0.002) =>
  assert.ok(Math.abs(actual - expected) <= tolerance, `${actual} ≉ ${expected}`);

test("frames are stamped with the animation time they show", async (t) => {
  await t.test("an odd size, a slow frame and a standing clock", async () => {
    // Frames 1/60 s apart, one of them late (0.05 → 0.0833), and one with no new time.
    const times = [0, 1 / 60, 2 / 60, 3 / 60, 5 / 60, 5 / 60, 6 / 60, 7 / 60];
    const { type, bytes, state } = await record({ width: 413, height: 301 }, times);
    assert.equal(type, "video/webm");
    assert.equal(state, "inactive");
    const { stream, duration, pts } = await probe(bytes, "odd.webm");
    assert.equal(stream.codec_name, "vp8");
    assert.deepEqual([stream.width, stream.height], [413, 301]);
    const expected = [0, 1 / 60, 2 / 60, 3 / 60, 5 / 60, 6 / 60, 7 / 60];
    assert.equal(pts.length, expected.length);
    pts.forEach((value, i) => closeTo(value, expected[i]));
    closeTo(duration, 7 / 60, 0.02);
  });

  await t.test(
    "a late first frame opens the video at 0 and keeps its length; a clock that starts again carries on",
    async () => {
      const { bytes } = await record({ width: 64, height: 48 }, [0.5, 0.55, 0.6, 0.02, 0.07]);
      const { pts } = await probe(bytes, "restart.webm");
      [0, 0.55, 0.6, 0.62, 0.67].forEach((value, i) => closeTo(pts[i], value));
    },
  );
});

test("frames the encoder is too far behind for are skipped, but never the last one", async () => {
  const times = Array.from({ length: 40 }, (_, i) => i / 60);
  const { bytes } = await record({ width: 640, height: 480 }, times, { burst: true });
  const { pts } = await probe(bytes, "burst.webm");
  assert.ok(pts.length < times.length, `${pts.length} frames`);
  closeTo(pts.at(-1), 39 / 60);
});

test("a recorder with no frame delivers no data; a second start is refused", async () => {
  const result = await viewer.page.evaluate(async () => {
    const { WebCodecsRecorder } = await import("/export/webm-recorder.js");
    const canvas = Object.assign(document.createElement("canvas"), { width: 32, height: 32 });
    const recorder = new WebCodecsRecorder(canvas, { bitrate: 12000000, frameRate: 60 });
    let size;
    recorder.ondataavailable = (event) => (size = event.data.size);
    const stopped = new Promise((resolve) => (recorder.onstop = resolve));
    recorder.start();
    let refused = false;
    try {
      recorder.start();
    } catch {
      refused = true;
    }
    recorder.stop();
    await stopped;
    return { size, refused };
  });
  assert.deepEqual(result, { size: 0, refused: true });
});
