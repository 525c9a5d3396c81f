// What the window tells the user: the message area (news and failures of opening, saving
// and exporting), the extraction's progress and its Cancel, and the start without a dialog
// over a path on its way.
import { test, before, after } from "../node-test.mjs";
import assert from "node:assert/strict";
import { sceneReady, startSession } from "./harness.mjs";

let session;
before(async () => {
  session = await startSession();
});
after(async () => {
  await session?.close();
});

// A scene that fails on its own: its files point nowhere.
const MAP = { "/r/x/": [["hero", ".skel", ".atlas"]] };

async function withViewer(options, body) {
  const viewer = await session.open(options);
  try {
    await body(viewer.page);
    assert.deepEqual(viewer.errors, []);
  } finally {
    await viewer.context.close();
  }
}

// The messages on show, each with its kind (the live region it sits in) and its text.
const messages = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll("#messages .message")].map((message) => ({
      role: message.parentElement.getAttribute("role"),
      text: message.querySelector(".text").textContent,
      action: message.querySelector(".action")?.textContent,
    })),
  );
const waitForMessage = (page, text) =>
  page.waitForFunction(
    (text) => [...document.querySelectorAll("#messages .text")].some((element) => element.textContent.includes(text)),
    text,
  );
const drop = (page, path) => page.evaluate((path) => window.__fake.drop([path]), path);
const calls = (page, op) => page.evaluate((op) => window.__fake.calls.filter((call) => call.op === op), op);
const emit = (page, event, payload) =>
  page.evaluate(([event, payload]) => window.__fake.emit(event, payload), [event, payload]);

test("a failed open says which file and why, replaces the failure before it, and keeps the log line", () => {
  const reasons = {
    "/home/a/notes.txt": "Unsupported file type",
    "/home/a/models.zip": "Failed to read ZIP: Truncated input file (needed 1024 bytes, only 0 available)",
  };
  return withViewer(
    {
      invoke: (command, args) => {
        if (command !== "handle_dropped_path") throw `unexpected ${command}`;
        if (args.path === "/home/a/empty") return {};
        throw reasons[args.path];
      },
    },
    async (page) => {
      await drop(page, "/home/a/notes.txt");
      await waitForMessage(page, "notes.txt");
      assert.deepEqual(await messages(page), [
        { role: "alert", text: "Could not open notes.txt: Unsupported file type", action: undefined },
      ]);
      await drop(page, "/home/a/models.zip");
      await waitForMessage(page, "models.zip");
      assert.deepEqual(await messages(page), [
        { role: "alert", text: `Could not open models.zip: ${reasons["/home/a/models.zip"]}`, action: undefined },
      ]);
      await drop(page, "/home/a/empty");
      await waitForMessage(page, "empty");
      assert.deepEqual(
        (await messages(page)).map((message) => message.text),
        ["No models found in empty"],
      );
      assert.deepEqual(
        (await page.evaluate(() => window.__fake.logs)).filter((line) => line.includes("dropped path")),
        [
          "Error handling dropped path: Unsupported file type",
          `Error handling dropped path: ${reasons["/home/a/models.zip"]}`,
        ],
      );
      // The start screen stays: nothing was opened.
      assert.equal(await page.evaluate(() => document.getElementById("startScreen").hidden), false);
    },
  );
});

test("what the scan passed over is named, the first five of each kind, until the next open", () =>
  withViewer({ invoke: () => ({}) }, async (page) => {
    const found = (paths, reason) => paths.map((path) => ({ path, reason }));
    await emit(page, "passed_over", {
      root: "/home/a/slots",
      skeletons: found(["a.json", "b.json", "c.json", "d/e.skel", "f.json", "g.json"], "no atlas in its folder"),
      mocs: found(["live/haru.moc3"], "no .model3.json in its folder or above"),
    });
    await waitForMessage(page, "haru.moc3");
    assert.deepEqual(await messages(page), [
      {
        role: "alert",
        text: "Spine skeletons left out, without a usable atlas (6): a.json, b.json, c.json, d/e.skel, f.json, …",
        action: undefined,
      },
      { role: "alert", text: "Live2D models without a description (1): live/haru.moc3", action: undefined },
    ]);
    await drop(page, "/home/a/other");
    await waitForMessage(page, "No models found");
    assert.deepEqual(
      (await messages(page)).map((message) => message.text),
      ["No models found in other"],
    );
  }));

test("messages stack up to four, each until its close button is pressed", () =>
  withViewer({}, async (page) => {
    for (const name of ["a", "b", "c", "d", "e"]) await emit(page, "saved", { path: `/home/a/Downloads/${name}.png` });
    await waitForMessage(page, "e.png");
    const shown = await messages(page);
    assert.deepEqual(
      shown.map((message) => message.text),
      ["b", "c", "d", "e"].map((name) => `Saved ${name}.png\nin /home/a/Downloads`),
    );
    assert.ok(shown.every((message) => message.role === "status"));
    await page.click('#messages .message:has-text("c.png") .close');
    assert.deepEqual(
      (await messages(page)).map((message) => message.text.split("\n")[0]),
      ["Saved b.png", "Saved d.png", "Saved e.png"],
    );
  }));

