// What the window says of itself: the help overlay's keys and mouse actions for the kind of
// scene on show, the start screen, and the scene's details in the sidebar.
import { test, before, after } from "../node-test.mjs";
import assert from "node:assert/strict";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { sceneReady, startSession } from "./harness.mjs";
import { placeHaru, placeShizuku, placeSpineScene, spineFixturesMissing } from "./scene-tree.mjs";

let root, session;
const maps = {};
before(async () => {
  root = await mkdtemp(path.join(tmpdir(), "torvane-help-"));
  maps.live2d = {
    [`${root}/haru/`]: [[await placeHaru(path.join(root, "haru")), ".moc3"]],
    [`${root}/shizuku/`]: [[await placeShizuku(path.join(root, "shizuku")), ".moc"]],
  };
  if (!spineFixturesMissing) {
    const base = await placeSpineScene("4.2", "coin", ".skel", path.join(root, "coin"));
    maps.spine = { [`${root}/coin/`]: [[base, ".skel", ".atlas"]] };
  }
  session = await startSession();
});
after(async () => {
  await session?.close();
  if (root) await rm(root, { recursive: true, force: true });
});

async function withViewer(options, body) {
  const viewer = await session.open({ invoke: (command, args) => maps[args.path], ...options });
  try {
    await body(viewer.page);
    assert.deepEqual(viewer.errors, []);
  } finally {
    await viewer.context.close();
  }
}

async function open(page, kind) {
  await page.evaluate((kind) => window.__fake.drop([kind]), kind);
  await page.waitForFunction(() => document.getElementById("sceneSelector").options.length > 0);
  const shown = await sceneReady(page);
  assert.ok(!shown.error, shown.error);
  return shown;
}

// The overlay's rows as the user reads them: [keys or mouse action, what it does], each
// section led by its title alone.
const helpRows = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll("#helpSections table")].flatMap((table) => [
      [table.caption.textContent],
      ...[...table.rows].map((row) => [...row.cells].map((cell) => cell.textContent)),
    ]),
  );
const helpOpen = (page) => page.evaluate(() => document.getElementById("help").open);

test("? and F1 show every key and mouse action, of the kind of scene on show", async (t) => {
  await t.test("no scene: every row; F1 and Escape close it", () =>
    withViewer({}, async (page) => {
      await page.waitForFunction(() => document.getElementById("dialog").open);
      await page.keyboard.press("Escape");
      await page.keyboard.press("?");
      assert.equal(await helpOpen(page), true);
      const rows = await helpRows(page);
      const keys = rows.filter((row) => row.length === 2).map(([keys]) => keys);
      for (const expected of [
        "E",
        "? F1",
        "Q W",
        "A S",
        "Z X",
        "F",
        "B",
        "P",
        "Space",
        ", .",
        "[ ]",
        "\\",
        "L",
        "M",
        "D",
        "C",
      ])
        assert.ok(keys.includes(expected), `${expected} in ${keys.join(" | ")}`);
      for (const action of [
        "Drag in the middle",
        "Drag along the right edge",
        "Wheel",
        "Click on a hit area",
        "Pointer over the view",
        "Drop on the window",
      ])
        assert.ok(keys.includes(action), action);
      assert.deepEqual(
        rows.filter((row) => row.length === 1).map(([title]) => title),
        ["Opening", "Browsing", "View", "Playback", "Export"],
      );
      // Every text has come from the table.
      assert.ok(
        rows.flat().every((text) => !/^help[A-Z]/.test(text)),
        rows.flat().join(" | "),
      );
      await page.keyboard.press("F1");
      assert.equal(await helpOpen(page), false);
      await page.keyboard.press("F1");
      assert.equal(await helpOpen(page), true);
      await page.keyboard.press("Escape");
      assert.equal(await helpOpen(page), false);
    }),
  );

  await t.test("Live2D: the debug view, taps on its hit areas and the look; the mute only with sounds", () =>
    withViewer({}, async (page) => {
      await open(page, "live2d");
      await page.keyboard.press("?");
      const keys = (await helpRows(page)).map(([keys]) => keys);
      for (const expected of ["F", "B", "P", "Click on a hit area", "Pointer over the view"])
        assert.ok(keys.includes(expected), `${expected} in ${keys.join(" | ")}`);
      assert.ok(!keys.includes("M"), keys.join(" | "));
    }),
  );

  await t.test("Spine: the debug view too", { skip: spineFixturesMissing }, () =>
    withViewer({}, async (page) => {
      await open(page, "spine");
      await page.keyboard.press("?");
      const rows = await helpRows(page);
      assert.deepEqual(
        rows.find(([keys]) => keys === "B"),
        ["B", "Debug view: bones, outlines, bounding boxes, hit areas"],
      );
      const keys = rows.map(([keys]) => keys);
      for (const absent of ["P", "M", "Click on a hit area", "Pointer over the view"])
        assert.ok(!keys.includes(absent), `${absent} in ${keys.join(" | ")}`);
    }),
  );

  await t.test("in Chinese", () =>
    withViewer({ storage: { torvane_language: "zh" } }, async (page) => {
      await page.waitForFunction(() => document.getElementById("openDirectoryButton").textContent === "打开目录");
      await page.keyboard.press("Escape");
      await page.keyboard.press("?");
      const rows = await helpRows(page);
      assert.equal(await page.evaluate(() => document.getElementById("helpTitle").textContent), "按键与鼠标");
      assert.deepEqual(
        rows.find(([keys]) => keys === "Q W"),
        ["Q W", "上一个 / 下一个目录"],
      );
      assert.ok(rows.find(([keys]) => keys === "在中间拖动"));
    }),
  );
});

