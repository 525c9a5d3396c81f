// The Scene contract of viewer/scenes/scene.js as code: what it finds missing in a scene, that
// every kind of scenes/kinds.js keeps it (its required calls, and the optional ones its
// description offers), and that the page takes a kind it has never heard of from its
// description alone, answering the optional calls the kind leaves out.
import { test, before, after } from "../node-test.mjs";
import assert from "node:assert/strict";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { contractGaps } from "../../viewer/scenes/scene.js";
import { BARE_DESCRIPTION, BareScene } from "./bare-kind.mjs";
import { startSession } from "./harness.mjs";
import { placeHaru, placeShizuku, placeSpineScene, spineFixturesMissing } from "./scene-tree.mjs";

let root, session;
// Models of each kind, by the kind's name, that offer between them all its description can
// (shizuku has expressions, a skeleton has overlays and drawing options): a new kind adds its own.
const samples = [];
before(async () => {
  root = await mkdtemp(path.join(tmpdir(), "torvane-contract-"));
  const folder = (name) => ({ dir: `${root}/${name}/`, at: path.join(root, name) });
  const haru = folder("haru");
  samples.push({ kind: "Live2D", ...haru, entry: [await placeHaru(haru.at), ".moc3"] });
  const shizuku = folder("shizuku");
  samples.push({ kind: "Live2D", ...shizuku, entry: [await placeShizuku(shizuku.at), ".moc"] });
  const coin = folder("coin");
  samples.push({
    kind: "Spine",
    ...coin,
    entry: spineFixturesMissing
      ? undefined
      : [await placeSpineScene("4.2", "coin", ".skel", coin.at), ".skel", ".atlas"],
  });
  session = await startSession();
});
after(async () => {
  await session?.close();
  if (root) await rm(root, { recursive: true, force: true });
});

// A bare scene with the calls of `change` over its own (one set to undefined is left out),
// and without the properties `omit` names.
function bareScene(change = {}, omit = []) {
  const scene = Object.assign(new BareScene({}), change);
  for (const name of omit) delete scene[name];
  return scene;
}

test("the contract names what a scene leaves out", () => {
  const cases = [
    { name: "the required calls alone, nothing optional offered", gaps: [] },
    {
      name: "a required call and a property left out",
      scene: bareScene({ seek: undefined }, ["loop"]),
      gaps: ["seek", "loop"],
    },
    {
      name: "overlays offered without playOverlay()",
      description: { ...BARE_DESCRIPTION, overlays: [{ value: "", label: "(none)" }] },
      gaps: ["playOverlay"],
    },
    {
      name: "expressions and options offered with their calls",
      scene: bareScene({ setExpression() {}, setOption() {} }),
      description: { ...BARE_DESCRIPTION, expressions: [{ value: "", label: "Default" }], options: ["debug"] },
      gaps: [],
    },
    {
      name: "options offered without setOption(), and a description without its pictures",
      description: { ...BARE_DESCRIPTION, options: ["debug"], details: { format: "Bare 1" } },
      gaps: ["description.details.pictures", "setOption"],
    },
    {
      name: "the look at the pointer, hit areas and sound offered without their calls",
      scene: bareScene({ setOption() {} }),
      description: { ...BARE_DESCRIPTION, options: ["followPointer"], hitAreas: ["Body"], sound: true },
      gaps: ["lookAt", "follow", "tapAnimation", "setRate", "sound"],
    },
  ];
  for (const { name, scene = bareScene(), description = BARE_DESCRIPTION, gaps } of cases)
    assert.deepEqual(contractGaps(scene, description), gaps, name);
});

test("every kind answers the contract's calls, and those its description offers", { timeout: 60000 }, async (t) => {
  const { page, context, errors } = await session.open();
  try {
    const kinds = await page.evaluate(async () => {
      const { createKinds } = await import("/scenes/kinds.js");
      const { contractGaps } = await import("/scenes/scene.js");
      window.__kinds = createKinds(() => document.createElement("canvas"));
      return window.__kinds.map((kind) => {
        const scene = kind.createScene();
        scene.dispose();
        return { name: kind.name, gaps: contractGaps(scene) };
      });
    });
    assert.ok(kinds.length >= 2, JSON.stringify(kinds));
    for (const { name, gaps } of kinds) assert.deepEqual(gaps, [], `${name} leaves out calls`);

    const names = kinds.map(({ name }) => name);
    assert.deepEqual([...new Set(samples.map(({ kind }) => kind))].sort(), [...names].sort(), "a sample of each kind");
    for (const { kind: name, dir, entry } of samples) {
      await t.test(`${name}: ${path.basename(dir)}`, { skip: entry ? false : spineFixturesMissing }, async () => {
        const loaded = await page.evaluate(
          async ({ name, dir, entry }) => {
            const { contractGaps } = await import("/scenes/scene.js");
            const kind = window.__kinds.find((each) => each.name === name);
            const scene = kind.createScene();
            try {
              const description = await scene.load(dir, entry, {
                signal: new AbortController().signal,
                carried: { animation: "", overlay: "", skins: [], hiddenAttachments: [] },
                fit: "cover",
                requestFrame() {},
              });
              return { accepted: kind.accepts(entry), gaps: contractGaps(scene, description) };
            } finally {
              scene.dispose();
            }
          },
          { name, dir, entry },
        );
        assert.deepEqual(loaded, { accepted: true, gaps: [] });
      });
    }
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test("a kind the page knows nothing of shows by its description alone", { timeout: 60000 }, async () => {
  const { page, context, errors } = await session.open();
  try {
    await page.evaluate(() => document.getElementById("dialog").close());
    // Through the switcher, which answers the optional calls the bare scene leaves out.
    const answers = await page.evaluate(async () => {
      const { createSwitcher } = await import("/scenes/scene.js");
      const { createClock } = await import("/scenes/clock.js");
      const { setOption } = await import("/state.js");
      const { createBareKind } = await import("/@tests/bare-kind.mjs");
      const kind = createBareKind(document.createElement("canvas"));
      const switcher = createSwitcher({ kinds: [kind], clock: createClock() });
      await switcher.show("/bare/", ["bare", ".bare"]);
      setOption("debug", true);
      const { scene } = switcher;
      return [scene.playOverlay("a"), scene.setExpression("0"), scene.refine()];
    });
    assert.deepEqual(answers, [undefined, undefined, undefined]);

    // Its details in the language on show, and nothing of what it does not offer.
    await page.waitForFunction(() => !/modelSize|textureCount/.test(document.getElementById("sceneDetails").innerText));
    const sidebar = await page.evaluate(() => ({
      details: [...document.querySelectorAll("#sceneDetails div")].map((line) => line.textContent),
      hidden: ["layerRow", "expressionSelector", "pmaDiv", "debugDiv"].filter(
        (id) => document.getElementById(id).hidden,
      ),
      panels: [...document.getElementById("settingSelector").options].map((option) => option.value),
    }));
    assert.deepEqual(sidebar, {
      details: ["Bare 1", "Model size 10 × 20 px", "Textures: 3"],
      hidden: ["layerRow", "expressionSelector", "pmaDiv", "debugDiv"],
      panels: ["parts"],
    });
    await page.keyboard.press("?");
    const keys = await page.$$eval("#helpSections tr", (rows) => rows.map((row) => row.cells[0].textContent));
    assert.ok(keys.includes("F") && !keys.includes("B"), keys.join(" | "));
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
