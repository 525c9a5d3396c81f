// Whole exports against FFmpeg's command line: one cycle of spineboy's "run" (0.667 s) at
// 1920 × 1080 and 60 fps, 40 frames, through `torvane --export` as a user runs it, timed from
// the export's start to its file written (the page's timing marks: drawing, reading back,
// sending and encoding, without the program's start-up and the scene's load), against
// `ffmpeg` encoding the same 40 pictures from a raw file with the service's settings
// (bench/ffmpeg_baselines.json), the two taking turns RUNS times. The ratio of their medians
// is the figure, with the range of each turn's own. Then how soon SIGTERM ends an export of
// every animation at that size, sent as the first file is listed. Needs a display (run it
// under xvfb-run) and the Spine fixtures.
//   TORVANE_APP=build/src/torvane xvfb-run -a -s "-screen 0 1920x1080x24" node bench/export_clip_bench.mjs
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { once } from "node:events";
import { cpSync, mkdtempSync, readFileSync, renameSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { appBinary, fixturesRoot, homeEnv, makeHome } from "../tests/window/harness.mjs";

const RUNS = Number(process.env.RUNS ?? 5);
const [WIDTH, HEIGHT, FPS] = [1920, 1080, 60];
// The formats the export targets hold to, each over the background its users would give it.
const FORMATS = [
  { format: "webm", background: "transparent" },
  { format: "mp4", background: "#ffffff" },
  { format: "mov", background: "transparent" },
  { format: "png", background: "transparent" },
];
const here = path.dirname(fileURLToPath(import.meta.url));
const baselines = JSON.parse(readFileSync(path.join(here, "ffmpeg_baselines.json"), "utf8"));

const work = mkdtempSync(path.join(tmpdir(), "torvane-clip-bench-"));
const home = makeHome();
const scene = path.join(work, "spineboy");
cpSync(path.join(fixturesRoot, "spine/4.2/spineboy"), scene, { recursive: true });
rmSync(path.join(scene, "spineboy-pro.skel"));
renameSync(path.join(scene, "spineboy-pro.json"), path.join(scene, "spineboy.json"));

// The program's own seconds from the export's start to its file written, and the file.
function exportOnce(format, background, animation = "run") {
  const out = mkdtempSync(path.join(work, "out-"));
  const args = ["--export", scene, "--out", out, "--animation", animation, "--format", format];
  args.push("--fps", String(FPS), "--size", `${WIDTH}x${HEIGHT}`, "--background", background);
  const env = { ...homeEnv(home), TORVANE_TIMING: "1" };
  const { status, stdout, stderr } = spawnSync(appBinary, args, { env, encoding: "utf8", maxBuffer: 1 << 26 });
  if (status !== 0) throw new Error(`the export failed (${status}): ${stderr}`);
  const at = (moment) =>
    Number(new RegExp(`timing ([\\d.]+) ms export spineboy_${animation} ${moment}`).exec(stderr)[1]);
  return { seconds: (at("written") - at("begun")) / 1000, file: stdout.trim() };
}

const median = (values) => values.toSorted((a, b) => a - b)[Math.floor(values.length / 2)];

console.log(`${(FPS * 2) / 3} frames of ${WIDTH} × ${HEIGHT}, the median of ${RUNS} turns\n`);
console.log("| Format | Export | FFmpeg CLI | Ratio | Ratio of each turn |");
console.log("|---|---|---|---|---|");
for (const { format, background } of FORMATS) {
  const baseline = baselines.find((entry) => entry.format === format && entry.quality === "preview");
  // The export's own pictures, as a PNG sequence over the same background, in one raw file.
  const sequence = exportOnce("png", background).file;
  const raw = path.join(work, `${format}.rgba`);
  execFileSync(
    "ffmpeg",
    ["-v", "error", "-y", "-i", path.join(sequence, "spineboy_run_%04d.png")].concat([
      "-f",
      "rawvideo",
      "-pix_fmt",
      "rgba",
      raw,
    ]),
  );
  const ours = [];
  const theirs = [];
  for (let i = 0; i < RUNS; i++) {
    ours.push(exportOnce(format, background).seconds);
    const out = mkdtempSync(path.join(work, "cli-"));
    const input = `-f rawvideo -pix_fmt rgba -s ${WIDTH}x${HEIGHT} -framerate ${FPS} -i '${raw}'`;
    const start = performance.now();
    execFileSync("sh", ["-c", `ffmpeg -v error -y ${input} ${baseline.ffmpeg} '${path.join(out, baseline.output)}'`]);
    theirs.push((performance.now() - start) / 1000);
  }
  const ratios = ours.map((seconds, i) => seconds / theirs[i]);
  const cells = [median(ours), median(theirs)].map((seconds) => `${seconds.toFixed(2)} s`);
  const range = `${Math.min(...ratios).toFixed(2)}–${Math.max(...ratios).toFixed(2)}`;
  console.log(
    `| ${baseline.label} | ${cells.join(" | ")} | ${(median(ours) / median(theirs)).toFixed(2)} | ${range} |`,
  );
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
