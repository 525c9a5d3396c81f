// The view under pointer, wheel, keyboard and resize, read from where the Live2D display
// layer draws the model: its size over the fitted one, its offset from the centre, its turn.
import { test, before, after } from "../node-test.mjs";
import assert from "node:assert/strict";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { sceneReady, startSession } from "./harness.mjs";
import { shownModel, watchLive2D } from "./live2d-page.mjs";
import { placeHaru } from "./scene-tree.mjs";

let session, folder, haru;
before(async () => {
  session = await startSession();
  folder = await mkdtemp(path.join(tmpdir(), "torvane-input-"));
  haru = [await placeHaru(folder), ".moc3"];
});
after(async () => {
  await session?.close();
  if (folder) await rm(folder, { recursive: true, force: true });
});

// Scenes that name no files: they fail, and the path's scenes still take input.
const TWO_DIRS = {
  "/r/d1/": [
    ["s1", ".skel", ".atlas"],
    ["s2", ".skel", ".atlas"],
  ],
  "/r/d2/": [["t1", ".skel", ".atlas"]],
};
const haruMap = () => ({ [`${folder}/`]: [haru] });

// A viewer 1200 wide: left band x ≤ 250, middle 250 < x < 950, right x ≥ 950. `map` is
// what opening answers (a function of the path, or one map for every path).
async function withViewer(body, { map = TWO_DIRS, open = true } = {}) {
  const viewer = await session.open({ invoke: (command, args) => (typeof map === "function" ? map(args.path) : map) });
  try {
    await watchLive2D(viewer.page);
    if (open) {
      await viewer.page.evaluate(() => window.__fake.drop(["/r"]));
      await viewer.page.waitForFunction(() => document.getElementById("sceneSelector").options.length > 0);
      await sceneReady(viewer.page);
    }
    await body(viewer.page);
    assert.deepEqual(viewer.errors, []);
  } finally {
    await viewer.context.close();
  }
}

// The view as the model on show is drawn with it.
async function view(page) {
  const { relativeScale, position, rotation } = await shownModel(page);
  const [width, height] = await page.evaluate(() => [innerWidth, innerHeight]);
  return { scale: relativeScale, moveX: position[0] - width / 2, moveY: position[1] - height / 2, rotate: rotation };
}

// Wheel steps as the page sees them, dispatched on whatever lies under the pointer.
async function wheel(page, x, deltaY, times = 1) {
  await page.evaluate(
    ({ x, deltaY, times }) => {
      for (let i = 0; i < times; i++) {
        const init = { clientX: x, clientY: 400, deltaY, bubbles: true };
        document.elementFromPoint(x, 400).dispatchEvent(new WheelEvent("wheel", init));
      }
    },
    { x, deltaY, times },
  );
  return (await view(page)).scale;
}

// The dialog's Reset State.
async function resetView(page) {
  await page.keyboard.press("e");
  await page.click("#resetStateButton");
  await page.keyboard.press("e");
}

const close = (actual, expected) => assert.ok(Math.abs(actual - expected) < 1e-9, `${actual} ≉ ${expected}`);

test("the wheel zooms in and out in growing steps within 0.5 to 8", async (t) => {
  const cases = [
    { deltaY: -100, steps: [1.1, 1.21, 1.331, 1.4641, 1.61051] },
    { deltaY: 100, steps: [0.9, 0.79, 0.669, 0.5359, 0.5, 0.5] },
  ];
  await withViewer(
    async (page) => {
      for (const { deltaY, steps } of cases) {
        await t.test(`delta ${deltaY}`, async () => {
          await resetView(page);
          for (const expected of steps) close(await wheel(page, 600, deltaY), expected);
        });
      }
      await t.test("twenty-one steps in reach about 7.4002, the next stops at 8", async () => {
        await resetView(page);
        assert.ok(Math.abs((await wheel(page, 600, -100, 21)) - 7.4002) < 1e-4);
        close(await wheel(page, 600, -100), 8);
        close(await wheel(page, 600, -1), 8);
      });
    },
    { map: haruMap() },
  );
});

test("the wheel is ignored left of the sidebar's edge and while a newer path is being opened", async () => {
  let answerSecond;
  const second = new Promise((resolve) => (answerSecond = resolve));
  const maps = { "/r": haruMap(), "/r/second": second };
  await withViewer(
    async (page) => {
      close(await wheel(page, 249, -100), 1);
      close(await wheel(page, 250, -100), 1.1);
      await page.evaluate(() => window.__fake.drop(["/r/second"]));
      close(await wheel(page, 600, -100), 1.1);
      // It opens nothing: the scene on show takes the wheel again.
      answerSecond({});
      await page.waitForFunction(() => window.__fake.answered === 2);
      close(await wheel(page, 600, -100), 1.21);
    },
    { map: (dropped) => maps[dropped] },
  );
});

