// One cycle of spineboy's "run" (0.667 s) at 1920 × 1080 and 60 fps through `torvane --export`,
// the whole program as a user runs it, against the same command exporting the one frame of
// "aim" in the same run: their difference is what the 40 frames cost over starting up and
// loading. Then how soon SIGTERM ends an export of every animation at that size, sent as
// the first file is listed. Needs a display (run it under xvfb-run) and the Spine fixtures.
//   TORVANE_APP=build/src/torvane xvfb-run -a -s "-screen 0 1920x1080x24" node bench/export_clip_bench.mjs
import { execFileSync, spawn } from "node:child_process";
import { once } from "node:events";
import { cpSync, mkdtempSync, readdirSync, renameSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { appBinary, fixturesRoot, homeEnv, makeHome } from "../tests/window/harness.mjs";

const RUNS = 3;
const CYCLE_SECONDS = 2 / 3;
const FORMATS = ["webm", "mp4", "mov", "png"];

const work = mkdtempSync(path.join(tmpdir(), "torvane-clip-bench-"));
const home = makeHome();
const scene = path.join(work, "spineboy");
cpSync(path.join(fixturesRoot, "spine/4.2/spineboy"), scene, { recursive: true });
rmSync(path.join(scene, "spineboy-pro.skel"));
renameSync(path.join(scene, "spineboy-pro.json"), path.join(scene, "spineboy.json"));

// Seconds the whole command takes, and the file it writes.
function exportOnce(animation, format) {
  const out = mkdtempSync(path.join(work, "out-"));
  const args = ["--export", scene, "--out", out, "--animation", animation, "--format", format, "--fps", "60"];
  args.push("--size", "1920x1080", "--background", format === "mp4" ? "#ffffff" : "transparent");
  const start = performance.now();
  const printed = execFileSync(appBinary, args, { env: homeEnv(home), encoding: "utf8" }).trim();
  return { seconds: (performance.now() - start) / 1000, file: printed };
}

function frames(file, format) {
  if (format === "png") return readdirSync(file).length;
  const args = ["-v", "error", "-count_frames", "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", file];
  return Number(execFileSync("ffprobe", args, { encoding: "utf8" }));
}

const median = (values) => values.toSorted((a, b) => a - b)[Math.floor(values.length / 2)];

console.log("| Format | run, 40 frames | aim, 1 frame | Difference | × the cycle | Frames |");
console.log("|---|---|---|---|---|---|");
for (const format of FORMATS) {
  const run = [];
  const aim = [];
  let counted;
  for (let i = 0; i < RUNS; i++) {
    const clip = exportOnce("run", format);
    run.push(clip.seconds);
    counted = frames(clip.file, format);
    aim.push(exportOnce("aim", format).seconds);
  }
  const difference = median(run) - median(aim);
  const cells = [median(run), median(aim), difference].map((seconds) => `${seconds.toFixed(2)} s`);
  console.log(`| ${format} | ${cells.join(" | ")} | ${(difference / CYCLE_SECONDS).toFixed(1)} | ${counted} |`);
}

// Seconds from SIGTERM, sent once the first clip is listed, to the program's end.
async function stopOnce() {
  const out = mkdtempSync(path.join(work, "out-"));
  const args = ["--export", scene, "--out", out, "--all-animations", "--fps", "60", "--size", "1920x1080"];
  const program = spawn(appBinary, args, { env: homeEnv(home), stdio: ["ignore", "pipe", "ignore"] });
  const ended = once(program, "exit");
  await once(program.stdout, "data");
  const start = performance.now();
  program.kill("SIGTERM");
  await ended;
  return (performance.now() - start) / 1000;
}

const stops = [];
for (let i = 0; i < RUNS; i++) stops.push(await stopOnce());
console.log(`\nSIGTERM to the end: ${median(stops).toFixed(2)} s (${stops.map((s) => s.toFixed(2)).join(", ")})`);
rmSync(work, { recursive: true, force: true });
rmSync(home, { recursive: true, force: true });
