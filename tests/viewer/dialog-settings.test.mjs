// The settings dialog: language, opening paths, background, window size, and the keys
// and clicks that open and close it.
import { test, before, after } from "../node-test.mjs";
import assert from "node:assert/strict";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { sceneReady, startSession, repoRoot } from "./harness.mjs";
import { shownModel, watchLive2D } from "./live2d-page.mjs";
import { readPng, near } from "./pixels.mjs";
import { placeHaru } from "./scene-tree.mjs";

let session;
before(async () => {
  session = await startSession();
});
after(async () => {
  await session?.close();
});

const table = async (language) =>
  JSON.parse(await readFile(path.join(repoRoot, "viewer/locales", `${language}.json`), "utf8"));
const PICTURE = path.join(repoRoot, "node_modules/live2d-widget-model-shizuku/assets/moc/shizuku.1024/texture_00.png");
const SCREENSHOT_DIR = process.env.TORVANE_SCREENSHOTS;

async function withViewer(body, options = {}) {
  const viewer = await session.open(options);
  try {
    await body(viewer.page, viewer);
    assert.deepEqual(viewer.errors, []);
  } finally {
    await viewer.context.close();
  }
}

// Every translated widget's key and text, in page order.
const texts = (page) =>
  page.evaluate(() =>
    Object.fromEntries([...document.querySelectorAll("[data-i18n]")].map((w) => [w.dataset.i18n, w.textContent])),
  );
const language = (page) =>
  page.evaluate(() => ({
    selected: document.getElementById("languageSelector").selectedOptions[0].label,
    stored: localStorage.getItem("torvane_language"),
  }));
const calls = (page, op) => page.evaluate((op) => window.__fake.calls.filter((call) => call.op === op), op);
const dialogOpen = (page) => page.evaluate(() => document.getElementById("dialog").open);

test("the language comes from the stored preference and switches every text", async (t) => {
  assert.deepEqual(Object.keys(await table("zh")), Object.keys(await table("en")));
  // The texts of the page's own widgets; the tables also hold those that script makes.
  const html = await readFile(path.join(repoRoot, "viewer/index.html"), "utf8");
  const keys = [...html.matchAll(/data-i18n="([^"]+)"/g)].map((match) => match[1]);
  const widgetTexts = async (language) => {
    const all = await table(language);
    return Object.fromEntries(keys.map((key) => [key, all[key]]));
  };
  const en = await widgetTexts("en");
  const zh = await widgetTexts("zh");

  await t.test("nothing stored: the built-in English texts, which equal the English table", () =>
    withViewer(async (page) => {
      await page.waitForFunction(() => localStorage.getItem("torvane_language") === "en");
      assert.deepEqual(await texts(page), en);
      assert.deepEqual(await language(page), { selected: "English", stored: "en" });
    }),
  );

  await t.test('"zh" stored: Chinese texts; choosing English switches back and stores "en"', () =>
    withViewer(
      async (page) => {
        await page.waitForFunction(() => document.getElementById("openDirectoryButton").textContent === "打开目录");
        assert.deepEqual(await texts(page), zh);
        assert.deepEqual(await language(page), { selected: "简体中文", stored: "zh" });
        await page.selectOption("#languageSelector", "en");
        await page.waitForFunction(() => localStorage.getItem("torvane_language") === "en");
        assert.deepEqual(await texts(page), en);
        assert.equal((await language(page)).selected, "English");
      },
      { storage: { torvane_language: "zh" } },
    ),
  );

  await t.test("a stored code without a table leaves English and stores nothing", () =>
    withViewer(
      async (page, viewer) => {
        await page.waitForFunction(() => window.__fake.logs.some((line) => line.includes('"fr"')));
        assert.deepEqual(await texts(page), en);
        assert.deepEqual(await language(page), { selected: "English", stored: "fr" });
        viewer.errors.length = 0;
      },
      { storage: { torvane_language: "fr" } },
    ),
  );

  await t.test("a table that arrives after a later choice is dropped", async () => {
    let release;
    const held = new Promise((resolve) => (release = resolve));
    await withViewer(
      async (page) => {
        await page.selectOption("#languageSelector", "en");
        await page.waitForFunction(() => localStorage.getItem("torvane_language") === "en");
        const late = page.waitForResponse("**/locales/zh.json");
        release();
        await late;
        // A later fetch of the same table ends after the held one has been handled.
        await page.evaluate(() => fetch("locales/zh.json").then((response) => response.json()));
        assert.deepEqual(await texts(page), en);
        assert.deepEqual(await language(page), { selected: "English", stored: "en" });
      },
      {
        storage: { torvane_language: "zh" },
        beforeLoad: (page) =>
          page.route("**/locales/zh.json", async (route) => {
            await held;
            await route.continue();
          }),
      },
    );
  });

  await t.test("a table that fails to load changes nothing", () =>
    withViewer(async (page) => {
      await page.waitForFunction(() => localStorage.getItem("torvane_language") === "en");
      await page.route("**/locales/zh.json", (route) => route.abort());
      await page.selectOption("#languageSelector", "zh");
      await page.waitForFunction(() => window.__fake.logs.some((line) => line.includes('"zh"')));
      assert.deepEqual(await texts(page), en);
      assert.deepEqual(await language(page), { selected: "English", stored: "en" });
    }),
  );
});