test("drags: the press fixes the mode, the right band rotates by vertical travel only", async (t) => {
  await withViewer(
    async (page) => {
      const drag = async (from, to, { button = "left", steps = 5 } = {}) => {
        await page.mouse.move(...from);
        await page.mouse.down({ button });
        await page.mouse.move(...to, { steps });
      };
      const offset = async () => {
        const { moveX, moveY } = await view(page);
        return [moveX, moveY];
      };
      await t.test("a right-button press starts no drag", async () => {
        await resetView(page);
        await drag([600, 400], [700, 450], { button: "right" });
        await page.mouse.up({ button: "right" });
        assert.deepEqual(await view(page), { scale: 1, moveX: 0, moveY: 0, rotate: 0 });
      });
      await t.test("the right button's release ends a left drag", async () => {
        await resetView(page);
        await drag([600, 400], [650, 420]);
        await page.mouse.down({ button: "right" });
        await page.mouse.up({ button: "right" });
        await page.mouse.move(700, 500);
        await page.mouse.up();
        assert.deepEqual(await offset(), [50, 20]);
      });
      await t.test("a middle-band drag keeps moving in the right band and never rotates", async () => {
        await resetView(page);
        await drag([600, 400], [1000, 500], { steps: 8 });
        await page.mouse.up();
        const { moveX, moveY, rotate } = await view(page);
        assert.deepEqual({ moveX, moveY, rotate }, { moveX: 400, moveY: 100, rotate: 0 });
      });
      await t.test("a right-band drag rotates 0.001 per pixel of vertical travel", async () => {
        await resetView(page);
        await drag([1000, 300], [1150, 300]);
        assert.equal((await view(page)).rotate, 0);
        await page.mouse.move(1100, 500, { steps: 4 });
        close((await view(page)).rotate, 0.2);
        // Outside the right band nothing turns, and that travel is not counted on the way back.
        await page.mouse.move(600, 700);
        await page.mouse.move(1000, 700);
        close((await view(page)).rotate, 0.2);
        await page.mouse.move(1000, 650);
        await page.mouse.up();
        assert.deepEqual(await offset(), [0, 0]);
        close((await view(page)).rotate, 0.15);
      });
      await t.test("presses while busy start no drag", async () => {
        await resetView(page);
        await page.evaluate(() => window.__fake.emit("progress", true));
        await drag([600, 400], [700, 400]);
        await page.mouse.up();
        await page.evaluate(() => window.__fake.emit("progress", false));
        assert.deepEqual(await offset(), [0, 0]);
      });
    },
    { map: haruMap() },
  );
});

test("the pointer shows the sidebar near the left edge and the rotate cursor near the right", async () => {
  await withViewer(
    async (page) => {
      const at = async (x) => {
        await page.mouse.move(x, 300);
        return page.evaluate(() => ({
          sidebarHidden: document.getElementById("sidebar").classList.contains("hidden"),
          cursor: document.body.style.cursor,
        }));
      };
      const rotateCursor = 'url("cursors/rotate_right.svg") 6 12, default';
      assert.deepEqual(await at(250), { sidebarHidden: false, cursor: "default" });
      assert.deepEqual(await at(251), { sidebarHidden: true, cursor: "default" });
      assert.deepEqual(await at(949), { sidebarHidden: true, cursor: "default" });
      assert.deepEqual(await at(950), { sidebarHidden: true, cursor: rotateCursor });
      const cursorImage = await page.evaluate(async () => (await fetch("cursors/rotate_right.svg")).text());
      assert.match(cursorImage, /<svg[^>]* width="12" height="24"/);
    },
    { open: false },
  );
});

