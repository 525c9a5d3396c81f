// Close to exit in the real window, with an extraction folder of 50,000 files (500 folders of
// 100 JSON files of 2 KB, and spineboy as scene "hero", opened from the command line as a ZIP):
// from the close request (the window's close, or SIGTERM) until the program has ended, against
// `rm -rf` of the same tree in the same run, which is what the close used to wait for, and the
// close of the same window with the model alone, which deletes next to nothing; and how
// often the folder was gone at the exit (else the program ended at its deadline, leaving the
// rest to the next start). ROUNDS rounds of each, alternating; the medians are the figures.
//   cmake --build build --target run_close_bench    (under its own Xvfb)
//   ROUNDS=1 node bench/close_bench.mjs              (under a running X server, for development)
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { copyHero, removeFolders, spineboyMissing, start } from "../tests/window/harness.mjs";

const ROUNDS = Number(process.env.ROUNDS ?? 5);
const TARGET_MS = 200;

if (spineboyMissing) {
  console.error(spineboyMissing);
  process.exit(1);
}

const work = mkdtempSync(path.join(tmpdir(), "torvane-close-bench-"));
const source = path.join(work, "source");
copyHero(path.join(source, "hero"));
writeFileSync(
  path.join(work, "make_zip.py"),
  [
    "import os, sys, zipfile",
    "root, out = sys.argv[1], sys.argv[2]",
    "with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:",
    "  for d, dirs, files in os.walk(root):",
    "    for n in files: z.write(os.path.join(d, n), os.path.relpath(os.path.join(d, n), root))",
    "  for i in range(50000):",
    '    text = (\'{"bone": "arm_%d", "x": %d},\\n\' % (i, i * 7)) * 80',
    "    z.writestr('m%d/f%d.json' % (i // 100, i), text[:2048])",
  ].join("\n"),
);
const archive = path.join(work, "pack.zip");
execFileSync("python3", [path.join(work, "make_zip.py"), source, archive]);
const modelAlone = path.join(work, "hero.zip");
execFileSync("bsdtar", ["--format", "zip", "-cf", modelAlone, "-C", source, "hero"]);

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// Milliseconds from `end()` until the program has exited; the folder it leaves behind, if any.
async function closeToExit(label, end, opened = archive) {
  const temp = path.join(work, `tmp-${label}-${Date.now()}`);
  mkdirSync(temp);
  const app = await start({ args: [opened], env: { TMPDIR: temp } });
  try {
    await app.execute("return sceneReady()");
    // As after a while of use: the files' blocks are on disk, and their deletion has to free them.
    execFileSync("sync");
    const started = performance.now();
    end(app);
    while (app.exitStatus() === null) await sleep(1);
    const ms = performance.now() - started;
    return { ms, left: readdirSync(temp), status: app.exitStatus() };
  } finally {
    app.kill();
    await removeFolders(temp, app.home);
  }
}

// Milliseconds `rm -rf` takes over the same tree, extracted by bsdtar.
function removal() {
  const tree = path.join(work, "tree");
  mkdirSync(tree);
  execFileSync("bsdtar", ["-xf", archive, "-C", tree]);
  execFileSync("sync");
  const started = performance.now();
  execFileSync("rm", ["-rf", tree]);
  return performance.now() - started;
}

const enders = {
  close: (app) => void app.command("DELETE", "/window").catch(() => {}),
  SIGTERM: (app) => process.kill(Number(readFileSync(path.join(app.home, "pid"), "utf8")), "SIGTERM"),
};
const figures = { close: [], SIGTERM: [], "rm -rf": [], "model alone": [] };
const gone = { close: 0, SIGTERM: 0 };
try {
  for (let round = 1; round <= ROUNDS; round++) {
    for (const [label, end] of Object.entries(enders)) {
      const { ms, left, status } = await closeToExit(label, end);
      if (status !== 0) throw new Error(`${label}: exit ${status}`);
      figures[label].push(ms);
      if (left.length === 0) gone[label]++;
    }
    figures["rm -rf"].push(removal());
    figures["model alone"].push((await closeToExit("alone", enders.close, modelAlone)).ms);
    process.stderr.write(`round ${round}/${ROUNDS}\n`);
  }

  console.log(`\nClose to exit with a 50,000-file extraction folder, ms (median of ${ROUNDS}; min, max)`);
  for (const [label, values] of Object.entries(figures))
    console.log(
      `  ${label.padEnd(11)} ${median(values).toFixed(0).padStart(6)}  (${Math.min(...values).toFixed(0)}, ` +
        `${Math.max(...values).toFixed(0)})`,
    );
  const baseline = median(figures["rm -rf"]);
  for (const label of Object.keys(enders)) {
    const figure = median(figures[label]);
    const verdict = figure <= TARGET_MS ? "meets" : "misses";
    console.log(
      `${label}: ${(figure / baseline).toFixed(2)} × rm -rf of the tree (${verdict} the target, ${TARGET_MS} ms); ` +
        `the folder gone at the exit in ${gone[label]} of ${ROUNDS}`,
    );
  }
} finally {
  await removeFolders(work);
}