test("the size fields clamp, keep the aspect and ask for the window size", async (t) => {
  // The window's aspect comes from its size; the result's `ratio` is the one the lock keeps next.
  const cases = [
    {
      name: "width 50 becomes 100",
      lock: false,
      ratio: 0.5,
      field: "windowWidth",
      value: "50",
      expected: { width: "100", height: "400", ratio: 4 },
    },
    {
      name: "locked at 0.5, width 801 gives height 401 (halves go up)",
      lock: true,
      ratio: 0.5,
      field: "windowWidth",
      value: "801",
      expected: { width: "801", height: "401", ratio: 401 / 801 },
    },
    {
      name: "locked at 0.75, width 20000 clamps both to 10000 and the ratio to 1",
      lock: true,
      ratio: 0.75,
      field: "windowWidth",
      value: "20000",
      expected: { width: "10000", height: "10000", ratio: 1 },
    },
    {
      name: "locked at 0.5, height 301 gives width 602",
      lock: true,
      ratio: 0.5,
      field: "windowHeight",
      value: "301",
      expected: { width: "602", height: "301", ratio: 0.5 },
    },
  ];
  const commit = async (field, value) => {
    await page.fill(`#${field}`, value);
    await page.press(`#${field}`, "Tab");
  };
  const fields = () =>
    page.evaluate(() => ({
      width: document.getElementById("windowWidth").value,
      height: document.getElementById("windowHeight").value,
    }));
  let page;
  await withViewer(async (viewerPage) => {
    page = viewerPage;
    // The fake window records the requests without resizing, so the fields show what the handlers set.
    await page.evaluate(() => (window.__fakeSetInnerSize = () => Promise.resolve()));
    for (const [index, { name, lock, ratio, field, value, expected }] of cases.entries()) {
      await t.test(name, async () => {
        // A size of its own for each case, so that each one resizes the window.
        const width = 1000 + 4 * index;
        await page.setViewportSize({ width, height: width * ratio });
        await page.waitForFunction((width) => document.getElementById("windowWidth").value === String(width), width);
        await page.evaluate((lock) => {
          document.getElementById("windowWidth").value = 600;
          document.getElementById("windowHeight").value = 400;
          document.getElementById("aspectRatioToggle").checked = lock;
          window.__fake.calls.length = 0;
        }, lock);
        await commit(field, value);
        assert.deepEqual(await fields(), { width: expected.width, height: expected.height });
        assert.deepEqual(await calls(page, "setInnerSize"), [
          { op: "setInnerSize", width: Number(expected.width), height: Number(expected.height) },
        ]);
        await page.check("#aspectRatioToggle");
        await commit("windowWidth", "1000");
        assert.equal((await fields()).height, String(Math.min(10000, Math.floor(1000 * expected.ratio + 0.5))));
      });
    }
  });
});

