// The library and the scene switch in the real window, each figure against a baseline taken in
// the same run (one home, so one thumbnail cache, for every start):
//   thumbnails a second: the 36 scenes of the tests' collection, in one directory, drawn into
//     the library from an empty cache, against opening the same scenes one by one in the view
//     (each five places on from the one before, so that none was read ahead);
//   the first screen from the cache: the library opened on 5,000 scenes (hard links of four
//     small models, 100 directories of 50, each kept with a thumbnail of its own) until every
//     tile in sight shows its picture, against the same on the 36 and against the help overlay;
//   scrolling: the frame times while the 5,000-scene grid is flung through, a screen a frame
//     and a quarter of a screen a frame, against the grid standing still; and the web
//     process's memory after browsing all of it screen by screen, each screen's pictures
//     shown, against its memory after the first screen;
//   the scene switch: "s" showing the next of 92 copies of a model read ahead (spineboy 4.2,
//     Haru), against choosing one that was not.
// Each measurement starts once the page is idle: its scene shown, the scenes next to it read
// (the program's log names each file it served) and its frames steady again.
//   cmake --build build --target run_library_bench    (under its own Xvfb)
import { cpSync, linkSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { makeHome, removeFolders, repoRoot, start, waitFor, webProcess } from "../tests/window/harness.mjs";
import {
  live2dSamplesMissing,
  placeCollection,
  placeSpineScene,
  spineFixturesMissing,
} from "../tests/viewer/scene-tree.mjs";
import { fixturesRoot } from "../tests/viewer/harness.mjs";

const missing = spineFixturesMissing || live2dSamplesMissing;
if (missing) {
  console.error(missing);
  process.exit(1);
}
const SWITCHES = 15;
// Each switch read ahead steps one scene on, each other five.
const COPIES = SWITCHES * 6 + 2;
const FIRST_SCREENS = 5;
const work = mkdtempSync(path.join(tmpdir(), "torvane-library-bench-"));
const home = makeHome();
const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];
const ms = (value) => `${value.toFixed(0)} ms`;
const log = (line) => process.stderr.write(`${line}\n`);

// Resident memory of a program's web process, MiB.
function residentMiB(app) {
  const pid = webProcess(app.pid());
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
  return Number(/^Rss:\s+(\d+) kB/m.exec(rollup)[1]) / 1024;
}

// Every file below `source` hard-linked below `target`, folders made.
function linkTree(source, target) {
  mkdirSync(target, { recursive: true });
  for (const name of readdirSync(source)) {
    const from = path.join(source, name);
    if (statSync(from).isDirectory()) linkTree(from, path.join(target, name));
    else linkSync(from, path.join(target, name));
  }
}

// The models the big folder is made of, in `models`: Spine 4.2 coin, goblins and spineboy as
// binaries, and Wanko.
async function placeModels(models) {
  const spine = [];
  for (const name of ["coin", "goblins", "spineboy"]) {
    const folder = path.join(models, name);
    spine.push({ name, base: await placeSpineScene("4.2", name, ".skel", folder), folder });
  }
  cpSync(path.join(fixturesRoot, "live2d/Wanko"), path.join(models, "wanko"), { recursive: true });
  return spine;
}

// 100 directories of 50 scenes, the four models in turn ("00-coin", "01-goblins", ...).
function placeMany(root, spine, models) {
  for (let group = 0; group < 100; group++) {
    const folder = path.join(root, `group-${String(group).padStart(3, "0")}`);
    mkdirSync(folder, { recursive: true });
    for (const { folder: source } of spine) {
      for (const file of readdirSync(source).filter((name) => name.endsWith(".png")))
        linkSync(path.join(source, file), path.join(folder, file));
    }
    for (let index = 0; index < 50; index++) {
      const stem = `${String(index).padStart(2, "0")}-${["coin", "goblins", "spineboy", "wanko"][index % 4]}`;
      if (index % 4 === 3) {
        linkTree(path.join(models, "wanko"), path.join(folder, stem));
        continue;
      }
      const { folder: source, base } = spine[index % 4];
      for (const ext of [".skel", ".atlas"]) linkSync(path.join(source, base + ext), path.join(folder, stem + ext));
    }
  }
}

