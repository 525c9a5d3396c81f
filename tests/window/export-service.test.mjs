// The export service through the real web view: the page draws frames with
// WebGL, reads them with readPixels and POSTs them as they are to
// app://localhost/@export/<id>/<frame>, four in flight; the files in the
// download folder are read back with ffmpeg.
import { test } from "../node-test.mjs";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readdirSync } from "node:fs";
import path from "node:path";
import { start, unavailable, removeFolders } from "./harness.mjs";

const skip = unavailable() ?? false;
const [W, H, FRAMES] = [96, 64, 12];

// In the page: frame i is a transparent canvas with a green square moving along the bottom and a half
// transparent red one fixed at the top left, drawn in GL coordinates (rows bottom-up, premultiplied).
const exportInPage = (app, format) =>
  app.execute(`return (async () => {
    const [W, H, FRAMES] = [${W}, ${H}, ${FRAMES}];
    const canvas = Object.assign(document.createElement("canvas"), { width: W, height: H });
    const gl = canvas.getContext("webgl", { premultipliedAlpha: true, preserveDrawingBuffer: true });
    gl.enable(gl.SCISSOR_TEST);
    const fill = (x, y, w, h, rgba) => {
      gl.scissor(x, y, w, h);
      gl.clearColor(...rgba);
      gl.clear(gl.COLOR_BUFFER_BIT);
    };
    const { id } = await torvaneShell.invoke("export_start",
      { format: ${JSON.stringify(format)}, width: W, height: H, fps: 30, alpha: true, sound: 0, name: "window/clip", quality: "preview" });
    const send = async (frame, body) => {
      const response = await fetch("app://localhost/@export/" + id + "/" + frame,
        { method: "POST", headers: { "X-Body-Length": String(body.length) }, body });
      if (!response.ok) throw new Error((await response.json()).message);
      return (await response.json()).frames;
    };
    const answers = [], flights = [];
    for (let i = 0; i < FRAMES; ++i) {
      fill(0, 0, W, H, [0, 0, 0, 0]);
      fill(8 + 4 * i, 8, 16, 16, [0.1, 0.8, 0.2, 1]);
      fill(8, H - 24, 16, 16, [0.5, 0, 0, 0.5]);
      const pixels = new Uint8Array(W * H * 4);
      gl.readPixels(0, 0, W, H, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
      flights.push(send(i, pixels));
      if (flights.length === 4) answers.push(await flights.shift());
    }
    answers.push(...(await Promise.all(flights)));
    const refused = await fetch("app://localhost/@export/" + id + "/" + FRAMES,
      { method: "POST", headers: { "X-Body-Length": "10" }, body: new Uint8Array(10) });
    return { answers, refused: [refused.status, await refused.json()],
             path: await torvaneShell.invoke("export_finish", { id }) };
  })()`);

// Every frame as straight RGBA, rows top-down.
function decode(file, decoder = []) {
  const bytes = execFileSync(
    "ffmpeg",
    ["-v", "error", ...decoder, "-i", file, "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgba", "-"],
    { maxBuffer: 1 << 26 },
  );
  const size = W * H * 4;
  return Array.from({ length: bytes.length / size }, (_, i) => bytes.subarray(i * size, (i + 1) * size));
}

const pixel = (frame, x, y) => Array.from(frame.subarray((y * W + x) * 4, (y * W + x) * 4 + 4));
const near = (seen, expected, tolerance, what) =>
  assert.ok(
    seen.every((v, i) => Math.abs(v - expected[i]) <= tolerance),
    `${what}: ${seen} is not ${expected}`,
  );

test(
  "frames POSTed by the page come out in the download folder, upright and straight",
  { skip, timeout: 120000 },
  async (t) => {
    const app = await start();
    t.after(async () => {
      app.kill();
      await removeFolders(app.home);
    });
    const downloads = path.join(app.home, "Downloads");

    for (const [format, file, tolerance, decoder] of [
      ["apng", "window_clip.png", 1, []],
      ["webm", "window_clip.webm", 12, ["-c:v", "libvpx-vp9"]],
    ]) {
      await t.test(format, async () => {
        const result = await exportInPage(app, format);
        assert.deepEqual(
          result.answers,
          Array.from({ length: FRAMES }, (_, i) => i + 1),
        );
        assert.deepEqual(result.refused, [
          400,
          { kind: "invalid", message: `a frame of ${W} × ${H} is ${W * H * 4} bytes of RGBA, not 10` },
        ]);
        assert.equal(result.path, path.join(downloads, file));

        const frames = decode(result.path, decoder);
        assert.equal(frames.length, FRAMES);
        for (const [i, frame] of frames.entries()) {
          // Top-down: the red square drawn at the top of GL's canvas is at the top of the picture.
          near(pixel(frame, 16, 16), [255, 0, 0, 128], tolerance, `frame ${i}, the half transparent square`);
          near(pixel(frame, 16 + 4 * i, H - 16), [26, 204, 51, 255], tolerance, `frame ${i}, the moving square`);
          near(pixel(frame, W - 4, 4), [0, 0, 0, 0], tolerance, `frame ${i}, a transparent corner`);
        }
      });
    }
    assert.deepEqual(readdirSync(downloads).sort(), ["window_clip.png", "window_clip.webm"]);

    await t.test("only POSTs under /@export/ are taken", async () => {
      const statuses = await app.execute(`return Promise.all([
        fetch("app://localhost/@export/1", { method: "POST", body: "x" }).then((r) => r.status),
        fetch("app://localhost/index.html", { method: "POST", body: "x" }).then((r) => r.status),
        fetch("app://localhost/@export/1").then((r) => r.status)])`);
      assert.deepEqual(statuses, [400, 405, 404]);
    });
  },
);
