// Opening a path: the drop rules, the spinner, the selectors and the dispatch to the scene kinds.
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

// Delivered out of natural order; the directories point nowhere, the scenes fail on their own.
const MAP = {
  "/r/x/b10/": [["s1", ".skel", ".atlas"]],
  "/r/x/b2/": [["s2", ".moc3"]],
  "/r/x/b1/": [
    ["z9", ".skel", ".atlas"],
    ["a1", ".json", ".atlas"],
  ],
};

async function withViewer(invoke, body) {
  const viewer = await session.open({ invoke });
  try {
    await body(viewer.page);
    assert.deepEqual(viewer.errors, []);
  } finally {
    await viewer.context.close();
  }
}

// The kind whose surface is on show: "live2d", "spine", or none before any scene.
const shownKind = (page) =>
  page.evaluate(() => ["live2d", "spine"].find((kind) => !document.getElementById(`${kind}Canvas`).hidden) ?? null);

const selector = (page, id) =>
  page.evaluate((id) => {
    const element = document.getElementById(id);
    return {
      values: [...element.options].map((o) => o.value),
      labels: [...element.options].map((o) => o.textContent),
      selected: element.selectedIndex,
    };
  }, id);

const commandCalls = (page) => page.evaluate(() => window.__fake.calls.filter((call) => call.op === "invoke"));
const drop = (page, paths) => page.evaluate((paths) => window.__fake.drop(paths), paths);
const waitForScenes = (page) => page.waitForFunction(() => document.getElementById("sceneSelector").options.length > 0);
const dialogOpen = (page) => page.evaluate(() => document.getElementById("dialog").open);
const spinnerShown = (page) => page.evaluate(() => !document.getElementById("spinner").hidden);

test("a one-path drop shows the first directory in natural order and its first scene, and closes the dialog", () =>
  withViewer(
    () => MAP,
    async (page) => {
      assert.equal(await dialogOpen(page), true);
      await drop(page, ["/r/x.zip"]);
      await waitForScenes(page);
      assert.deepEqual(await commandCalls(page), [
        { op: "invoke", command: "handle_dropped_path", args: { path: "/r/x.zip" } },
      ]);
      assert.deepEqual(await selector(page, "dirSelector"), {
        values: ["/r/x/b1/", "/r/x/b2/", "/r/x/b10/"],
        labels: ["b1", "b2", "b10"],
        selected: 0,
      });
      assert.deepEqual(await selector(page, "sceneSelector"), {
        values: ["z9", "a1"],
        labels: ["z9", "a1"],
        selected: 0,
      });
      assert.equal(await shownKind(page), "spine");
      assert.equal(await dialogOpen(page), false);
    },
  ));

test("drops of other than one path, and drops while busy, make no call", () =>
  withViewer(
    () => MAP,
    async (page) => {
      await drop(page, ["/a", "/b"]);
      await drop(page, []);
      await page.evaluate(() => window.__fake.emit("progress", true));
      await drop(page, ["/a"]);
      assert.deepEqual(await commandCalls(page), []);
      assert.equal(await dialogOpen(page), true);
    },
  ));

// Busy: a drop then makes no call.
async function busy(page) {
  const calls = (await commandCalls(page)).length;
  await drop(page, ["/r/while-busy"]);
  return (await commandCalls(page)).length === calls;
}

test("the spinner follows progress; a failed call hides it, logs, and keeps what is shown", async () => {
  let fail = false;
  let emitBusy;
  await withViewer(
    async () => {
      if (!fail) return MAP;
      await emitBusy();
      throw { kind: "unsupported", message: "Unsupported file type" };
    },
    async (page) => {
      emitBusy = () => page.evaluate(() => window.__fake.emit("progress", true));
      await page.evaluate(() => window.__fake.emit("progress", true));
      assert.deepEqual([await spinnerShown(page), await busy(page)], [true, true]);
      await page.evaluate(() => window.__fake.emit("progress", false));
      assert.equal(await spinnerShown(page), false);

      await drop(page, ["/r/x"]);
      await waitForScenes(page);
      const before = await selector(page, "dirSelector");
      fail = true;
      await drop(page, ["/r/bad.rar"]);
      // The scenes of the fake map name no real files, so the loader logs its own failures too.
      const openFailures = () => window.__fake.logs.filter((line) => line.startsWith("Error handling dropped path:"));
      await page.waitForFunction(() =>
        window.__fake.logs.some((line) => line.startsWith("Error handling dropped path:")),
      );
      assert.deepEqual(await page.evaluate(openFailures), ["Error handling dropped path: Unsupported file type"]);
      assert.deepEqual([await spinnerShown(page), await busy(page)], [false, false]);
      assert.deepEqual(await selector(page, "dirSelector"), before);
      // The earlier scenes are still open and take keys.
      await page.keyboard.press("s");
      assert.equal((await selector(page, "sceneSelector")).selected, 1);
    },
  );
});

