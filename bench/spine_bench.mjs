// Spine loading and frame cost on the viewer page in chromium: node bench/spine_bench.mjs
//
// Per fixture and form: time from a Spine scene's load (through the Scene contract, on a surface
// of the benchmark's own) to the end of its first drawn frame, against fetching and parsing the
// same files alone (skeleton, atlas, page images decoded) in the same page. Then the steady
// frame time (the scene's update and render) of a scene with two background layers, against
// the main skeleton alone. Results go to bench/RESULTS-spine.md.
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { startServer, launchBrowser, openViewer, fixturesRoot, repoRoot } from "../tests/viewer/harness.mjs";

const spineFixtures = path.join(fixturesRoot, "spine");
if (!existsSync(spineFixtures)) {
  console.error(`Spine fixtures not found at ${spineFixtures} (set TORVANE_FIXTURES)`);
  process.exit(1);
}
const RUNS = 5;
const FRAMES = 240;
const stemOf = (name) => (name === "cloud-pot" ? name : `${name}-pro`);
const scratch = mkdtempSync(path.join(os.tmpdir(), "torvane-spine-bench-"));

function prepare(version, name, form) {
  const source = path.join(spineFixtures, version, name);
  const folder = path.join(scratch, `${version}-${name}${form}`);
  mkdirSync(folder);
  copyFileSync(path.join(source, `${stemOf(name)}${form}`), path.join(folder, `${name}${form}`));
  const pages = readdirSync(source).filter((file) => file.endsWith(".png"));
  for (const file of [`${name}.atlas`, ...pages]) copyFileSync(path.join(source, file), path.join(folder, file));
  return {
    dirName: `${folder}/`,
    fileNames: [name, form, ".atlas"],
    files: [`${name}${form}`, `${name}.atlas`, ...pages],
  };
}

function prepareLayers() {
  const folder = path.join(scratch, "layers");
  mkdirSync(folder);
  const parts = [
    ["goblins", ""],
    ["coin", "_bg"],
    ["spineboy", "_far"],
  ];
  for (const [name, suffix] of parts) {
    const source = path.join(spineFixtures, "4.2", name);
    copyFileSync(path.join(source, `${name}-pro.skel`), path.join(folder, `hero${suffix}.skel`));
    copyFileSync(path.join(source, `${name}.atlas`), path.join(folder, `hero${suffix}.atlas`));
    for (const file of readdirSync(source).filter((file) => file.endsWith(".png")))
      copyFileSync(path.join(source, file), path.join(folder, file));
  }
  return {
    dirName: `${folder}/`,
    main: ["hero", ".skel", ".atlas"],
    layered: ["hero", ".skel", ".atlas", "_bg.skel", "_far.skel"],
  };
}

// In the page: a Spine kind on an 800 × 600 surface with runtimes of its own, and one scene at a time.
async function installKind() {
  const { createSpineKind } = await import("/scenes/spine-scene.js");
  const { SPINE_VERSIONS, loadSpineRuntime } = await import("/spine-runtimes.js");
  const runtimes = Object.fromEntries(
    await Promise.all(SPINE_VERSIONS.map(async (version) => [version, await loadSpineRuntime(version)])),
  );
  const surface = Object.assign(document.createElement("canvas"), { width: 800, height: 600 });
  const kind = createSpineKind({ surface, runtimeFor: (version) => Promise.resolve(runtimes[version]) });
  window.bench = {
    async show(dirName, fileNames) {
      window.bench.scene?.dispose();
      const scene = kind.createScene();
      window.bench.scene = scene;
      const carried = { animation: "", skins: [], hiddenAttachments: [] };
      await scene.load(dirName, fileNames, { signal: new AbortController().signal, carried });
      return scene;
    },
  };
}

async function timeFirstFrame(page, scene) {
  return page.evaluate(async ({ dirName, fileNames }) => {
    const start = performance.now();
    const shown = await window.bench.show(dirName, fileNames);
    shown.update(1 / 60);
    shown.render();
    return performance.now() - start;
  }, scene);
}

