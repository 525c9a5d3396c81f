// Soak: one folder of 40 scenes (the Spine fixtures of all six versions in both forms,
// two scenes with a background layer, both Live2D generations) stepped through 100
// times with "s". Live WebGL textures (and the other GL objects) and the image elements
// that hold a picture must come back to the same count whenever the same scene is on show
// again, its neighbours read ahead, and the JS heap must not grow with the switches.
// The figures go to standard output; bench/RESULTS-soak.md keeps a run of them.
import { test, before, after } from "../node-test.mjs";
import assert from "node:assert/strict";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { sceneReady, startSession } from "./harness.mjs";
import { hasProgramScan, placeSoakScenes, sceneMap, spineFixturesMissing } from "./scene-tree.mjs";

const SWITCHES = 100;
// 80 switches (from 20 to 100) are two whole laps, so both ends show the same scene.
const SCENES = 40;
// Growth of the collected heap from switch 20 to switch 100 that still counts as flat.
const HEAP_GROWTH_BOUND = { share: 0.2, bytes: 4 * 1024 * 1024 };

let root, session, viewer, map;
// Spine stem to the number of page pictures of its scene.
const pages = new Map();

async function makeTree() {
  root = await mkdtemp(path.join(tmpdir(), "soak-"));
  const scenes = await placeSoakScenes(path.join(root, "scenes"));
  for (const { entry, pictures } of scenes) if (pictures !== undefined) pages.set(entry[0], pictures);
  assert.equal(scenes.length, SCENES, "the tree's scene count");
  return sceneMap(root, { [`${root}/scenes/`]: scenes.map(({ entry }) => entry) });
}

// Installed before any page script: live GL objects per surface and kind, counted by
// wrapping the calls that make and delete them.
function countGLObjects() {
  const live = (window.__liveGLObjects = new Map());
  for (const Context of [WebGLRenderingContext, WebGL2RenderingContext]) {
    for (const kind of ["Texture", "Buffer", "Framebuffer", "Renderbuffer", "Program", "Shader"]) {
      const create = Context.prototype[`create${kind}`];
      const remove = Context.prototype[`delete${kind}`];
      Context.prototype[`create${kind}`] = function (...args) {
        const object = create.apply(this, args);
        if (object) live.set(object, `${this.canvas.id} ${kind}`);
        return object;
      };
      Context.prototype[`delete${kind}`] = function (object) {
        live.delete(object);
        return remove.call(this, object);
      };
    }
  }
}

// Installed before any page script: every image element the runtimes make (each makes its
// own with `new Image()`), to count those still holding a picture. An element the script heap
// has not yet collected keeps its decoded pixels for as long as it holds its picture.
function trackImages() {
  const made = (window.__images = new Set());
  window.Image = class extends Image {
    constructor(...args) {
      super(...args);
      made.add(this);
    }
  };
}

before(async () => {
  if (spineFixturesMissing) return;
  map = await makeTree();
  session = await startSession();
  viewer = await session.open({
    invoke: (command, args) => {
      if (command === "handle_dropped_path" && args.path === root) return map;
      throw `unexpected ${command} ${JSON.stringify(args)}`;
    },
  });
  await viewer.page.addInitScript(countGLObjects);
  await viewer.page.addInitScript(trackImages);
  await viewer.page.reload();
  await viewer.page.waitForFunction(() => window.__fake.ready);
});

after(async () => {
  await viewer?.context.close();
  await session?.close();
  if (root) await rm(root, { recursive: true, force: true });
});

// Waits until the selected scene is loaded and has drawn a few frames, and the Spine surface
// holds `textures` textures (the scenes next to it are read ahead meanwhile), or 20 s have
// passed; returns its stem, the live GL objects per surface and kind and the share of
// non-transparent pixels (read at 64 × 64).
async function settleScene(page, textures) {
  const shown = await sceneReady(page);
  if (shown.error) throw new Error(shown.error);
  return page.evaluate(async (textures) => {
    for (let i = 0; i < 3; i++) await new Promise((resolve) => requestAnimationFrame(resolve));
    const spineTextures = () =>
      [...window.__liveGLObjects.values()].filter((name) => name === "spineCanvas Texture").length;
    for (const begun = performance.now(); spineTextures() !== textures && performance.now() - begun < 20000;)
      await new Promise((resolve) => requestAnimationFrame(resolve));
    const surface = ["live2dCanvas", "spineCanvas"]
      .map((id) => document.getElementById(id))
      .find((canvas) => !canvas.hidden);
    const copy = new OffscreenCanvas(64, 64).getContext("2d");
    copy.drawImage(surface, 0, 0, 64, 64);
    const pixels = copy.getImageData(0, 0, 64, 64).data;
    let drawn = 0;
    for (let i = 3; i < pixels.length; i += 4) if (pixels[i] > 0) drawn++;

    const glObjects = {};
    for (const name of [...window.__liveGLObjects.values()].sort()) glObjects[name] = (glObjects[name] ?? 0) + 1;
    const pictures = [...window.__images].filter((image) => image.getAttribute("src")).length;
    return { stem: document.getElementById("sceneSelector").value, glObjects, pictures, drawnShare: drawn / (64 * 64) };
  }, textures);
}

