// The library (key g): thumbnails drawn through each scene's target, kept in the file service's
// cache and read back from it; the search over the tiles and the sidebar's selectors; the grid
// of thousands that keeps only the rows in sight; the keys; and the scenes next to the one
// chosen read ahead, which `s` then shows.
import { test, before, after } from "../node-test.mjs";
import assert from "node:assert/strict";
import { cp, link, mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { sceneReady, startSession } from "./harness.mjs";
import { readSurface } from "./pixels.mjs";
import { HARU, HARU_STEM, placeShizuku, placeSpineScene, spineFixturesMissing } from "./scene-tree.mjs";

const TINY_PNG =
  "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

let session, root;
before(async () => {
  root = await mkdtemp(path.join(tmpdir(), "torvane-library-"));
  session = await startSession();
});
after(async () => {
  await session?.close();
  if (root) await rm(root, { recursive: true, force: true });
});

// The file service's thumbnail commands over `cache` (a Map that outlives a page), with the
// calls kept in `saved`; `map` answers the open.
function fakeService(map, cache = new Map(), saved = []) {
  const key = (files) => JSON.stringify(files);
  return (command, args) => {
    if (command === "handle_dropped_path") return map;
    if (command === "thumbnails_cached") return args.scenes.map((files) => cache.has(key(files)));
    if (command === "read_thumbnails") return args.scenes.map((files) => cache.get(key(files)) ?? null);
    if (command === "save_thumbnail") {
      saved.push(args);
      cache.set(key(args.files), { format: args.format, picture: args.picture });
      return null;
    }
    throw `no fake answer for ${command}`;
  };
}

// A cache that holds a picture for every scene, so that nothing is drawn.
const everyThumbnail = (map) =>
  fakeService(map, { has: () => true, get: () => ({ format: "Spine 4.2.22", picture: TINY_PNG }) });

async function openPath(page) {
  await page.evaluate(() => window.__fake.drop(["/models"]));
  await page.waitForFunction(() => document.getElementById("sceneSelector").options.length > 0);
  return sceneReady(page);
}

async function openLibrary(page) {
  await page.keyboard.press("g");
  await page.waitForFunction(() => document.getElementById("library").open);
}

// Once no thumbnail is missing: each tile in the page as { scene (its stem), kind (its line),
// failed, title, picture (the image's source) }.
async function settledTiles(page) {
  await page.waitForFunction(
    () =>
      document.getElementById("libraryProgress").hidden &&
      document.querySelectorAll("[data-scene-tile]").length > 0 &&
      document.querySelectorAll("[data-scene-tile].waiting").length === 0,
    null,
    { timeout: 120000 },
  );
  return page.evaluate(() =>
    [...document.querySelectorAll("[data-scene-tile]")].map((tile) => ({
      scene: tile.dataset.sceneTile.split("/").slice(-2).join("/"),
      kind: tile.querySelector(".kind").textContent,
      failed: tile.classList.contains("failed"),
      title: tile.title,
      picture: tile.querySelector("img").getAttribute("src"),
    })),
  );
}

// The box around a picture's drawn pixels, in its pixels.
function drawnBox(page, picture) {
  return page.evaluate(async (picture) => {
    const image = new Image();
    image.src = picture;
    await image.decode();
    const context = new OffscreenCanvas(image.width, image.height).getContext("2d");
    context.drawImage(image, 0, 0);
    const { data } = context.getImageData(0, 0, image.width, image.height);
    const box = { left: Infinity, top: Infinity, right: -Infinity, bottom: -Infinity, size: image.width };
    for (let i = 3; i < data.length; i += 4) {
      if (data[i] < 16) continue;
      const x = ((i - 3) / 4) % image.width;
      const y = Math.floor((i - 3) / 4 / image.width);
      box.left = Math.min(box.left, x);
      box.right = Math.max(box.right, x);
      box.top = Math.min(box.top, y);
      box.bottom = Math.max(box.bottom, y);
    }
    return box;
  }, picture);
}

test(
  "thumbnails are drawn whole and centred, kept, read back the next time; a failure says so",
  { skip: spineFixturesMissing, timeout: 180000 },
  async () => {
    const folder = path.join(root, "drawn");
    const live2d = path.join(folder, "live2d");
    const spine = path.join(folder, "spine");
    await cp(HARU, path.join(live2d, "haru"), { recursive: true });
    const shizuku = await placeShizuku(path.join(live2d, "shizuku"));
    const goblins = await placeSpineScene("4.2", "goblins", ".skel", spine);
    const coin = await placeSpineScene("3.8", "coin", ".json", spine);
    await writeFile(path.join(spine, "broken.skel"), "not a skeleton");
    await cp(path.join(spine, "coin.atlas"), path.join(spine, "broken.atlas"));
    const map = {
      [`${live2d}/`]: [
        [`haru/${HARU_STEM}`, ".moc3"],
        [`shizuku/${shizuku}`, ".moc"],
      ],
      [`${spine}/`]: [
        ["broken", ".skel", ".atlas"],
        [coin, ".json", ".atlas"],
        [goblins, ".skel", ".atlas"],
      ],
    };
    const cache = new Map();
    const saved = [];
    const first = await session.open({ invoke: fakeService(map, cache, saved) });
    let tiles;
    try {
      assert.equal((await openPath(first.page)).kind, "live2d");
      await openLibrary(first.page);
      tiles = await settledTiles(first.page);
      assert.deepEqual(
        tiles.map(({ scene, kind }) => [scene, kind]),
        [
          [`haru/${HARU_STEM}`, "Live2D Cubism 3 (moc3 v1)"],
          ["shizuku/shizuku", "Live2D Cubism 2"],
          ["spine/broken", "Could not be drawn"],
          ["spine/coin", "Spine 3.8.55"],
          ["spine/goblins", "Spine 4.2.22"],
        ],
      );
      const broken = tiles.find(({ failed }) => failed);
      assert.match(broken.title, /broken\.skel/);
      // The whole model by its scene's fit, filling the thumbnail in one dimension. A Live2D
      // scene fits what its first frame shows: centred (a Cubism 2 model's fit counts the
      // drawables of its pose's hidden parts too, so it may sit a few per cent off). A Spine
      // scene fits its animation's whole cycle, which the first frame need not fill. (The coin's
      // fit holds its clipping polygon, wider than the coin.)
      const centred = [`haru/${HARU_STEM}`, "shizuku/shizuku"];
      for (const scene of [...centred, "spine/goblins"]) {
        const box = await drawnBox(first.page, tiles.find((tile) => tile.scene === scene).picture);
        const shown = `${scene}: ${JSON.stringify(box)}`;
        const middle = box.size / 2;
        const off = 0.06 * box.size;
        const extent = Math.max(box.right - box.left, box.bottom - box.top);
        assert.equal(box.size, 256, scene);
        assert.ok(
          box.left > 0 && box.top > 0 && box.right < box.size - 1 && box.bottom < box.size - 1,
          `cut: ${shown}`,
        );
        assert.ok(extent > 0.85 * box.size, `${scene} does not fill its thumbnail: ${shown}`);
        if (!centred.includes(scene)) continue;
        assert.ok(Math.abs((box.left + box.right) / 2 - middle) < off, `off across: ${shown}`);
        assert.ok(Math.abs((box.top + box.bottom) / 2 - middle) < off, `off down: ${shown}`);
      }
      assert.deepEqual(saved.map(({ files }) => files[0]).sort(), [
        `${live2d}/haru/${HARU_STEM}.moc3`,
        `${live2d}/shizuku/shizuku.moc`,
        `${spine}/coin.json`,
        `${spine}/goblins.skel`,
      ]);
      // The scene on show, Cubism 3 as two thumbnails were, draws again on its own context.
      await first.page.keyboard.press("Escape");
      const surface = await readSurface(first.page, "live2dCanvas");
      assert.ok(surface.colouredShare > 0.05, `the scene on show is not drawn again: ${JSON.stringify(surface)}`);
      assert.deepEqual(first.errors, []);
    } finally {
      await first.context.close();
    }

    const again = await session.open({ invoke: fakeService(map, cache, saved) });
    try {
      await openPath(again.page);
      await openLibrary(again.page);
      assert.deepEqual(await settledTiles(again.page), tiles, "the thumbnails read back differ");
      assert.equal(saved.length, 4, "a thumbnail kept was drawn again");
      assert.deepEqual(again.errors, []);
    } finally {
      await again.context.close();
    }
  },
);

test("the search leaves the scenes whose folder or stem holds every word, in the library and the sidebar", async () => {
  const dir = (name) => `${root}/search/${name}/`;
  const map = {
    [dir("heroes")]: [
      ["Knight", ".skel", ".atlas"],
      ["Strasse-Guard", ".skel", ".atlas"],
    ],
    [dir("monsters")]: [
      ["goblin-archer", ".skel", ".atlas"],
      ["goblin-spear", ".json", ".atlas"],
      ["troll/GoblinKing", ".moc3"],
    ],
    [dir("props")]: [["barrel", ".skel", ".atlas"]],
  };
  const { page, context, errors } = await session.open({ invoke: everyThumbnail(map) });
  const shown = () =>
    page.evaluate(() => ({
      count: document.getElementById("libraryCount").textContent,
      tiles: [...document.querySelectorAll("[data-scene-tile]")].map(
        (tile) => tile.dataset.sceneTile.split("/search/")[1],
      ),
    }));
  try {
    await openPath(page);
    await openLibrary(page);
    const cases = [
      { search: "", count: "6 of 6 scenes" },
      {
        search: "ｇｏｂｌｉｎ",
        tiles: ["monsters/goblin-archer", "monsters/goblin-spear", "monsters/troll/GoblinKing"],
      },
      { search: "GOBLIN  spear", tiles: ["monsters/goblin-spear"] },
      { search: "monsters king", tiles: ["monsters/troll/GoblinKing"] },
      { search: "straße", tiles: ["heroes/Strasse-Guard"] },
      { search: "dragon", tiles: [], count: "0 of 6 scenes" },
    ];
    for (const { search, tiles, count } of cases) {
      await page.fill("[data-scene-search]", search);
      const result = await shown();
      if (tiles) assert.deepEqual(result.tiles.sort(), tiles, search);
      if (count) assert.equal(result.count, count, search);
    }
    // The sidebar lists what the search leaves, and the scene on show.
    await page.fill("[data-scene-search]", "goblin");
    await page.keyboard.press("Escape");
    const selectors = () =>
      page.evaluate(() =>
        ["dirSelector", "sceneSelector"].map((id) => [...document.getElementById(id).options].map((o) => o.label)),
      );
    assert.deepEqual(await selectors(), [["heroes", "monsters"], ["Knight"]]);
    await page.keyboard.press("w");
    assert.deepEqual(await selectors(), [["monsters"], ["goblin-archer", "goblin-spear", "GoblinKing"]]);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test("of thousands of scenes only the rows in sight are tiles; the keys move and open", async () => {
  const dir = (name) => `${root}/many/${name}/`;
  const scenes = (prefix, count) =>
    Array.from({ length: count }, (_, i) => [`${prefix}${String(i).padStart(4, "0")}`, ".skel", ".atlas"]);
  const map = { [dir("a")]: scenes("a", 7), [dir("b")]: scenes("b", 3000) };
  const { page, context, errors } = await session.open({
    invoke: everyThumbnail(map),
    viewport: { width: 1100, height: 800 },
  });
  const grid = () =>
    page.evaluate(() => ({
      tiles: document.querySelectorAll("[data-scene-tile]").length,
      selected: document.querySelector("[data-scene-tile].selected")?.dataset.sceneTile.split("/many/")[1],
    }));
  try {
    await openPath(page);
    await page.evaluate(() => localStorage.clear());
    await openLibrary(page);
    const opened = await grid();
    assert.equal(opened.selected, "a/a0000");
    assert.ok(opened.tiles > 5 && opened.tiles <= 25, `${opened.tiles} tiles in the page`);
    // Five columns: the first row of "a" holds five, the second two; down from the second
    // tile is the second of the next row, of "a" and then of "b".
    const moves = [
      ["ArrowRight", "a/a0001"],
      ["ArrowDown", "a/a0006"],
      ["ArrowDown", "b/b0001"],
      ["ArrowUp", "a/a0006"],
      ["End", "b/b2999"],
      ["ArrowLeft", "b/b2998"],
      ["Home", "a/a0000"],
      ["PageDown", "b/b0000"],
    ];
    for (const [key, selected] of moves) {
      await page.keyboard.press(key);
      assert.equal((await grid()).selected, selected, key);
    }
    await page.keyboard.press("End");
    await page.waitForFunction(() => document.querySelector("[data-scene-tile].selected img")?.complete);
    assert.ok((await grid()).tiles <= 25, "the tiles out of sight stayed in the page");
    // The scene's own keys do nothing behind the library.
    await page.keyboard.press("f");
    assert.equal(await page.evaluate(() => localStorage.getItem("torvane_settings")), null);
    await page.keyboard.press("Enter");
    assert.equal(await page.evaluate(() => document.getElementById("library").open), false);
    assert.deepEqual(
      await page.evaluate(() => ["dirSelector", "sceneSelector"].map((id) => document.getElementById(id).value)),
      [dir("b"), "b2999"],
    );
    await page.keyboard.press("g");
    assert.equal((await grid()).selected, "b/b2999", "the library opens on the scene on show");
    await page.keyboard.press("g");
    assert.equal(await page.evaluate(() => document.getElementById("library").open), false);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test(
  "the scenes before and after the one chosen are read ahead, and s shows the next from them",
  { skip: spineFixturesMissing },
  async () => {
    const folder = path.join(root, "ahead");
    const source = path.join(root, "ahead-source");
    const base = await placeSpineScene("4.2", "coin", ".skel", source);
    await mkdir(folder, { recursive: true });
    await cp(path.join(source, `${base}.png`), path.join(folder, `${base}.png`));
    const stems = ["c1", "c2", "c3", "c4"];
    for (const stem of stems) {
      for (const ext of [".skel", ".atlas"]) await link(path.join(source, base + ext), path.join(folder, stem + ext));
    }
    const map = { [`${folder}/`]: stems.map((stem) => [stem, ".skel", ".atlas"]) };
    const { page, context, errors } = await session.open({ invoke: () => map });
    // How often each skeleton was fetched.
    const fetched = () =>
      page.evaluate(() => {
        const counts = {};
        for (const { name } of performance.getEntriesByType("resource")) {
          const stem = /\/(c\d)\.skel$/.exec(decodeURIComponent(new URL(name).pathname))?.[1];
          if (stem) counts[stem] = (counts[stem] ?? 0) + 1;
        }
        return counts;
      });
    const readAhead = (counts) =>
      page.waitForFunction((counts) => {
        const seen = performance
          .getEntriesByType("resource")
          .map(({ name }) => /\/(c\d)\.skel$/.exec(decodeURIComponent(name))?.[1])
          .filter(Boolean);
        return Object.entries(counts).every(([stem, count]) => seen.filter((each) => each === stem).length === count);
      }, counts);
    try {
      assert.equal((await openPath(page)).name, "c1");
      // The version is read from the skeleton, then the runtime's loader reads it again.
      await readAhead({ c1: 2, c2: 2, c4: 2 });
      await page.keyboard.press("s");
      assert.equal((await sceneReady(page)).name, "c2");
      await readAhead({ c1: 4, c2: 2, c3: 2, c4: 2 });
      await page.keyboard.press("a");
      assert.equal((await sceneReady(page)).name, "c1");
      assert.equal((await fetched()).c1, 4, "a scene read ahead was read again");
      // Then its neighbours are read anew: c2 ended as it left the view, c4 was let go at c2.
      await readAhead({ c1: 4, c2: 4, c3: 2, c4: 4 });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  },
);