// As many copies of the model in `source` as the switches step through, each in a folder of
// its own ("s000/"), as other paths: no scene is shown twice, so none comes from the web
// engine's memory of the files it was served.
function placeCopies(source, folder) {
  for (let index = 0; index < COPIES; index++)
    linkTree(source, path.join(folder, `s${String(index).padStart(3, "0")}`));
}

// In the page: a key as the keyboard gives it.
const KEY = `document.dispatchEvent(new KeyboardEvent("keydown", { key: arguments[0], bubbles: true }));`;
// In the page: resolves once every tile in sight shows its picture, at the second frame after,
// which WebKit begins once the first has been composited.
const FIRST_SCREEN = `{
  const grid = document.getElementById("libraryGrid");
  const frame = () => new Promise((done) => requestAnimationFrame(done));
  const shown = () => {
    const view = grid.getBoundingClientRect();
    const tiles = [...document.querySelectorAll("[data-scene-tile]")].filter((tile) => {
      const box = tile.getBoundingClientRect();
      return box.bottom > view.top && box.top < view.bottom;
    });
    return tiles.length > 0 && tiles.every((tile) => { const image = tile.querySelector("img"); return image.complete && image.naturalWidth > 0; });
  };
  while (!shown()) await frame();
  await frame();
  await frame();
}`;

// In the page: resolves once ten frames in a row came at most 40 ms apart, or after 10 s.
const IDLE = `return (async () => {
  const frame = () => new Promise((done) => requestAnimationFrame(done));
  const begun = performance.now();
  let last = await frame();
  for (let steady = 0; steady < 10 && performance.now() - begun < 10000;) {
    const now = await frame();
    steady = now - last <= 40 ? steady + 1 : 0;
    last = now;
  }
})()`;

// The program's lines naming a file it served, since `from` characters into its log.
const servedLines = (app, from) =>
  app
    .log()
    .slice(from)
    .split("\n")
    .filter((line) => / timing [\d.]+ ms served /.test(line))
    .map(decodeURIComponent);

// Once the program has served a file whose path holds `seen` (when given) since `from`
// characters into its log, then served nothing for half a second, and then the page is idle.
async function quiet(app, { from = 0, seen } = {}) {
  if (seen) {
    await waitFor(() => servedLines(app, from).some((line) => line.includes(seen)), {
      timeout: 30000,
      interval: 20,
      what: `a file of ${seen} served`,
    });
  }
  let count = -1;
  let since = 0;
  await waitFor(
    () => {
      const now = servedLines(app, from).length;
      if (now !== count) [count, since] = [now, performance.now()];
      return performance.now() - since >= 500;
    },
    { timeout: 60000, interval: 50, what: "the program's reads to end" },
  );
  await app.execute(IDLE);
}

// The program started on `args`, its first scene shown and the scenes next to it read ahead.
async function opened(args) {
  const app = await start({ args, home, env: { TORVANE_TIMING: "1" } });
  await app.execute("return sceneReady().catch(() => {})");
  await quiet(app);
  return app;
}

// Opens each scene of the one directory in turn, five on from the one before, and waits for it.
const OPEN_EACH = `
  return (async () => {
    const selector = document.getElementById("sceneSelector");
    const stems = [...selector.options].map((option) => option.value);
    let total = 0;
    for (let step = 1; step <= stems.length; step++) {
      selector.value = stems[(step * 5) % stems.length];
      const begun = performance.now();
      selector.dispatchEvent(new Event("change"));
      await sceneReady().catch(() => {});
      total += performance.now() - begun;
    }
    return { total, count: stems.length };
  })();`;

async function thumbnailsASecond(one) {
  const app = await opened([one]);
  try {
    const view = await app.execute(OPEN_EACH);
    const library = await app.execute(`return (async () => {
      const begun = performance.now();
      ${KEY.replace("arguments[0]", '"g"')}
      const progress = document.getElementById("libraryProgress");
      while (!(document.getElementById("library").open && progress.hidden && document.querySelector("[data-scene-tile]")))
        await new Promise((done) => requestAnimationFrame(done));
      return performance.now() - begun;
    })()`);
    await app.close();
    return { view, library };
  } finally {
    app.kill();
  }
}

// The median of FIRST_SCREENS starts of `script`, run in a page just started, which
// resolves to the milliseconds it measured; the last start's program is left running.
async function inFreshPages(args, script) {
  const times = [];
  for (let run = 0; run < FIRST_SCREENS; run++) {
    const app = await opened(args);
    times.push(await app.execute(script));
    if (run === FIRST_SCREENS - 1) return { app, time: median(times), times };
    await app.close();
  }
}