test("a saved file's notice shows it in the file manager; a failed save says so", () =>
  withViewer({}, async (page) => {
    await emit(page, "saved", { path: "/home/a/Downloads/hero (1).png" });
    await waitForMessage(page, "hero (1).png");
    assert.deepEqual(await messages(page), [
      { role: "status", text: "Saved hero (1).png\nin /home/a/Downloads", action: "Show in Folder" },
    ]);
    await page.click("#messages .action");
    assert.deepEqual(await calls(page, "showInFolder"), [
      { op: "showInFolder", path: "/home/a/Downloads/hero (1).png" },
    ]);

    await emit(page, "save_failed", { file: "hero_run.webm", reason: "No space left on device" });
    await waitForMessage(page, "hero_run.webm");
    assert.deepEqual(
      (await messages(page)).filter((message) => message.role === "alert"),
      [{ role: "alert", text: "Could not save hero_run.webm: No space left on device", action: undefined }],
    );
  }));

test('"d" and "c" with no scene on show say that there is nothing to export', () =>
  withViewer({ invoke: () => MAP }, async (page) => {
    await drop(page, "/r/x");
    assert.ok((await sceneReady(page)).error, "the scene fails");
    for (const key of ["d", "c"]) {
      await page.evaluate(() => document.getElementById("news").replaceChildren());
      await page.keyboard.press(key);
      await waitForMessage(page, "Nothing to export");
      assert.deepEqual(
        (await messages(page)).filter((message) => message.role === "status").map((message) => message.text),
        ["Nothing to export: no scene is on show"],
        key,
      );
    }
  }));

// Escape does what the Cancel button does, once: the call under way ends as cancelled.
test("an extraction shows its progress, and Cancel or Escape stops it with a message", async (t) => {
  const cancels = {
    "the Cancel button": (page) => page.click("#extractionCancel"),
    Escape: async (page) => {
      await page.keyboard.press("Escape");
      await page.keyboard.press("Escape");
    },
  };
  for (const [name, cancel] of Object.entries(cancels)) {
    await t.test(name, () => {
      let cancelled;
      const answered = new Promise((resolve) => (cancelled = resolve));
      return withViewer(
        {
          invoke: async (command) => {
            if (command === "cancel_extraction") {
              cancelled();
              return null;
            }
            await answered;
            // The kind decides, whatever the message says.
            throw { kind: "cancelled", message: "Extraction stopped" };
          },
        },
        async (page) => {
          await drop(page, "/home/a/models.zip");
          await page.waitForFunction(() => window.__fake.calls.length === 1);
          await emit(page, "progress", true);
          const progress = { path: "/home/a/models.zip", bytesTotal: 4000, entriesTotal: 2000 };
          await emit(page, "extraction", { ...progress, bytesWritten: 1000, entriesWritten: 120 });
          const panel = () =>
            page.evaluate(() => ({
              shown: !document.getElementById("extraction").hidden,
              spinner: !document.getElementById("spinner").hidden,
              share: document.getElementById("extractionBar").value,
              text: document.getElementById("extractionText").textContent,
            }));
          assert.deepEqual(await panel(), {
            shown: true,
            spinner: false,
            share: 0.25,
            text: "Extracting models.zip: 25 %, 120 of 2,000 entries",
          });
          await emit(page, "extraction", { ...progress, bytesWritten: 3000, entriesWritten: 1500 });
          assert.equal((await panel()).share, 0.75);

          await cancel(page);
          await waitForMessage(page, "cancelled");
          await emit(page, "progress", false);
          assert.deepEqual(
            (await calls(page, "invoke")).map((call) => call.command),
            ["handle_dropped_path", "cancel_extraction"],
          );
          assert.equal((await panel()).shown, false);
          assert.deepEqual(await messages(page), [
            { role: "status", text: "Opening models.zip was cancelled", action: undefined },
          ]);
        },
      );
    });
  }
});

test("a path on its way opens without the settings dialog; without one the dialog opens", async (t) => {
  await t.test("with a path", () =>
    withViewer({ invoke: () => MAP, start: { path: "/r/x" } }, async (page) => {
      await page.waitForFunction(() => document.getElementById("sceneSelector").options.length > 0);
      await sceneReady(page);
      assert.equal(await page.evaluate(() => document.getElementById("dialog").open), false);
      assert.equal(await page.evaluate(() => document.getElementById("startScreen").hidden), true);
    }),
  );
  await t.test("without", () =>
    withViewer({}, async (page) => {
      await page.waitForFunction(() => document.getElementById("dialog").open);
      assert.equal(await page.evaluate(() => document.getElementById("startScreen").hidden), false);
    }),
  );
});

test("messages are translated, those on show too when the language changes", () =>
  withViewer(
    {
      invoke: () => {
        throw { kind: "not-found", message: "Not a Spine skeleton, and no Live2D moc in its folder is named after it" };
      },
      storage: { torvane_language: "zh" },
    },
    async (page) => {
      await page.waitForFunction(() => document.getElementById("openDirectoryButton").textContent === "打开目录");
      await drop(page, "/home/a/readme.json");
      await waitForMessage(page, "readme.json");
      assert.deepEqual(
        (await messages(page)).map((message) => message.text),
        ["无法打开 readme.json：不是 Spine 骨架，其文件夹中也没有以它命名的 Live2D moc"],
      );
      await emit(page, "saved", { path: "/home/a/Downloads/hero.png" });
      await waitForMessage(page, "hero.png");
      assert.deepEqual((await messages(page)).at(-1), {
        role: "status",
        text: "已保存 hero.png\n位于 /home/a/Downloads",
        action: "在文件夹中显示",
      });
      await page.selectOption("#languageSelector", "en");
      await waitForMessage(page, "Saved hero.png");
      assert.deepEqual(
        (await messages(page)).map((message) => [message.text, message.action]),
        [
          [
            "Could not open readme.json: Not a Spine skeleton, and no Live2D moc in its folder is named after it",
            undefined,
          ],
          ["Saved hero.png\nin /home/a/Downloads", "Show in Folder"],
        ],
      );
    },
  ));
