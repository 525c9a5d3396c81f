// Memory over scene switches in the real window: the soak's 40 scenes placed twice, in two
// folders (80 scenes; the second copy's files have other paths, so the page meets them as new
// files), opened from the command line, "s" pressed through the X server until every scene
// has been shown PASSES times, each scene waited for. After each pass, the web process's
// resident memory (where the viewer runs) and its anonymous part; the figure is the growth
// from the first pass to the last against the target of 15 %.
//   cmake --build build --target run_soak_bench    (under its own Xvfb)
//   PASSES=1 node bench/soak_bench.mjs              (under a running X server, for development)
import { mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { removeFolders, start, webProcess } from "../tests/window/harness.mjs";
import { press, settleScene } from "../tests/window/user.mjs";
import { placeSoakScenes, spineFixturesMissing } from "../tests/viewer/scene-tree.mjs";

const PASSES = Number(process.env.PASSES ?? 3);
const TARGET = 1.15;

if (spineFixturesMissing) {
  console.error(spineFixturesMissing);
  process.exit(1);
}

// Resident and anonymous memory, MiB.
function memory(pid) {
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(rollup)[1]) / 1024;
  return { resident: field("Rss"), anonymous: field("Anonymous") };
}

const work = mkdtempSync(path.join(tmpdir(), "torvane-soak-bench-"));
const scenes = path.join(work, "scenes");
const count =
  (await placeSoakScenes(path.join(scenes, "a"))).length + (await placeSoakScenes(path.join(scenes, "b"))).length;
const app = await start({ args: [scenes] });
try {
  let shown = await settleScene(app);
  const pid = webProcess(readFileSync(path.join(app.home, "pid"), "utf8").trim());
  if (!pid) throw new Error("the program has no web process");
  const passes = [{ pass: 0, ...memory(pid) }];
  for (let pass = 1; pass <= PASSES; pass++) {
    for (let scene = 0; scene < count; scene++) {
      press("s");
      shown = await settleScene(app, shown);
    }
    passes.push({ pass, ...memory(pid) });
    process.stderr.write(`pass ${pass}/${PASSES}: ${passes.at(-1).resident.toFixed(0)} MiB\n`);
  }

  console.log(`\nScene-switch soak, ${count} scenes, web process memory after each pass, MiB`);
  console.log("  pass   resident  anonymous");
  for (const { pass, resident, anonymous } of passes)
    console.log(
      `  ${String(pass).padStart(4)} ${resident.toFixed(1).padStart(10)} ${anonymous.toFixed(1).padStart(10)}`,
    );
  if (PASSES > 1) {
    const growth = passes.at(-1).resident / passes[1].resident;
    const verdict = growth <= TARGET ? "meets" : "misses";
    console.log(`Last pass against the first: ${growth.toFixed(2)} × (${verdict} the target, ${TARGET} ×)`);
  }
  await app.close();
} finally {
  app.kill();
  await removeFolders(work, app.home);
}
