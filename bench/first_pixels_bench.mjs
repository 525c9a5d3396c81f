// Time to the first pixels: the program opening spineboy 4.2 and haru (Cubism 3+) from the
// command line, against the floor (bench/floor.cpp: a bare GTK 4 + WebKitGTK 6.0 window drawing
// one WebGL quad), in the same run, in rotating order. Every process starts with TORVANE_TIMING=1
// and a home of its own (no caches), and reports its marks on the diagnostic log as
// milliseconds since its exec, taken by the same code; "first frame" is the page's own mark
// right after the frame that first draws the model (or the quad). Median and minimum per
// mark, and the ratios against the floor's first frame.
//   cmake --build build --target run_first_pixels_bench    (under its own Xvfb)
import { spawn } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { appBinary, makeHome, removeFolders, sandboxEnv } from "../tests/window/harness.mjs";
import { placeHaru, placeSpineScene, spineFixturesMissing } from "../tests/viewer/scene-tree.mjs";

const ROUNDS = Number(process.env.ROUNDS ?? 10);
const RUN_TIMEOUT_MS = 60000;
const TARGETS = { spineboy: 1.3, haru: 1.6 };
const floorBinary = process.env.TORVANE_FLOOR ?? path.join(path.dirname(appBinary), "../bench/floor");

if (spineFixturesMissing) {
  console.error(spineFixturesMissing);
  process.exit(1);
}

const scratch = mkdtempSync(path.join(tmpdir(), "torvane-first-pixels-"));
const spineboy = path.join(scratch, "spineboy");
await placeSpineScene("4.2", "spineboy", ".skel", spineboy);
const haru = path.join(scratch, "haru");
await placeHaru(haru);

const subjects = [
  { name: "floor", command: [floorBinary] },
  { name: "spineboy", command: [appBinary, spineboy] },
  { name: "haru", command: [appBinary, haru] },
];

// One start: the marks by name (the first of each), once "first frame" is on the log.
async function runOnce([binary, ...args]) {
  const home = makeHome();
  const child = spawn(binary, args, {
    env: {
      ...process.env,
      ...sandboxEnv(),
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, ".config"),
      XDG_DATA_HOME: path.join(home, ".local/share"),
      XDG_CACHE_HOME: path.join(home, ".cache"),
      GTK_A11Y: "none",
      TORVANE_TIMING: "1",
    },
    stdio: ["ignore", "ignore", "pipe"],
  });
  const marks = {};
  let log = "";
  try {
    await new Promise((resolve, reject) => {
      const timer = setTimeout(
        () => reject(new Error(`no first frame within ${RUN_TIMEOUT_MS} ms:\n${log}`)),
        RUN_TIMEOUT_MS,
      );
      child.once("exit", (status) => reject(new Error(`${binary} ended (${status}) before its first frame:\n${log}`)));
      child.stderr.setEncoding("utf8");
      child.stderr.on("data", (chunk) => {
        log += chunk;
        for (const [, ms, name] of log.matchAll(/timing ([\d.]+) ms (.+)\n/g)) marks[name] ??= Number(ms);
        if ("first frame" in marks) {
          clearTimeout(timer);
          resolve();
        }
      });
    });
  } finally {
    const ended = new Promise((resolve) => (child.exitCode === null ? child.once("exit", resolve) : resolve()));
    child.kill("SIGTERM");
    await ended;
    await removeFolders(home);
  }
  return marks;
}

const results = Object.fromEntries(subjects.map(({ name }) => [name, []]));
for (let round = 0; round < ROUNDS; round++) {
  for (let i = 0; i < subjects.length; i++) {
    const subject = subjects[(round + i) % subjects.length];
    results[subject.name].push(await runOnce(subject.command));
  }
  process.stderr.write(`round ${round + 1}/${ROUNDS}\n`);
}
await removeFolders(scratch);

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const summary = (runs, name) => {
  const values = runs.map((marks) => marks[name]).filter((value) => value !== undefined);
  return { median: median(values), min: Math.min(...values) };
};
const ms = (value) => value.toFixed(0).padStart(6);

console.log(`\nFirst pixels, ${ROUNDS} rounds, ms since exec (median / minimum)\n`);
for (const { name } of subjects) {
  console.log(name);
  const names = Object.keys(results[name][0]).filter((mark) => !mark.startsWith("served "));
  for (const mark of names) {
    const { median: m, min } = summary(results[name], mark);
    console.log(`  ${mark.padEnd(24)} ${ms(m)} ${ms(min)}`);
  }
}
const floor = summary(results.floor, "first frame");
console.log("\nFirst frame against the floor's (median / minimum)");
for (const name of ["spineboy", "haru"]) {
  const frame = summary(results[name], "first frame");
  const ratio = { median: frame.median / floor.median, min: frame.min / floor.min };
  const verdict = ratio.median <= TARGETS[name] ? "meets" : "misses";
  console.log(
    `  ${name.padEnd(9)} ${ratio.median.toFixed(2)} × / ${ratio.min.toFixed(2)} ×  (${verdict} the target ${TARGETS[name]} ×)`,
  );
}
