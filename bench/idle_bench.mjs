// Idle CPU of the program in the real window, under Xvfb:
//   cmake --build build --target run_idle_bench [-- or by hand:]
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/idle_bench.mjs [--floor=FLOOR] [BASELINE-PROGRAM]
//
// For each state, the CPU time of the UI process (the program) and of its web process over
// 10 s, in cores: the start dialog, a Spine skeleton whose only animation is empty, haru with
// space pressed (paused), and haru playing, the cost of a moving picture that the still states
// are measured against. FLOOR, the floor program of the first-pixels benchmark (a bare GTK 4 +
// WebKitGTK window that draws one WebGL quad once), is what a still page costs at least.
// BASELINE-PROGRAM, another build of the program (an older revision), is measured in the same
// states. All take turns in the same run; each state is started afresh RUNS times, and the
// median and the minimum go to bench/RESULTS-idle.md.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import {
  appBinary,
  homeEnv,
  makeHome,
  repoRoot,
  start,
  unavailable,
  waitFor,
  webProcess,
} from "../tests/window/harness.mjs";
import { press, settleScene } from "../tests/window/user.mjs";
import { editJson, placeHaru, placeSpineScene, spineFixturesMissing } from "../tests/viewer/scene-tree.mjs";

const RUNS = 3;
const SETTLE_MS = 2000;
const MEASURE_MS = 10000;
const CLOCK_TICKS = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }));

const why = unavailable() ?? spineFixturesMissing;
if (why) {
  console.error(`idle benchmark: ${why}`);
  process.exit(1);
}
const floorArgument = process.argv.slice(2).find((arg) => arg.startsWith("--floor="));
const floor = floorArgument?.slice("--floor=".length);
const baseline = process.argv.slice(2).find((arg) => !arg.startsWith("--"));
for (const [what, program] of [
  ["floor", floor],
  ["baseline", baseline],
]) {
  if (program && !existsSync(program)) {
    console.error(`idle benchmark: no ${what} program at ${program}`);
    process.exit(1);
  }
}

const scratch = mkdtempSync(path.join(os.tmpdir(), "torvane-idle-bench-"));
const still = path.join(scratch, "still");
const stem = await placeSpineScene("4.2", "spineboy", ".json", still);
await editJson(path.join(still, `${stem}.json`), (json) => (json.animations = { still: {} }));
const haru = path.join(scratch, "haru");
await placeHaru(haru);

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Each state as the started program reaches it.
const STATES = [
  {
    name: "start dialog",
    args: [],
    reach: (app) => waitFor(() => app.execute("return document.getElementById('dialog').open"), { what: "dialog" }),
  },
  { name: "Spine 4.2 skeleton, empty animation", args: [still], reach: (app) => settleScene(app) },
  {
    name: "haru, space pressed (paused)",
    args: [haru],
    async reach(app) {
      await settleScene(app);
      // A program without the playback bar takes the key and goes on playing.
      const loaded = "const line = document.getElementById('timeline'); return !line || Number(line.max) > 1";
      await waitFor(() => app.execute(loaded), { what: "the motion" });
      press("space");
    },
  },
  { name: "haru playing", args: [haru], reach: (app) => settleScene(app) },
];

// User and system time of a process, in seconds.
function cpuSeconds(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return (Number(fields[11]) + Number(fields[12])) / CLOCK_TICKS;
}

// The cores each process of a started program uses over MEASURE_MS once settled.
async function cores(ui) {
  const web = await waitFor(() => webProcess(ui), { what: "the web process" });
  await sleep(SETTLE_MS);
  const before = { ui: cpuSeconds(ui), web: cpuSeconds(web), at: performance.now() };
  await sleep(MEASURE_MS);
  const seconds = (performance.now() - before.at) / 1000;
  return { ui: (cpuSeconds(ui) - before.ui) / seconds, web: (cpuSeconds(web) - before.web) / seconds };
}

async function measure(program, state) {
  const app = await start({ args: state.args, program });
  try {
    await state.reach(app);
    return await cores(app.pid());
  } finally {
    await app.close().catch(() => app.kill());
    rmSync(app.home, { recursive: true, force: true, maxRetries: 10 });
  }
}

// The floor once it has drawn its quad, which it marks on its diagnostic log.
async function measureFloor() {
  const home = makeHome();
  const child = spawn(floor, [], {
    env: { ...homeEnv(home), TORVANE_TIMING: "1" },
    stdio: ["ignore", "ignore", "pipe"],
  });
  let log = "";
  child.stderr.on("data", (chunk) => (log += chunk));
  try {
    await waitFor(() => log.includes(" ms first frame"), { what: "the floor's first frame" });
    return await cores(child.pid);
  } finally {
    child.kill();
    await new Promise((resolve) => child.once("exit", resolve));
    rmSync(home, { recursive: true, force: true, maxRetries: 10 });
  }
}

const FLOOR_STATE = "floor program: one still WebGL quad";
const programs = [["this build", appBinary], ...(baseline ? [["baseline", baseline]] : [])];
const samples = new Map();
for (let run = 0; run < RUNS; run++) {
  if (floor) {
    const cores = await measureFloor();
    samples.set(FLOOR_STATE, [...(samples.get(FLOOR_STATE) ?? []), cores]);
    console.log(`${FLOOR_STATE}: web ${cores.web.toFixed(3)}, UI ${cores.ui.toFixed(3)} cores`);
  }
  for (const state of STATES) {
    for (const [label, program] of programs) {
      const cores = await measure(program, state);
      const key = `${state.name}\n${label}`;
      samples.set(key, [...(samples.get(key) ?? []), cores]);
      console.log(`${state.name}, ${label}: web ${cores.web.toFixed(3)}, UI ${cores.ui.toFixed(3)} cores`);
    }
  }
}
rmSync(scratch, { recursive: true, force: true });

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const figure = (values) => `${median(values).toFixed(3)} (${Math.min(...values).toFixed(3)})`;
const cell = (key, process) => figure(samples.get(key).map((cores) => cores[process]));
const columns = programs.flatMap(([label]) => [`web, ${label}`, `UI, ${label}`]);
const rows = STATES.map(({ name }) => {
  const cells = programs.flatMap(([label]) => [cell(`${name}\n${label}`, "web"), cell(`${name}\n${label}`, "ui")]);
  return `| ${name} | ${cells.join(" | ")} |`;
});
// The floor's row has its figures under this build's columns.
const floorRow = () => {
  const cells = [cell(FLOOR_STATE, "web"), cell(FLOOR_STATE, "ui"), ...columns.slice(2).map(() => "")];
  return `| ${FLOOR_STATE} | ${cells.join(" | ")} |`;
};
const table = [
  `| state | ${columns.join(" | ")} |`,
  `|---|${columns.map(() => "---|").join("")}`,
  ...(floor ? [floorRow()] : []),
  ...rows,
].join("\n");
console.log(`\n${table}`);
writeFileSync(
  path.join(repoRoot, "bench/RESULTS-idle.md"),
  `# Idle CPU in the real window

\`node bench/idle_bench.mjs${floor ? " --floor=FLOOR" : ""}${baseline ? " BASELINE" : ""}\` under Xvfb (1920×1080, software GL), ${os.cpus().length} cores.
CPU time of each process over ${MEASURE_MS / 1000} s after ${SETTLE_MS / 1000} s to settle, in cores: median of ${RUNS}
starts (minimum in brackets).${floor ? " The floor program (a bare GTK 4 + WebKitGTK window that has drawn one WebGL quad) runs in the same run." : ""}${baseline ? " The baseline is another build of the program, measured in the same run." : ""}

${table}
`,
);
