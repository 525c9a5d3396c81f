// Time to the first pixels: the program opening spineboy 4.2 and haru (Cubism 3+) from the
// command line, against the floor (bench/floor.cpp: a bare GTK 4 + WebKitGTK 6.0 window drawing
// one WebGL quad), in the same run, in rotating order. Every process runs with TORVANE_TIMING=1
// and reports its marks on the diagnostic log as milliseconds since its exec, taken by the same
// code. "first frame shown" is the page's mark as the frame after the one that first draws the
// model (or the quad) begins: WebKit begins it once that one has been composited.
//
// Two kinds of start: cold, each in a home of its own (no shader cache, no WebKit caches, as
// the first start after installing), and warm, each subject in one home kept over its starts
// after one start not counted (as every later start). Median and minimum per mark, and the
// ratios of the program's first frame to the floor's.
//   cmake --build build --target run_first_pixels_bench    (under its own Xvfb)
//   node bench/first_pixels_bench.mjs [floor|spineboy|haru...]    (a subset, for development)
import { spawn } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { appBinary, makeHome, removeFolders, sandboxEnv } from "../tests/window/harness.mjs";
import { placeHaru, placeSpineScene, spineFixturesMissing } from "../tests/viewer/scene-tree.mjs";

const ROUNDS = Number(process.env.ROUNDS ?? 10);
const RUN_TIMEOUT_MS = 60000;
const SHOWN = "first frame shown";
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
].filter(({ name }) => process.argv.length <= 2 || process.argv.includes(name));

// One start in `home`: the marks by name (the first of each), once the first frame is shown.
async function runOnce([binary, ...args], home) {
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
        if (SHOWN in marks) {
          clearTimeout(timer);
          resolve();
        }
      });
    });
  } finally {
    const ended = new Promise((resolve) => (child.exitCode === null ? child.once("exit", resolve) : resolve()));
    child.kill("SIGTERM");
    await ended;
  }
  return marks;
}

async function coldStart(command) {
  const home = makeHome();
  try {
    return await runOnce(command, home);
  } finally {
    await removeFolders(home);
  }
}

async function measure(start) {
  const results = Object.fromEntries(subjects.map(({ name }) => [name, []]));
  for (let round = 0; round < ROUNDS; round++) {
    for (let i = 0; i < subjects.length; i++) {
      const subject = subjects[(round + i) % subjects.length];
      results[subject.name].push(await start(subject));
    }
  }
  return results;
}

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

function report(title, results) {
  console.log(`\n${title}, ${ROUNDS} rounds, ms since exec (median / minimum)`);
  for (const { name } of subjects) {
    console.log(name);
    const names = Object.keys(results[name][0]).filter((mark) => !mark.startsWith("served "));
    for (const mark of names) {
      const { median: m, min } = summary(results[name], mark);
      console.log(`  ${mark.padEnd(24)} ${ms(m)} ${ms(min)}`);
    }
  }
  if (!results.floor) return;
  const floor = summary(results.floor, SHOWN);
  console.log("First frame shown against the floor's (median / minimum)");
  for (const name of ["spineboy", "haru"].filter((name) => results[name])) {
    const frame = summary(results[name], SHOWN);
    const ratio = { median: frame.median / floor.median, min: frame.min / floor.min };
    const verdict = ratio.median <= TARGETS[name] ? "meets" : "misses";
    console.log(
      `  ${name.padEnd(9)} ${ratio.median.toFixed(2)} × / ${ratio.min.toFixed(2)} ×  (${verdict} the target, ${TARGETS[name]} ×)`,
    );
  }
}

report("Cold starts", await measure(({ command }) => coldStart(command)));

const homes = new Map(subjects.map(({ name }) => [name, makeHome()]));
for (const { name, command } of subjects) await runOnce(command, homes.get(name));
report("Warm starts", await measure(({ name, command }) => runOnce(command, homes.get(name))));

await removeFolders(scratch, ...homes.values());