test("an empty map changes nothing", async () => {
  let map = MAP;
  await withViewer(
    () => map,
    async (page) => {
      await drop(page, ["/r/x"]);
      await waitForScenes(page);
      await page.evaluate(() => document.getElementById("dialog").showModal());
      map = {};
      await drop(page, ["/r/empty"]);
      await page.waitForFunction(() => window.__fake.answered === 2);
      assert.equal((await selector(page, "dirSelector")).values.length, 3);
      assert.equal(await dialogOpen(page), true);
      // The scenes opened before still take keys.
      await page.keyboard.press("Escape");
      await page.keyboard.press("w");
      assert.equal((await selector(page, "dirSelector")).selected, 1);
    },
  );
});

test("the later of two racing requests wins; the earlier answer is dropped", async () => {
  let releaseFirst;
  const first = new Promise((resolve) => (releaseFirst = resolve));
  await withViewer(
    async (command, { path }) => {
      if (path === "/first") {
        await first;
        return { "/first/": [["f", ".moc3"]] };
      }
      return { "/second/": [["s", ".skel", ".atlas"]] };
    },
    async (page) => {
      await drop(page, ["/first"]);
      await drop(page, ["/second"]);
      await waitForScenes(page);
      releaseFirst();
      await page.waitForFunction(() => window.__fake.answered === 2);
      assert.deepEqual((await selector(page, "dirSelector")).values, ["/second/"]);
      assert.deepEqual((await selector(page, "sceneSelector")).values, ["s"]);
      assert.equal(await shownKind(page), "spine");
      assert.equal(await busy(page), false);
    },
  );
});

test("the model extension picks the scene kind, in any case", () =>
  withViewer(
    () => ({
      "/m/": [
        ["a", ".moc3"],
        ["b", ".moc"],
        ["c", ".skel", ".atlas"],
        ["d", ".json", ".atlas"],
        ["e", ".MOC3"],
        ["f", ".SKEL", ".atlas"],
      ],
    }),
    async (page) => {
      await drop(page, ["/m"]);
      await waitForScenes(page);
      const kinds = [];
      for (let index = 0; index < 6; index++) {
        await page.selectOption("#sceneSelector", { index });
        kinds.push(await shownKind(page));
      }
      assert.deepEqual(kinds, ["live2d", "live2d", "spine", "spine", "live2d", "spine"]);
      // The scenes name no files: the last one's failure comes from the kind that tried it.
      assert.match((await sceneReady(page)).error, /^Spine scene not loaded: \/m\/f\.SKEL: /);
    },
  ));

test("labels are the last path component, and names with markup stay text", () =>
  withViewer(
    () => ({ "C:/m/a/": [["b/c/z", ".moc3"]], "C:/m/<img src=x onerror=alert(1)>/": [["<b>&amp;", ".moc3"]] }),
    async (page) => {
      await drop(page, ["C:/m"]);
      await waitForScenes(page);
      assert.deepEqual((await selector(page, "dirSelector")).labels, ["<img src=x onerror=alert(1)>", "a"]);
      await page.selectOption("#dirSelector", "C:/m/a/");
      assert.deepEqual((await selector(page, "sceneSelector")).labels, ["z"]);
      await page.selectOption("#dirSelector", "C:/m/<img src=x onerror=alert(1)>/");
      assert.deepEqual((await selector(page, "sceneSelector")).labels, ["<b>&amp;"]);
      assert.equal(await page.locator("#sidebar b, #sidebar img").count(), 0);
    },
  ));

test("a directory change selects the scene that shares the current one's number", () =>
  withViewer(
    () => ({
      "/r/a/": [
        ["stage", ".moc3"],
        ["char_105_a", ".moc3"],
      ],
      "/r/b/": [
        ["char_010_b", ".moc3"],
        ["char_105_b", ".skel", ".atlas"],
      ],
    }),
    async (page) => {
      await drop(page, ["/r"]);
      await waitForScenes(page);
      await page.selectOption("#sceneSelector", "char_105_a");
      await page.selectOption("#dirSelector", "/r/b/");
      assert.deepEqual(await selector(page, "sceneSelector"), {
        values: ["char_010_b", "char_105_b"],
        labels: ["char_010_b", "char_105_b"],
        selected: 1,
      });
      assert.equal(await shownKind(page), "spine");
      await page.selectOption("#dirSelector", "/r/a/");
      await page.selectOption("#sceneSelector", "stage");
      await page.selectOption("#dirSelector", "/r/b/");
      assert.equal((await selector(page, "sceneSelector")).selected, 0);
    },
  ));