test("keys", async (t) => {
  const dirIndex = (page) => page.evaluate(() => document.getElementById("dirSelector").selectedIndex);
  const focused = (page) => page.evaluate(() => document.activeElement.id || document.activeElement.tagName);

  await t.test("before a model only e passes", () =>
    withViewer(
      async (page) => {
        await page.focus("#openDirectoryButton");
        await page.keyboard.press("w");
        await page.keyboard.press("d");
        assert.equal(await focused(page), "openDirectoryButton");
        await page.keyboard.press("e");
        assert.equal(await focused(page), "BODY");
      },
      { open: false },
    ),
  );

  await t.test("letters step the selectors with wrap-around, case-sensitively", () =>
    withViewer(async (page) => {
      const cases = [
        ["Q", 0],
        ["q", 1],
        ["q", 0],
        ["w", 1],
        ["w", 0],
        ["W", 0],
      ];
      for (const [key, expected] of cases) {
        await page.keyboard.press(key);
        assert.equal(await dirIndex(page), expected, `after ${key}`);
      }
      assert.equal(await page.evaluate(() => document.getElementById("sceneSelector").selectedIndex), 0);
      await page.keyboard.press("s");
      assert.equal(await page.evaluate(() => document.getElementById("sceneSelector").value), "s2");
    }),
  );

  await t.test("w on the last directory wraps and reloads; a single directory stays", async () => {
    // The same model under two directory keys.
    await withViewer(
      async (page) => {
        await page.keyboard.press("w");
        await sceneReady(page);
        await wheel(page, 600, -100);
        await page.keyboard.press("w");
        assert.equal(await dirIndex(page), 0);
        await sceneReady(page);
        close((await view(page)).scale, 1);
      },
      { map: { ...haruMap(), [`${folder}/./`]: [haru] } },
    );
    await withViewer(
      async (page) => {
        await wheel(page, 600, -100);
        await page.keyboard.press("w");
        close((await view(page)).scale, 1.1);
      },
      { map: haruMap() },
    );
  });

  await t.test("keys typed into input fields stay there", () =>
    withViewer(async (page) => {
      await page.mouse.move(100, 100);
      await page.click("#filterBox");
      await page.keyboard.type("ewq");
      assert.equal(await page.inputValue("#filterBox"), "ewq");
      assert.equal(await focused(page), "filterBox");
      assert.equal(await dirIndex(page), 0);
      await page.evaluate(() => document.getElementById("dialog").showModal());
      await page.fill("#windowWidth", "");
      await page.focus("#windowWidth");
      await page.keyboard.type("12e");
      assert.equal(await focused(page), "windowWidth");
      assert.equal(await page.evaluate(() => document.getElementById("dialog").open), true);
    }),
  );

  await t.test("after a widget is used, a key hands focus back to the page", () =>
    withViewer(
      async (page) => {
        await page.mouse.move(100, 100);
        await page.selectOption("#settingSelector", "parts");
        const part = page.locator("#part input[type=checkbox]").first();
        await part.click();
        assert.equal(await part.isChecked(), false);
        assert.equal(await focused(page), "BODY");
        await page.focus("#settingSelector");
        await page.keyboard.press("F2");
        assert.equal(await focused(page), "BODY");
      },
      { map: haruMap() },
    ),
  );
});

// The keyboard's focus, as the user sees it: what holds it, whether it is in sight (no ancestor
// transparent or hidden) and outlined, and whether the sidebar is.
const focusShown = (page) =>
  page.evaluate(() => {
    const focused = document.activeElement;
    const inSight = (element) => element.checkVisibility({ opacityProperty: true, visibilityProperty: true });
    return {
      name: focused.id || focused.className || focused.tagName,
      inSight: focused !== document.body && inSight(focused) && getComputedStyle(focused).outlineStyle !== "none",
      sidebar: inSight(document.getElementById("sidebar")),
    };
  });

async function tabRound(page, presses, key = "Tab") {
  const walk = [];
  for (let i = 0; i < presses; i++) {
    await page.keyboard.press(key);
    walk.push(await focusShown(page));
  }
  return walk;
}

