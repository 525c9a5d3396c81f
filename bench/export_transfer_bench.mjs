// Export frames through the real web view: 40 frames of 1920 × 1080 RGBA, a
// 0.667 s cycle at 60 fps. Times reading them from a WebGL canvas alone, then
// POSTing them to the export service's frame route for an export that is not
// open (the shell reads each body whole, then the service refuses it: the
// transfer alone), one at a time and four in flight, and last whole exports:
// draw, read, POST and encode every frame, then finish.
//
//   TORVANE_APP=build/src/torvane xvfb-run -a node bench/export_transfer_bench.mjs
// (cmake --build build --target run_export_bench runs it after the encoder bench)
import { start, removeFolders } from "../tests/window/harness.mjs";

const [W, H, FRAMES, RUNS] = [1920, 1080, 40, 3];

// Shared by every measurement in the page: a canvas, one frame drawn per call, the frame's pixels.
const setup = `
  const [W, H] = [${W}, ${H}];
  const canvas = Object.assign(document.createElement("canvas"), { width: W, height: H });
  const gl = canvas.getContext("webgl", { premultipliedAlpha: true, preserveDrawingBuffer: true });
  gl.enable(gl.SCISSOR_TEST);
  const pixels = new Uint8Array(W * H * 4);
  const draw = (i) => {
    gl.scissor(0, 0, W, H);
    gl.clearColor(0, 0, 0, 0);
    gl.clear(gl.COLOR_BUFFER_BIT);
    gl.scissor(20 * i, 200, 400, 400);
    gl.clearColor(0.2, 0.6, 0.9, 1);
    gl.clear(gl.COLOR_BUFFER_BIT);
    gl.readPixels(0, 0, W, H, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
  };
  const post = async (id, frame) => {
    const response = await fetch("app://localhost/@export/" + id + "/" + frame, {
      method: "POST",
      headers: { "X-Body-Length": String(pixels.length) },
      body: pixels,
    });
    const text = await response.text();
    if (id !== 0 && !response.ok) throw new Error(text);
  };
  const started = performance.now();`;

const measurements = {
  "readPixels alone": `for (let i = 0; i < ${FRAMES}; ++i) draw(i);`,
  "POST, one at a time (transfer alone)": `draw(0);
    for (let i = 0; i < ${FRAMES}; ++i) await post(0, i);`,
  "POST, four in flight (transfer alone)": `draw(0);
    const flights = [];
    for (let i = 0; i < ${FRAMES}; ++i) {
      flights.push(post(0, i));
      if (flights.length === 4) await flights.shift();
    }
    await Promise.all(flights);`,
};
// GIF at 50 fps, its most.
for (const [label, format, alpha, fps] of [
  ["WebM VP9, alpha", "webm", true, 60],
  ["MP4 H.264", "mp4", false, 60],
  ["MOV ProRes 4444, alpha", "mov", true, 60],
  ["GIF, alpha", "gif", true, 50],
  ["APNG, alpha", "apng", true, 60],
  ["PNG sequence, alpha", "png", true, 60],
]) {
  measurements[`Export, ${label}`] = `
    const { id } = await torvaneShell.invoke("export_start",
      { format: "${format}", width: W, height: H, fps: ${fps}, alpha: ${alpha}, name: "bench", quality: "preview" });
    for (let i = 0; i < ${FRAMES}; ++i) {
      draw(i);
      await post(id, i);
    }
    await torvaneShell.invoke("export_finish", { id });`;
}

const app = await start();
try {
  await app.command("POST", "/timeouts", { script: 600000 });
  console.log(
    `${FRAMES} frames of ${W} x ${H} RGBA (${((W * H * 4) / 1e6).toFixed(1)} MB each), median of ${RUNS} runs\n`,
  );
  console.log("| Step | Total | Per frame |\n|---|---|---|");
  for (const [label, body] of Object.entries(measurements)) {
    const times = [];
    for (let run = 0; run < RUNS; ++run)
      times.push(
        await app.execute(`return (async () => { ${setup} ${body} return performance.now() - started; })()
        .catch((error) => String(error))`),
      );
    if (typeof times[0] === "string") throw new Error(`${label}: ${times[0]}`);
    const median = times.sort((a, b) => a - b)[Math.floor(RUNS / 2)];
    console.log(`| ${label} | ${(median / 1000).toFixed(2)} s | ${(median / FRAMES).toFixed(1)} ms |`);
  }
} finally {
  app.kill();
  await removeFolders(app.home);
}