// The library's first screen from the cache; and the floor: the help overlay, on show at once,
// to its second frame.
const firstScreen = (args) =>
  inFreshPages(
    args,
    `return (async () => { const begun = performance.now(); ${KEY.replace("arguments[0]", '"g"')} ${FIRST_SCREEN} return performance.now() - begun; })()`,
  );
const helpShown = (args) =>
  inFreshPages(
    args,
    `return (async () => {
      const begun = performance.now();
      ${KEY.replace("arguments[0]", '"?"')}
      for (let frame = 0; frame < 2; frame++) await new Promise((done) => requestAnimationFrame(done));
      return performance.now() - begun;
    })()`,
  );

// Scenes kept in the cache by one call of the page.
const KEPT_A_CALL = 250;

// Draws the first tiles of the 5,000 (one of each model) and keeps a thumbnail of its own for
// every scene: its model's, its number written over it, so that no two pictures are alike, as
// in a real collection (the page decodes and holds each apart).
async function fillCache(many) {
  const app = await opened([many]);
  try {
    await app.execute(`return (async () => { ${KEY.replace("arguments[0]", '"g"')} ${FIRST_SCREEN} })()`);
    const byModel = await app.execute(`
      const byModel = {};
      for (const tile of document.querySelectorAll("[data-scene-tile]")) {
        const model = /\\/\\d\\d-([a-z]+)/.exec(tile.dataset.sceneTile)[1];
        byModel[model] ??= { format: tile.querySelector(".kind").textContent, picture: tile.querySelector("img").src };
      }
      return byModel;`);
    // Every scene's files and model.
    const scenes = await app.execute(
      `return (async () => {
        const { sceneFilePaths } = await import("/lists.js");
        const map = await torvaneShell.invoke("handle_dropped_path", { path: arguments[0] });
        return Object.entries(map).flatMap(([dir, entries]) =>
          entries.map((entry) => ({ files: sceneFilePaths(dir, entry), model: /^\\d\\d-([a-z]+)/.exec(entry[0])[1] })),
        );
      })()`,
      many,
    );
    for (let start = 0; start < scenes.length; start += KEPT_A_CALL) {
      await app.execute(
        `return (async () => {
          const [byModel, scenes, start] = arguments;
          const images = {};
          for (const [model, { picture }] of Object.entries(byModel)) {
            images[model] = new Image();
            images[model].src = picture;
            await images[model].decode();
          }
          const canvas = document.createElement("canvas");
          canvas.width = canvas.height = 256;
          const context = canvas.getContext("2d");
          context.font = "bold 40px sans-serif";
          context.fillStyle = "#fc6";
          await Promise.all(scenes.map(({ files, model }, index) => {
            context.clearRect(0, 0, 256, 256);
            context.drawImage(images[model], 0, 0);
            context.fillText(String(start + index), 8, 248);
            const picture = canvas.toDataURL("image/png");
            return torvaneShell.invoke("save_thumbnail", { files, format: byModel[model].format, picture });
          }));
        })()`,
        byModel,
        scenes.slice(start, start + KEPT_A_CALL),
        start,
      );
    }
    await app.close();
    return { scenes: scenes.length, models: Object.keys(byModel).sort() };
  } finally {
    app.kill();
  }
}

// In the page: the intervals of `frames` frames, the grid scrolled on by `step` screens at
// each; and whether it has reached the end. Node calls it again until it has: one call of the
// driver may take no longer than its script timeout.
const FRAMES = `
  return (async () => {
    const [frames, step] = arguments;
    const grid = document.getElementById("libraryGrid");
    const intervals = [];
    let last = await new Promise((done) => requestAnimationFrame(done));
    for (let frame = 0; frame < frames; frame++) {
      grid.scrollTop += step * grid.clientHeight;
      const now = await new Promise((done) => requestAnimationFrame(done));
      intervals.push(now - last);
      last = now;
    }
    return { intervals, end: grid.scrollTop + grid.clientHeight >= grid.scrollHeight - 1 };
  })();`;

function frameStats(intervals) {
  const sorted = [...intervals].sort((a, b) => a - b);
  return {
    frames: sorted.length,
    median: sorted[sorted.length >> 1],
    p95: sorted[Math.floor(sorted.length * 0.95)],
    longest: sorted.at(-1),
  };
}