test("text that is no size leaves the window as it is and marks the field", async (t) => {
  await withViewer(async (page) => {
    await page.waitForFunction(() => document.getElementById("dialog").open);
    const marks = () =>
      page.evaluate(() => ({
        width: document.getElementById("windowWidth").getAttribute("aria-invalid"),
        height: document.getElementById("windowHeight").getAttribute("aria-invalid"),
        hint: !document.getElementById("sizeHint").hidden,
        window: [innerWidth, innerHeight],
      }));
    for (const [name, typed] of [
      ["emptied", ""],
      ["negative", "-5"],
      ["zero", "0"],
      ["letters", "abc"],
      ["no number", "1e"],
    ]) {
      await t.test(name, async () => {
        await page.evaluate(() => (window.__fake.calls.length = 0));
        await page.fill("#windowHeight", "");
        if (typed) await page.type("#windowHeight", typed);
        await page.press("#windowHeight", "Tab");
        assert.deepEqual(await calls(page, "setInnerSize"), []);
        assert.deepEqual(await marks(page), { width: "false", height: "true", hint: true, window: [1200, 800] });
      });
    }
    await t.test("a size again clears the marks", async () => {
      await page.fill("#windowHeight", "700");
      await page.press("#windowHeight", "Tab");
      assert.deepEqual(await calls(page, "setInnerSize"), [{ op: "setInnerSize", width: 1200, height: 700 }]);
      assert.deepEqual(await marks(page), { width: "false", height: "false", hint: false, window: [1200, 700] });
    });
  });
});

test("the background, the window size, and premultiplied alpha are there again at the next start", async (t) => {
  let stored;
  await t.test("chosen", () =>
    withViewer(async (page) => {
      await page.evaluate(() => {
        const picker = document.getElementById("bgColorPicker");
        picker.value = "#336699";
        picker.dispatchEvent(new Event("input", { bubbles: true }));
      });
      await page.fill("#windowWidth", "900");
      await page.press("#windowWidth", "Tab");
      await page.waitForFunction(() => innerWidth === 900);
      await page.keyboard.press("Escape");
      await page.mouse.move(100, 100);
      await page.click("#pmaCheckbox");
      stored = await page.evaluate(() => localStorage.getItem("torvane_settings"));
    }),
  );
  await t.test("restored", () =>
    withViewer(
      async (page) => {
        await page.waitForFunction(() => innerWidth === 900);
        assert.deepEqual(await background(page), { color: "rgb(51, 102, 153)", imageUrl: "" });
        assert.equal(await page.inputValue("#bgColorPicker"), "#336699");
        assert.equal(await page.isChecked("#pmaCheckbox"), true);
        assert.deepEqual(await page.evaluate(() => [innerWidth, innerHeight]), [900, 800]);
      },
      { storage: { torvane_settings: stored } },
    ),
  );
});

// What the page starts with of its remembered choices: the dialog's fields, the background,
// the window size asked for and the fit the scene would get.
const startingChoices = (page) =>
  page.evaluate(() => ({
    language: document.getElementById("languageSelector").value,
    fields: [...document.querySelectorAll("#dialog input, #dialog select, #sidebar input[type=checkbox]")].map(
      (field) => [field.id, field.type === "checkbox" ? field.checked : field.value],
    ),
    background: [document.body.className, document.body.style.backgroundColor],
    resized: window.__fake.calls.filter((call) => call.op === "setInnerSize").length,
  }));

// Storage the page cannot use, or content of another shape, never holds the start: the page
// starts as it does with nothing stored, and a choice that cannot be stored still holds.
test("storage that is refused or holds foreign content: the page starts with its defaults", async (t) => {
  let defaults;
  await withViewer(async (page) => (defaults = await startingChoices(page)));
  const refuse = (page) =>
    page.addInitScript(() =>
      Object.defineProperty(window, "localStorage", {
        get() {
          throw new DOMException("The operation is insecure.", "SecurityError");
        },
      }),
    );
  const cases = [
    { name: "refused", beforeLoad: refuse },
    { name: "not JSON", storage: { torvane_settings: "{not json", torvane_language: "" } },
    { name: "a list", storage: { torvane_settings: "[1, 2]" } },
    {
      name: "wrong types",
      storage: {
        torvane_language: "../../index",
        torvane_settings: JSON.stringify({
          fit: "contain!",
          windowSize: { width: "900", height: 800 },
          background: { kind: "color", color: "red; background: url(x)" },
          premultipliedAlpha: "yes",
          export: { fps: "many", format: 7, size: {}, scale: -1 },
        }),
      },
    },
  ];
  for (const { name, ...options } of cases) {
    await t.test(name, () =>
      withViewer(async (page) => {
        await page.waitForFunction(() => document.getElementById("dialog").open);
        assert.deepEqual(await startingChoices(page), defaults);
        if (name !== "refused") return;
        await page.evaluate(() => {
          const picker = document.getElementById("bgColorPicker");
          picker.value = "#336699";
          picker.dispatchEvent(new Event("input", { bubbles: true }));
        });
        assert.equal((await startingChoices(page)).background[1], "rgb(51, 102, 153)");
        const logs = await page.evaluate(() => window.__fake.logs);
        assert.ok(
          logs.some((line) => line.startsWith("Stored torvane_settings not written: SecurityError")),
          logs,
        );
      }, options),
    );
  }
});

