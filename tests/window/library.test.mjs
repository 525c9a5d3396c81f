// The library in the real window: a collection of 36 scenes drawn as 36 thumbnails, kept in the
// user's cache folder and read back from it at the next start; a search typed into its field
// leaving the goblins; and the tiles on the screen.
import { test } from "../node-test.mjs";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { removeFolders, start, unavailable, waitFor } from "./harness.mjs";
import { focusWindow, press, windowBox } from "./user.mjs";
import { live2dSamplesMissing, placeCollection, spineFixturesMissing } from "../viewer/scene-tree.mjs";

const skip = unavailable() ?? (spineFixturesMissing || live2dSamplesMissing);
const SCREENSHOTS = process.env.TORVANE_SCREENSHOTS;

// Once no thumbnail is missing: how many tiles of each state the whole grid holds, scrolled
// through from top to bottom (only the rows in sight are tiles), and what the bar says.
const GRID = `
  return (async () => {
    const grid = document.getElementById("libraryGrid");
    const frame = () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
    const seen = new Map();
    for (grid.scrollTop = 0; ; grid.scrollTop += grid.clientHeight) {
      await frame();
      for (const tile of document.querySelectorAll("[data-scene-tile]")) {
        const image = tile.querySelector("img");
        if (image.getAttribute("src")) await image.decode().catch(() => {});
        const drawn = image.naturalWidth === 256 && !tile.matches(".failed, .waiting");
        seen.set(tile.dataset.sceneTile, drawn ? "drawn" : tile.className);
      }
      if (grid.scrollTop + grid.clientHeight >= grid.scrollHeight - 1) break;
    }
    grid.scrollTop = 0;
    await frame();
    return {
      tiles: [...seen.values()].reduce((counts, state) => ({ ...counts, [state]: (counts[state] ?? 0) + 1 }), {}),
      count: document.getElementById("libraryCount").textContent,
    };
  })();`;

const settled = (app) =>
  waitFor(
    () =>
      app.execute(
        `return document.getElementById("library").open && document.getElementById("libraryProgress").hidden &&
          document.querySelectorAll("[data-scene-tile]").length > 0`,
      ),
    { timeout: 120000, interval: 250, what: "every thumbnail" },
  );

// The share of the window's pixels that are neither the library's background (#1b1b1b) nor
// grey: the models' colours on the tiles.
function colouredShare(shot) {
  const { left, top, width, height } = windowBox();
  const raw = execFileSync("convert", [shot, "-crop", `${width}x${height}+${left}+${top}`, "-depth", "8", "rgb:-"], {
    maxBuffer: 4 * width * height,
  });
  let coloured = 0;
  for (let i = 0; i < raw.length; i += 3) {
    if (Math.max(raw[i], raw[i + 1], raw[i + 2]) - Math.min(raw[i], raw[i + 1], raw[i + 2]) > 40) coloured++;
  }
  return coloured / (raw.length / 3);
}

test(
  "36 scenes drawn as thumbnails, kept and read back; a search leaves the goblins",
  { skip, timeout: 300000 },
  async () => {
    const root = mkdtempSync(path.join(tmpdir(), "torvane-library-"));
    const shot = path.join(SCREENSHOTS ?? root, "library.png");
    let app;
    try {
      await placeCollection(path.join(root, "pack"));
      app = await start({ args: [path.join(root, "pack")] });
      await app.execute("return sceneReady().catch(() => {})");
      press("g");
      await settled(app);
      assert.deepEqual(await app.execute(GRID), { tiles: { drawn: 36 }, count: "36 of 36 scenes" });
      const cache = path.join(app.home, ".cache/torvane/thumbnails");
      assert.equal(readdirSync(cache).length, 36, "the cache does not hold every thumbnail");
      await app.screenshotUntil(shot, (file) => colouredShare(file) > 0.05);
      assert.ok(colouredShare(shot) > 0.05, `the tiles show no models: ${shot}`);

      // Typed as a user types, into the field.
      await app.execute('document.querySelector("[data-scene-search]").focus()');
      focusWindow();
      execFileSync("xdotool", ["type", "--delay", "30", "goblin"]);
      await waitFor(
        () => app.execute('return document.getElementById("libraryCount").textContent === "12 of 36 scenes"'),
        {
          what: "the search",
        },
      );
      const goblins = await app.execute(
        'return [...document.querySelectorAll("[data-scene-tile]")].map((tile) => tile.dataset.sceneTile.split("/").at(-1))',
      );
      assert.ok(goblins.length > 0 && goblins.every((name) => name === "goblins"), goblins.join(", "));
      press("Escape");
      await waitFor(() => app.execute('return !document.getElementById("library").open'), { what: "the view" });
      assert.equal(await app.close(), 0);

      // The next start reads them back: nothing is drawn again.
      app = await start({ args: [path.join(root, "pack")], home: app.home });
      await app.execute("return sceneReady().catch(() => {})");
      press("g");
      await settled(app);
      assert.deepEqual(await app.execute(GRID), { tiles: { drawn: 36 }, count: "36 of 36 scenes" });
      assert.equal(readdirSync(cache).length, 36);
      assert.doesNotMatch(app.log(), /Thumbnail|thumbnail/);
      assert.equal(await app.close(), 0);
      app = undefined;
    } finally {
      app?.kill();
      await removeFolders(root);
    }
  },
);