// Tab and Shift+Tab go round the controls in sight and those the focus brings into sight (the
// sidebar while it holds it), never into hidden ones, never out of the page.
test("the keyboard goes round every control in sight, and shows where it is", async (t) => {
  // The scenes fail, and their failure's message has a close button.
  const round = [
    "libraryButton",
    "dirSelector",
    "sceneSelector",
    "animationSelector",
    "settingSelector",
    "filterBox",
    "close",
  ];
  const inSidebar = new Set(round.slice(0, -1));
  for (const [state, x] of [
    ["the sidebar hidden", 600],
    ["the sidebar shown", 100],
  ]) {
    await t.test(`${state}: round and back`, () =>
      withViewer(async (page) => {
        const expected = (names) =>
          names.map((name) => ({ name, inSight: true, sidebar: x < 250 || inSidebar.has(name) }));
        await page.mouse.move(x, 300);
        assert.equal((await focusShown(page)).sidebar, x < 250);
        assert.deepEqual(await tabRound(page, round.length + 1), expected([...round, round[0]]));
        assert.deepEqual(await tabRound(page, 2, "Shift+Tab"), expected([round.at(-1), round.at(-2)]));
        await page.keyboard.press("Escape");
        assert.deepEqual(await focusShown(page), { name: "BODY", inSight: false, sidebar: x < 250 });
      }),
    );
  }

  await t.test("a selector focused from the keyboard keeps its own keys; a shortcut acts", () =>
    withViewer(async (page) => {
      await page.mouse.move(600, 300);
      // Past the Library button, to the directory selector.
      await page.keyboard.press("Tab");
      await page.keyboard.press("Tab");
      await page.keyboard.press("ArrowDown");
      assert.deepEqual(
        await page.evaluate(() => [document.activeElement.id, document.getElementById("dirSelector").value]),
        ["dirSelector", "/r/d2/"],
      );
      await page.keyboard.press("s");
      assert.deepEqual(await focusShown(page), { name: "BODY", inSight: false, sidebar: false });
    }),
  );

  await t.test("e opens the dialog on its first control, and Tab goes round the dialog's controls in sight", () =>
    withViewer(async (page) => {
      await page.keyboard.press("e");
      const first = await focusShown(page);
      assert.deepEqual(first, { name: "languageSelector", inSight: true, sidebar: true });
      const controls = await page.evaluate(
        () =>
          [...document.querySelectorAll("#dialog button, #dialog select, #dialog input")].filter((control) =>
            control.checkVisibility(),
          ).length,
      );
      const walk = await tabRound(page, controls);
      assert.ok(
        walk.every((step) => step.inSight),
        JSON.stringify(walk),
      );
      assert.equal(new Set(walk.map((step) => step.name)).size, controls);
      assert.equal(walk.at(-1).name, "languageSelector");
      assert.equal(await page.evaluate(() => document.getElementById("dialog").contains(document.activeElement)), true);
    }),
  );
});

test("a resize sizes both surfaces and the size fields, and keeps the view", () =>
  withViewer(
    async (page) => {
      await wheel(page, 600, -100);
      await page.mouse.move(600, 400);
      await page.mouse.down();
      await page.mouse.move(630, 390);
      await page.mouse.up();
      const { scale: before } = await shownModel(page);
      await page.setViewportSize({ width: 1000, height: 600 });
      await page.waitForFunction(() => document.getElementById("spineCanvas").width === 1000);
      const sizes = await page.evaluate(() =>
        ["live2dCanvas", "spineCanvas"]
          .map((id) => {
            const canvas = document.getElementById(id);
            return [canvas.width, canvas.height, canvas.style.width, canvas.style.height];
          })
          .concat([[document.getElementById("windowWidth").value, document.getElementById("windowHeight").value]]),
      );
      assert.deepEqual(sizes, [
        [1000, 600, "1000px", "600px"],
        [1000, 600, "1000px", "600px"],
        ["1000", "600"],
      ]);
      // The model moves with the centre and keeps its size.
      const { moveX, moveY } = await view(page);
      assert.deepEqual({ moveX, moveY }, { moveX: 30, moveY: -10 });
      assert.deepEqual((await shownModel(page)).scale, before);
      // The aspect lock takes the new window's 0.6.
      await page.evaluate(() => (window.__fakeSetInnerSize = () => Promise.resolve()));
      await page.keyboard.press("e");
      await page.check("#aspectRatioToggle");
      await page.fill("#windowWidth", "500");
      await page.press("#windowWidth", "Tab");
      assert.equal(await page.inputValue("#windowHeight"), "300");
    },
    { map: haruMap() },
  ));

test("the page suppresses the context menu", () =>
  withViewer(
    async (page) => {
      const prevented = await page.evaluate(
        () => !document.body.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true })),
      );
      assert.equal(prevented, true);
    },
    { open: false },
  ));

test("a Live2D model follows the wheel, the drags and resizes", () =>
  withViewer(
    async (page) => {
      const placed = await shownModel(page);
      close(placed.relativeScale, 1);
      assert.deepEqual([...placed.position, placed.rotation], [600, 400, 0]);

      await wheel(page, 600, -100);
      close((await shownModel(page)).relativeScale, 1.1);

      await page.mouse.move(600, 400);
      await page.mouse.down();
      await page.mouse.move(640, 380);
      await page.mouse.up();
      await page.mouse.move(1100, 300);
      await page.mouse.down();
      await page.mouse.move(1100, 500);
      await page.mouse.up();
      const dragged = await shownModel(page);
      assert.deepEqual(dragged.position, [640, 380]);
      close(dragged.rotation, 0.2);

      await page.setViewportSize({ width: 1000, height: 600 });
      await page.waitForFunction(() => document.getElementById("spineCanvas").width === 1000);
      const resized = await shownModel(page);
      assert.deepEqual(resized.position, [540, 280]);
      close(resized.rotation, 0.2);
      // The scale is kept as it was, not refitted to the new viewport (haru's height fits both).
      close(resized.relativeScale * (600 / 800), 1.1);
    },
    { map: haruMap() },
  ));