test("the start screen names the ways to open and the help key, until a path opens", () =>
  withViewer({}, async (page) => {
    const startScreen = () =>
      page.evaluate(() => {
        const element = document.getElementById("startScreen");
        return { shown: !element.hidden, text: element.innerText };
      });
    const { shown, text } = await startScreen();
    assert.equal(shown, true);
    for (const words of ["drop it on the window", "command line", "press E", "? or F1"])
      assert.ok(text.includes(words), `${words} in ${text}`);
    await open(page, "live2d");
    assert.equal((await startScreen()).shown, false);
  }));

test("the sidebar tells each scene's format, size and pictures", async (t) => {
  const details = (page) =>
    page.evaluate(() => [...document.querySelectorAll("#sceneDetails div")].map((line) => line.textContent));

  await t.test("Live2D, Cubism 3 and Cubism 2", () =>
    withViewer({}, async (page) => {
      const { originalSize } = await open(page, "live2d");
      const size = `Model size ${Math.round(originalSize.width)} × ${Math.round(originalSize.height)} px`;
      assert.deepEqual(await details(page), ["Live2D Cubism 3 (moc3 v1)", size, "Textures: 2"]);
      await page.keyboard.press("w");
      assert.equal((await sceneReady(page)).name, "shizuku");
      assert.deepEqual(
        (await details(page)).filter((line) => !line.startsWith("Model size")),
        ["Live2D Cubism 2", "Textures: 6"],
      );
    }),
  );

  await t.test("Spine, binary, in Chinese", { skip: spineFixturesMissing }, () =>
    withViewer({ storage: { torvane_language: "zh" } }, async (page) => {
      await page.waitForFunction(() => document.getElementById("openDirectoryButton").textContent === "打开目录");
      const { originalSize } = await open(page, "spine");
      const [format, size, pages] = await details(page);
      assert.match(format, /^Spine 4\.2\.\d+，二进制$/);
      assert.equal(size, `模型尺寸 ${Math.round(originalSize.width)} × ${Math.round(originalSize.height)} 像素`);
      assert.equal(pages, "图集页数：1");
    }),
  );

  await t.test("a scene that fails leaves no details", () =>
    withViewer(
      {
        invoke: (command, args) =>
          args.path === "bad" ? { [`${root}/haru/`]: [["missing", ".moc3"]] } : maps[args.path],
      },
      async (page) => {
        await open(page, "live2d");
        await page.evaluate(() => window.__fake.drop(["bad"]));
        await page.waitForFunction(() => document.getElementById("sceneSelector").value === "missing");
        assert.ok((await sceneReady(page)).error);
        assert.deepEqual(await details(page), []);
      },
    ),
  );
});