async function timeFetchAndParse(page, { dirName, files }) {
  return page.evaluate(
    async ({ dirName, files }) => {
      const { convertFileSrc } = await import("/shell.js");
      const start = performance.now();
      await Promise.all(
        files.map(async (file) => {
          const response = await fetch(convertFileSrc(dirName + file));
          if (file.endsWith(".png")) await createImageBitmap(await response.blob());
          else if (file.endsWith(".json")) JSON.parse(await response.text());
          else if (file.endsWith(".atlas")) (await response.text()).split("\n");
          else new Uint8Array(await response.arrayBuffer());
        }),
      );
      return performance.now() - start;
    },
    { dirName, files },
  );
}

async function steadyFrameTime(page, dirName, fileNames) {
  return page.evaluate(
    async ({ dirName, fileNames, frames }) => {
      const scene = await window.bench.show(dirName, fileNames);
      const durations = [];
      // Warm up, then measure, one frame per display frame.
      for (let frame = 0; frame < 30 + frames; frame++) {
        await new Promise((resolve) => requestAnimationFrame(resolve));
        const start = performance.now();
        scene.update(1 / 60);
        scene.render();
        if (frame >= 30) durations.push(performance.now() - start);
      }
      durations.sort((a, b) => a - b);
      return { median: durations[durations.length >> 1], p95: durations[Math.floor(durations.length * 0.95)] };
    },
    { dirName, fileNames, frames: FRAMES },
  );
}

const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];
const ms = (value) => value.toFixed(1);

const { server, origin } = await startServer();
const browser = await launchBrowser();
try {
  const { page } = await openViewer(browser, origin, { viewport: { width: 800, height: 600 } });
  await page.evaluate(installKind);

  const rows = [];
  for (const version of readdirSync(spineFixtures)
    .filter((entry) => /^\d\.\d$/.test(entry))
    .sort()) {
    for (const name of readdirSync(path.join(spineFixtures, version)).sort()) {
      for (const form of [".skel", ".json"]) {
        const scene = prepare(version, name, form);
        const firstFrame = [],
          alone = [];
        for (let run = 0; run < RUNS; run++) {
          firstFrame.push(await timeFirstFrame(page, scene));
          alone.push(await timeFetchAndParse(page, scene));
        }
        const row = { scene: `${version}/${name}${form}`, firstFrame: median(firstFrame), alone: median(alone) };
        rows.push(row);
        console.log(
          `${row.scene}: first frame ${ms(row.firstFrame)} ms, fetch+parse ${ms(row.alone)} ms, ratio ${(row.firstFrame / row.alone).toFixed(2)}`,
        );
      }
    }
  }

  const layers = prepareLayers();
  const mainOnly = await steadyFrameTime(page, layers.dirName, layers.main);
  const allLayers = await steadyFrameTime(page, layers.dirName, layers.layered);
  console.log(`steady frame: main alone ${ms(mainOnly.median)} ms, with two layers ${ms(allLayers.median)} ms`);

  const report = [
    "# Spine loading and frame benchmark",
    "",
    "`node bench/spine_bench.mjs` (Debian chromium, headless, software GL; 800×600 surface).",
    `Median of ${RUNS} runs per scene. First frame: the scene's load until its first frame is drawn`,
    "(version read, runtime objects, asset loader, wait for the files, skeleton creation, one frame).",
    "Fetch+parse alone: the same files fetched through the shell URLs in parallel, page images decoded,",
    "JSON parsed. The ratio is the loader's cost over the bare file work.",
    "",
    "| scene | first frame (ms) | fetch+parse alone (ms) | ratio |",
    "|---|---:|---:|---:|",
    ...rows.map(
      (row) =>
        `| ${row.scene} | ${ms(row.firstFrame)} | ${ms(row.alone)} | ${(row.firstFrame / row.alone).toFixed(2)} |`,
    ),
    "",
    `Steady frame (the scene's update and render, ${FRAMES} frames after a warm-up; 4.2 goblins main skeleton,`,
    "layers 4.2 coin and 4.2 spineboy):",
    "",
    "| scene | median (ms) | p95 (ms) |",
    "|---|---:|---:|",
    `| main skeleton alone | ${ms(mainOnly.median)} | ${ms(mainOnly.p95)} |`,
    `| with two layers | ${ms(allLayers.median)} | ${ms(allLayers.p95)} |`,
    "",
  ].join("\n");
  writeFileSync(path.join(repoRoot, "bench/RESULTS-spine.md"), report);
} finally {
  await browser.close();
  server.close();
  rmSync(scratch, { recursive: true, force: true });
}