// The frames while the grid stands still; while it is flung through to its end a screen a
// frame; and over 240 frames scrolled a quarter of a screen a frame.
async function fling(app) {
  const top = 'document.getElementById("libraryGrid").scrollTop = 0';
  const still = (await app.execute(FRAMES, 120, 0)).intervals;
  const flung = [];
  for (let end = false; !end;) {
    const part = await app.execute(FRAMES, 40, 1);
    flung.push(...part.intervals);
    end = part.end;
  }
  await app.execute(top);
  await app.execute(IDLE);
  const scrolled = [];
  for (let part = 0; part < 6; part++) scrolled.push(...(await app.execute(FRAMES, 40, 0.25)).intervals);
  await app.execute(top);
  return { still: frameStats(still), flung: frameStats(flung), scrolled: frameStats(scrolled) };
}

// Browses the whole grid a screen at a time, each screen's pictures shown; the screens seen,
// and the web process's memory (MiB) after each quarter of them.
async function browse(app) {
  const total = await app.execute(
    'const grid = document.getElementById("libraryGrid"); return Math.ceil(grid.scrollHeight / grid.clientHeight);',
  );
  const memory = [];
  let screens = 0;
  for (let end = false; !end; screens++) {
    if (screens > 0 && screens % Math.ceil(total / 4) === 0) memory.push(residentMiB(app));
    end = await app.execute(`return (async () => {
      const grid = document.getElementById("libraryGrid");
      ${FIRST_SCREEN}
      const end = grid.scrollTop + grid.clientHeight >= grid.scrollHeight - 1;
      grid.scrollTop += grid.clientHeight;
      return end;
    })()`);
  }
  memory.push(residentMiB(app));
  return { screens, memory };
}

// In the page: the folder of the scene after the one on show ("s01/").
const NEXT_FOLDER = `
  const selector = document.getElementById("sceneSelector");
  const next = selector.options[(selector.selectedIndex + 1) % selector.options.length].value;
  return next.slice(0, next.lastIndexOf("/") + 1);`;

// In the page: the time from `arguments[0]` ("s": the next scene, read ahead; else five on,
// not read ahead) to the new scene's first frame.
const SWITCH = `
  return (async () => {
    const selector = document.getElementById("sceneSelector");
    const begun = performance.now();
    if (arguments[0] === "s") ${KEY}
    else {
      selector.selectedIndex = (selector.selectedIndex + 5) % selector.options.length;
      selector.dispatchEvent(new Event("change"));
    }
    await sceneReady();
    return performance.now() - begun;
  })();`;

// The median time of "s" to the next scene read ahead, and of a scene five on that was not.
async function switches(folder) {
  const app = await opened([folder]);
  try {
    const ahead = [];
    const cold = [];
    // Each switch waits for the scene after the new one to be read ahead, and the page idle.
    const measured = async (how) => {
      const from = app.log().length;
      const time = await app.execute(SWITCH, how);
      await quiet(app, { from, seen: await app.execute(NEXT_FOLDER) });
      return time;
    };
    for (let i = 0; i < SWITCHES; i++) {
      ahead.push(await measured("s"));
      cold.push(await measured("five on"));
    }
    await app.close();
    return { ahead: median(ahead), cold: median(cold) };
  } finally {
    app.kill();
  }
}