// A file manager's "Open with" passes one model file: the file service answers its folder's
// scenes, and the file's own scene is the one chosen and shown.
test("one model file opened shows its own scene", async (t) => {
  const folder = {
    "/m/heroes/": [
      ["a1", ".json", ".atlas"],
      ["haru", ".moc3"],
      ["z9", ".skel", ".atlas", "_bg1.skel"],
    ],
  };
  const cases = [
    { path: "/m/heroes/haru.model3.json", scene: "haru", kind: "live2d" },
    { path: "/m/heroes/haru.moc3", scene: "haru", kind: "live2d" },
    { path: "/m/heroes/z9.atlas", scene: "z9", kind: "spine" },
    { path: "/m/heroes/z9_bg1.skel", scene: "z9", kind: "spine" },
    { path: "/m/heroes/a1.json", scene: "a1", kind: "spine" },
  ];
  for (const { path, scene, kind } of cases) {
    await t.test(path, () =>
      withViewer(
        () => folder,
        async (page) => {
          await drop(page, [path]);
          await waitForScenes(page);
          const { values, selected } = await selector(page, "sceneSelector");
          assert.equal(values[selected], scene);
          assert.equal(await shownKind(page), kind);
        },
      ),
    );
  }
});

// The shell keeps the scene chosen, so that a page loaded anew after its process ended shows it
// again from the map the shell kept; told not to, or with nothing on show, it starts as at first.
test("each scene chosen is told to the shell, and a page loaded anew shows it again", async (t) => {
  const shown = (page) =>
    page.evaluate(() => ({
      dir: document.getElementById("dirSelector").value,
      scene: document.getElementById("sceneSelector").value,
      dialog: document.getElementById("dialog").open,
      // The scenes themselves fail to load: their files point nowhere.
      failures: [...document.querySelectorAll("#failures .text")]
        .map((text) => text.textContent)
        .filter((text) => text.startsWith("The view")),
      told: window.__fake.calls.filter((call) => call.op === "showing"),
    }));
  const told = (dir, scene) => ({ op: "showing", path: "/r/x.zip", dir, scene });

  await t.test("each scene chosen, with its path and directory", () =>
    withViewer(
      () => MAP,
      async (page) => {
        await drop(page, ["/r/x.zip"]);
        await waitForScenes(page);
        await page.selectOption("#sceneSelector", "a1");
        await page.selectOption("#dirSelector", "/r/x/b2/");
        assert.deepEqual((await shown(page)).told, [
          told("/r/x/b1/", "z9"),
          told("/r/x/b1/", "a1"),
          told("/r/x/b2/", "s2"),
        ]);
      },
    ),
  );

  const restart = (scene, map) => ({ shown: scene && { path: "/r/x.zip", dir: "/r/x/b1/", scene }, map });
  const cases = [
    {
      name: "shown again",
      restart: restart("a1", MAP),
      expected: {
        dir: "/r/x/b1/",
        scene: "a1",
        dialog: false,
        failures: ["The view stopped while showing a1 and was restarted"],
        told: [told("/r/x/b1/", "a1")],
      },
    },
    {
      name: "a scene no longer in the map: the first one",
      restart: restart("gone", MAP),
      expected: {
        dir: "/r/x/b1/",
        scene: "z9",
        dialog: false,
        failures: ["The view stopped while showing gone and was restarted"],
        told: [told("/r/x/b1/", "z9")],
      },
    },
    {
      name: "not to be shown again",
      restart: restart("a1", null),
      expected: {
        dir: "",
        scene: "",
        dialog: true,
        failures: ["The view stopped again and again while showing a1; it was restarted without it"],
        told: [],
      },
    },
    {
      name: "nothing on show",
      restart: restart(null, null),
      expected: { dir: "", scene: "", dialog: true, failures: ["The view stopped and was restarted"], told: [] },
    },
  ];
  for (const { name, restart, expected } of cases) {
    await t.test(name, async () => {
      const viewer = await session.open({ start: { restart } });
      try {
        const { page } = viewer;
        await page.waitForFunction(() => document.querySelector("#failures .text"));
        if (expected.scene) await waitForScenes(page);
        assert.deepEqual(await shown(page), expected);
        assert.deepEqual(viewer.errors, []);
      } finally {
        await viewer.context.close();
      }
    });
  }
});