// The file service keeps the picture's path: the page only says that a picture is on show.
test("a background picture is remembered through the file service, and only while it exists", async (t) => {
  let stored;
  await t.test("chosen", () =>
    withViewer(
      async (page) => {
        await page.evaluate((file) => window.__fake.dialogResults.push(file), PICTURE);
        await page.click("#openImageButton");
        await page.waitForFunction(() => document.body.classList.contains("bg-image"));
        await page.waitForFunction(() => window.__fake.answered === 1);
        assert.deepEqual(await calls(page, "invoke"), [
          { op: "invoke", command: "set_background", args: { path: PICTURE } },
        ]);
        stored = await page.evaluate(() => localStorage.getItem("torvane_settings"));
        assert.deepEqual(JSON.parse(stored), { background: { kind: "picture" } });
      },
      { invoke: () => null },
    ),
  );
  await t.test("restored", () =>
    withViewer(
      async (page) => {
        await page.waitForFunction(() => document.body.classList.contains("bg-image"));
        assert.ok((await background(page)).imageUrl.endsWith("/texture_00.png"));
      },
      { storage: { torvane_settings: stored }, start: { background: PICTURE } },
    ),
  );
  await t.test("gone: the checkerboard", () =>
    withViewer(
      async (page) => {
        await page.waitForFunction(() => window.__fake.ready);
        assert.deepEqual(await background(page), { color: "", imageUrl: "" });
      },
      { storage: { torvane_settings: stored }, start: { background: null } },
    ),
  );
});

test("the Recent list opens a path again, and a path that has gone is dimmed and removed", () => {
  const recent = [
    { path: "/home/a/models/heroes", exists: true },
    { path: "/home/a/old/pack.zip", exists: false },
  ];
  return withViewer(
    async (page) => {
      await page.waitForFunction(() => document.getElementById("dialog").open);
      const listed = () =>
        page.$$eval("#recentList button", (buttons) =>
          buttons.map((button) => [button.textContent, button.classList.contains("missing"), button.title]),
        );
      assert.deepEqual(await listed(), [
        ["heroes", false, "/home/a/models/heroes"],
        ["pack.zip", true, "/home/a/old/pack.zip no longer exists"],
      ]);
      await page.click('#recentList button:has-text("pack.zip")');
      await page.waitForFunction(() => window.__fake.answered === 1);
      assert.deepEqual((await calls(page, "invoke")).at(-1), {
        op: "invoke",
        command: "forget_recent",
        args: { path: "/home/a/old/pack.zip" },
      });
      assert.equal(await page.textContent("#news .text"), "pack.zip no longer exists and was removed from Recent");
      // The file service tells the new list.
      await page.evaluate((list) => window.__fake.emit("recent", list), recent.slice(0, 1));
      assert.deepEqual(
        (await listed()).map(([name]) => name),
        ["heroes"],
      );
      await page.click('#recentList button:has-text("heroes")');
      await page.waitForFunction(() => window.__fake.answered === 2);
      assert.deepEqual((await calls(page, "invoke")).at(-1), {
        op: "invoke",
        command: "handle_dropped_path",
        args: { path: "/home/a/models/heroes" },
      });
    },
    { invoke: (command) => (command === "forget_recent" ? null : {}), start: { recent } },
  );
});