try {
  const one = path.join(work, "one");
  await placeCollection(path.join(one, "pack"));
  const models = path.join(work, "models");
  const spine = await placeModels(models);
  const many = path.join(work, "many");
  placeMany(many, spine, models);
  const spineboy = path.join(work, "switch-spine");
  placeCopies(spine[2].folder, path.join(spineboy, "copies"));
  const haru = path.join(work, "switch-haru");
  cpSync(path.join(fixturesRoot, "live2d/Haru"), path.join(work, "haru-source"), { recursive: true });
  placeCopies(path.join(work, "haru-source"), path.join(haru, "copies"));

  log("36 scenes: the view, then the library from an empty cache");
  const drawn = await thumbnailsASecond(one);
  log(`  ${JSON.stringify(drawn)}`);
  log("36 scenes: the first screen from the cache, and the help overlay's");
  const small = await firstScreen([one]);
  await small.app.close();
  const help = await helpShown([one]);
  await help.app.close();
  log(`  ${small.times.map(ms).join(", ")}; help ${help.times.map(ms).join(", ")}`);
  log("5,000 scenes: the cache filled");
  const kept = await fillCache(many);
  log(`  ${JSON.stringify(kept)}`);
  log("5,000 scenes: the first screen from the cache, the fling, the browse");
  const big = await firstScreen([many]);
  const afterFirst = residentMiB(big.app);
  const [width, height] = await big.app.execute("return [innerWidth, innerHeight]");
  const frames = await fling(big.app);
  const { screens, memory } = await browse(big.app);
  const afterAll = memory.at(-1);
  await big.app.close();
  const mib = (values) => values.map((value) => value.toFixed(0)).join(", ");
  log(
    `  ${big.times.map(ms).join(", ")}, ${JSON.stringify(frames)}, ${screens} screens, ${afterFirst.toFixed(0)} → ${mib(memory)} MiB`,
  );
  log("switches");
  const spineSwitch = await switches(spineboy);
  const haruSwitch = await switches(haru);
  log(`  ${JSON.stringify({ spineSwitch, haruSwitch })}`);

  const perSecond = (count, time) => (count / time) * 1000;
  const report = [
    "# Library benchmark",
    "",
    `\`cmake --build build --target run_library_bench\` (the program under Xvfb, software GL, a page of ${width} × ${height};`,
    "every figure against a baseline of the same run).",
    "",
    "| Figure | Measured | Baseline | Ratio |",
    "|---|---:|---:|---:|",
    `| Thumbnails a second, 36 scenes from an empty cache | ${perSecond(drawn.view.count, drawn.library).toFixed(1)} a second (${ms(drawn.library)} in all) | opened one by one in the view: ${perSecond(drawn.view.count, drawn.view.total).toFixed(1)} a second (${ms(drawn.view.total)}) | ${(drawn.view.total / drawn.library).toFixed(2)} × |`,
    `| First screen of tiles from the cache, ${kept.scenes.toLocaleString("en")} scenes (median of ${FIRST_SCREENS} starts) | ${ms(big.time)} | 36 scenes: ${ms(small.time)}; the help overlay: ${ms(help.time)} | ${(big.time / small.time).toFixed(2)} × the 36, ${(big.time / help.time).toFixed(2)} × the help |`,
    ...[
      ["Flinging the whole", "a screen a frame", frames.flung],
      ["Scrolling the", "a quarter of a screen a frame", frames.scrolled],
    ].map(
      ([what, pace, stats]) =>
        `| ${what} ${kept.scenes.toLocaleString("en")}-scene grid, ${pace} (${stats.frames} frames) | frame median ${stats.median.toFixed(1)} ms, 95th percentile ${stats.p95.toFixed(1)} ms, longest ${stats.longest.toFixed(0)} ms | the grid standing still: ${frames.still.median.toFixed(1)}, ${frames.still.p95.toFixed(1)}, ${frames.still.longest.toFixed(0)} ms | ${(stats.median / frames.still.median).toFixed(2)} × (median), ${(stats.p95 / frames.still.p95).toFixed(2)} × (95th percentile) |`,
    ),
    `| Web process memory after browsing all ${screens} screens, every picture shown (after each quarter: ${mib(memory)} MiB) | ${afterAll.toFixed(0)} MiB | after the first screen: ${afterFirst.toFixed(0)} MiB | ${(afterAll / afterFirst).toFixed(2)} × (${(afterAll / memory[0]).toFixed(2)} × the first quarter's) |`,
    `| Scene switch, "s" to a spineboy 4.2 read ahead (median of ${SWITCHES}) | ${ms(spineSwitch.ahead)} | not read ahead: ${ms(spineSwitch.cold)} | ${(spineSwitch.ahead / spineSwitch.cold).toFixed(2)} × |`,
    `| Scene switch, "s" to a Haru read ahead (median of ${SWITCHES}) | ${ms(haruSwitch.ahead)} | not read ahead: ${ms(haruSwitch.cold)} | ${(haruSwitch.ahead / haruSwitch.cold).toFixed(2)} × |`,
    "",
  ].join("\n");
  writeFileSync(path.join(repoRoot, "bench/RESULTS-library.md"), report);
  console.log(report);
} finally {
  await removeFolders(work, home);
}