async function collectedHeap(cdp) {
  await cdp.send("HeapProfiler.collectGarbage");
  return (await cdp.send("Runtime.getHeapUsage")).usedSize;
}

const mib = (bytes) => (bytes / 1024 / 1024).toFixed(2);
const spineTextures = (visit) => visit.glObjects["spineCanvas Texture"] ?? 0;

test(
  "100 scene switches: GL objects return to one scene's level, the heap stays flat",
  { skip: spineFixturesMissing, timeout: 600000 },
  async () => {
    const { page, errors } = viewer;
    const cdp = await page.context().newCDPSession(page);
    console.log(`scene map from ${hasProgramScan() ? "the program's --scan" : "the tree as built"}`);
    const [entries] = Object.values(map);
    assert.equal(entries.length, SCENES);

    // The pages of the scene of switch `index` and of the scenes before and after it, read ahead.
    const pagesAround = (index) =>
      [-1, 0, 1].reduce((sum, step) => sum + (pages.get(entries[(index + step + SCENES) % SCENES][0]) ?? 0), 0);
    await page.evaluate((dropped) => window.__fake.drop([dropped]), root);
    const visits = [await settleScene(page, pagesAround(0))];
    const heap = { 0: await collectedHeap(cdp) };
    for (let switchNumber = 1; switchNumber <= SWITCHES; switchNumber++) {
      await page.keyboard.press("s");
      visits.push(await settleScene(page, pagesAround(switchNumber)));
      if (switchNumber % 20 === 0) heap[switchNumber] = await collectedHeap(cdp);
    }

    console.log(
      [
        "switch\tscene\tdrawn share\tlive GL objects",
        ...visits.map(
          (visit, index) =>
            `${index}\t${visit.stem}\t${visit.drawnShare.toFixed(2)}\t${JSON.stringify(visit.glObjects)}`,
        ),
      ].join("\n"),
    );
    console.log(
      `JS heap after GC, MiB, by switch: ${Object.entries(heap)
        .map(([at, bytes]) => `${at}: ${mib(bytes)}`)
        .join(", ")}`,
    );

    visits.forEach((visit, index) => {
      const name = `switch ${index} (${visit.stem})`;
      assert.equal(visit.stem, entries[index % SCENES][0], name);
      // mix-and-match's default skin holds no attachment: it draws nothing until a skin is ticked.
      if (!visit.stem.includes("mix-and-match")) assert.ok(visit.drawnShare > 0.01, `${name} drew nothing`);
      // The Spine surface holds the pages of the scene on show and of those next to it, read
      // ahead, and nothing else; so do the image elements, where all three are Spine scenes
      // (a Live2D scene read ahead holds its pictures too).
      assert.equal(spineTextures(visit), pagesAround(index), name);
      const around = [-1, 0, 1].map((step) => entries[(index + step + SCENES) % SCENES][0]);
      if (around.every((stem) => pages.has(stem)))
        assert.equal(visit.pictures, pagesAround(index), `${name}: pictures held`);
    });
    // The same scene shown again holds the same live GL objects, kind by kind, on each
    // surface, and as many pictures.
    for (let index = SCENES; index < visits.length; index++) {
      const { glObjects, pictures } = visits[index];
      const before = visits[index - SCENES];
      const name = `switch ${index} (${visits[index].stem}) against switch ${index - SCENES}`;
      assert.deepEqual({ glObjects, pictures }, { glObjects: before.glObjects, pictures: before.pictures }, name);
    }

    const growth = heap[SWITCHES] - heap[20];
    const bound = Math.max(heap[20] * HEAP_GROWTH_BOUND.share, HEAP_GROWTH_BOUND.bytes);
    assert.ok(
      growth < bound,
      `heap grew by ${mib(growth)} MiB from switch 20 to ${SWITCHES} (bound ${mib(bound)} MiB)`,
    );
    assert.deepEqual(await page.evaluate(() => window.__fake.logs), []);
    assert.deepEqual(errors, []);
  },
);