test("the open buttons ask the native dialog and open the chosen path", async (t) => {
  const map = { "/r/d/": [["hero", ".skel", ".atlas"]] };
  const cases = [
    { button: "openDirectoryButton", options: { directory: true } },
    {
      button: "openArchiveButton",
      options: {
        directory: false,
        filters: [
          {
            name: "Archive",
            extensions: [
              "zip",
              "zipx",
              "7z",
              "rar",
              "tar",
              "tgz",
              "gz",
              "txz",
              "xz",
              "tzst",
              "zst",
              "tbz2",
              "bz2",
              "001",
              "z01",
            ],
          },
        ],
      },
    },
  ];
  for (const { button, options } of cases) {
    await t.test(button, () =>
      withViewer(
        async (page) => {
          await page.click(`#${button}`);
          assert.deepEqual(
            (await calls(page, "openDialog")).map((call) => call.options),
            [options],
          );
          assert.deepEqual(await calls(page, "invoke"), [], "a cancelled dialog opens nothing");
          assert.ok(await dialogOpen(page));
          await page.evaluate(() => window.__fake.dialogResults.push("/r/chosen"));
          await page.click(`#${button}`);
          await page.waitForFunction(() => !document.getElementById("dialog").open);
          assert.deepEqual(
            (await calls(page, "invoke")).map((call) => call.args),
            [{ path: "/r/chosen" }],
          );
        },
        { invoke: () => map },
      ),
    );
  }
});

// The page background as the screen shows it, at four corners of the checkerboard's squares;
// with `until`, the first screenshot whose colours pass it (or the last, after a while).
async function backgroundAt(page, name, until = () => true) {
  await page.mouse.move(600, 400);
  let colors;
  for (let shot = 0; shot < 100; shot++) {
    const png = await page.screenshot();
    colors = (
      await readPng(page, png, [
        [2, 2],
        [18, 2],
        [2, 18],
        [18, 18],
        [1199, 799],
      ])
    ).colors;
    if (until(colors)) break;
  }
  if (SCREENSHOT_DIR) await page.screenshot({ path: path.join(SCREENSHOT_DIR, `dialog-${name}.png`) });
  return colors;
}
const GREY = [204, 204, 204, 255];
const WHITE = [255, 255, 255, 255];
const RED = [255, 0, 0, 255];
const CHECKERBOARD = [GREY, WHITE, WHITE, GREY];

// What the page background shows: its colour, and the picture's URL.
const background = (page) =>
  page.evaluate(() => {
    const { backgroundColor, backgroundImage } = getComputedStyle(document.body);
    const url = /^url\("(.*)"\)$/.exec(backgroundImage)?.[1] ?? "";
    return { color: document.body.classList.contains("bg-color") ? backgroundColor : "", imageUrl: url };
  });

test("the background: checkerboard, colour while picking, picture alone, and back", async (t) => {
  await withViewer(async (page) => {
    const state = () => background(page);
    const pickColour = (colour) =>
      page.evaluate((colour) => {
        const picker = document.getElementById("bgColorPicker");
        picker.value = colour;
        picker.dispatchEvent(new Event("input", { bubbles: true }));
      }, colour);
    const openPicture = async (file) => {
      await page.evaluate((file) => window.__fake.dialogResults.push(file), file);
      await page.click("#openImageButton");
      await page.waitForFunction(() => document.body.classList.contains("bg-image"));
    };

    await t.test("the checkerboard at start, its top-left square grey", async () => {
      assert.deepEqual(await state(), { color: "", imageUrl: "" });
      const colors = await backgroundAt(page, "checkerboard");
      colors.slice(0, 4).forEach((color, i) => assert.ok(near(color, CHECKERBOARD[i]), `${color} at corner ${i}`));
    });

    await t.test("a colour shows at once while picking, without the checkerboard", async () => {
      await pickColour("#ff0000");
      assert.deepEqual(await state(), { color: "rgb(255, 0, 0)", imageUrl: "" });
      (await backgroundAt(page, "colour")).forEach((color) => assert.ok(near(color, RED), String(color)));
    });

    await t.test("a cancelled picture dialog changes nothing", async () => {
      await page.click("#openImageButton");
      assert.deepEqual((await calls(page, "openDialog")).at(-1).options, {
        directory: false,
        filters: [{ name: "Images", extensions: ["jpg", "jpeg", "png", "gif", "webp"] }],
      });
      assert.deepEqual(await state(), { color: "rgb(255, 0, 0)", imageUrl: "" });
    });

    await t.test("a picture after a colour shows the picture alone, covering and centred", async () => {
      await openPicture(PICTURE);
      const { imageUrl, color } = await state();
      assert.equal(color, "");
      assert.ok(imageUrl.endsWith("/texture_00.png"), imageUrl);
      const style = await page.evaluate(() => {
        const { backgroundImage, backgroundSize, backgroundPosition, backgroundRepeat } = getComputedStyle(
          document.body,
        );
        return { backgroundImage, backgroundSize, backgroundPosition, backgroundRepeat };
      });
      assert.deepEqual(style, {
        backgroundImage: `url("${imageUrl}")`,
        backgroundSize: "cover",
        backgroundPosition: "50% 50%",
        backgroundRepeat: "no-repeat",
      });
      // The screen shows the picture once it has been decoded.
      const colors = await backgroundAt(page, "picture", (colors) => !near(colors[0], RED) && !near(colors[0], GREY));
      assert.ok(!near(colors[0], RED) && !near(colors[0], GREY), String(colors[0]));
    });

    await t.test("removing the picture after a colour brings back the checkerboard", async () => {
      await pickColour("#00ff00");
      await page.click("#removeImageButton");
      assert.deepEqual(await state(), { color: "", imageUrl: "" });
      const colors = await backgroundAt(page, "removed");
      colors.slice(0, 4).forEach((color, i) => assert.ok(near(color, CHECKERBOARD[i]), `${color} at corner ${i}`));
    });
  });
});

test('"e", Escape and a click outside open and close the dialog', async (t) => {
  await withViewer(async (page) => {
    await t.test('open at start; Escape closes it and "e" opens it again', async () => {
      assert.ok(await dialogOpen(page));
      await page.keyboard.press("Escape");
      assert.equal(await dialogOpen(page), false);
      await page.keyboard.press("e");
      assert.ok(await dialogOpen(page));
      await page.keyboard.press("e");
      assert.equal(await dialogOpen(page), false);
    });

    await t.test('before a model, "e" opens it with empty original-size fields', async () => {
      await page.keyboard.press("e");
      assert.ok(await dialogOpen(page));
      assert.deepEqual(
        await page.evaluate(() => ["originalWidth", "originalHeight"].map((id) => document.getElementById(id).value)),
        ["", ""],
      );
    });

    await t.test('"e" in the width field is typed; Escape there closes, and "e" at once opens again', async () => {
      await page.fill("#windowWidth", "");
      await page.type("#windowWidth", "1e3");
      assert.ok(await dialogOpen(page));
      assert.equal(await page.inputValue("#windowWidth"), "1e3");
      await page.keyboard.press("Escape");
      assert.equal(await dialogOpen(page), false);
      await page.keyboard.press("e");
      assert.ok(await dialogOpen(page));
    });

    await t.test("a click on the dialog keeps it, a click outside closes it", async () => {
      const box = await page.locator("#dialog").boundingBox();
      await page.mouse.click(box.x + 5, box.y + 5);
      assert.ok(await dialogOpen(page));
      if (SCREENSHOT_DIR) await page.screenshot({ path: path.join(SCREENSHOT_DIR, "dialog-open.png") });
      await page.mouse.click(box.x - 20, box.y + 5);
      assert.equal(await dialogOpen(page), false);
    });

    await t.test("Set to Original Size before a model does nothing", async () => {
      await page.keyboard.press("e");
      await page.evaluate(() => (window.__fake.calls.length = 0));
      await page.click("#setOriginalSizeButton");
      assert.deepEqual(await calls(page, "setInnerSize"), []);
    });
  });
});

test("Reset State fits the model again after zoom, pan and turn", async () => {
  const folder = await mkdtemp(path.join(tmpdir(), "torvane-dialog-"));
  try {
    const map = { [`${folder}/`]: [[await placeHaru(folder), ".moc3"]] };
    await withViewer(
      async (page) => {
        await watchLive2D(page);
        await page.evaluate(() => window.__fake.drop(["/models"]));
        await page.waitForFunction(() => document.getElementById("sceneSelector").options.length > 0);
        await sceneReady(page);
        const fitted = await shownModel(page);
        await page.mouse.move(600, 400);
        await page.mouse.wheel(0, -100);
        await page.mouse.down();
        await page.mouse.move(650, 380);
        await page.mouse.up();
        await page.mouse.move(1100, 300);
        await page.mouse.down();
        await page.mouse.move(1100, 400);
        await page.mouse.up();
        assert.notDeepEqual(await shownModel(page), fitted);
        await page.keyboard.press("e");
        await page.click("#resetStateButton");
        assert.deepEqual(await shownModel(page), fitted);
      },
      { invoke: () => map },
    );
  } finally {
    await rm(folder, { recursive: true, force: true });
  }
});
