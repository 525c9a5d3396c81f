// Spine scenes: every version and form loads and draws, the projection, layer order, the
// choices a scene takes from the one before, dispose, overlapping loads and failures. Most
// cases drive a Spine kind of their own through the Scene contract (spine-page.mjs); the
// viewer's switcher is seen from the page: which request wins, what is logged.
import { test, before, after } from "../node-test.mjs";
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { sceneReady } from "./harness.mjs";
import { readSurface } from "./pixels.mjs";
import { VERSIONS, formsOf, inPage, showScene, skip, spineFixtures, startSpineSession } from "./spine-harness.mjs";

const FIXTURES = {
  3.6: ["coin", "goblins"],
  3.7: ["coin", "goblins"],
  3.8: ["coin", "goblins", "spineboy"],
  "4.0": ["coin", "goblins", "spineboy"],
  4.1: ["coin", "goblins", "spineboy"],
  4.2: ["cloud-pot", "coin", "goblins", "mix-and-match", "spineboy"],
  4.3: ["skeleton2", "slider", "spineboy", "xtra-01"],
};
const FIRST_ANIMATION = {
  coin: "animation",
  goblins: "walk",
  spineboy: "aim",
  "cloud-pot": "playing-in-the-rain",
  "mix-and-match": "aware",
  skeleton2: "CAM",
  slider: "scale",
  "xtra-01": "XTRA01",
};
const firstAnimation = (version, name) => (version === "3.6" && name === "coin" ? "rotate" : FIRST_ANIMATION[name]);

let spine;
before(async () => {
  spine = await startSpineSession();
});
after(async () => {
  await spine?.close();
});

const prepareScene = (...args) => spine.prepareScene(...args);
const prepareLayeredScene = (...args) => spine.prepareLayeredScene(...args);
const openSpinePage = () => spine.openSpinePage();

const logs = (page) => page.evaluate(() => window.__fake.logs);

test("every version loads from .skel and from .json, plays its first animation and draws", { skip }, async () => {
  const { page, context, errors } = await openSpinePage();
  for (const [version, names] of Object.entries(FIXTURES)) {
    for (const name of names) {
      for (const form of formsOf(version, name)) {
        const label = `${version}/${name}${form}`;
        const description = await showScene(page, prepareScene(version, name, form));
        assert.equal(description.error, undefined, label);
        assert.equal(description.version, version, label);
        assert.equal(description.animation, firstAnimation(version, name), label);
        const drawn = await inPage(page, (h) => {
          const { surface } = window.kind;
          h.step(window.scene, 0);
          const { state, projection } = h.shown();
          const before = state.tracks[0].trackTime;
          for (let i = 0; i < 3; i++) h.step(window.scene);
          return {
            playing: state.tracks[0].animation.name,
            advanced: h.shown().state.tracks[0].trackTime > before,
            finite: projection.every(Number.isFinite),
            box: h.drawnBox(surface),
          };
        });
        assert.equal(drawn.playing, firstAnimation(version, name), label);
        assert.ok(drawn.advanced, `${label}: the animation advances`);
        assert.ok(drawn.finite, `${label}: finite projection`);
        assert.ok(drawn.box.count > 100, `${label}: pixels drawn (${drawn.box.count})`);
      }
    }
  }
  assert.deepEqual(await logs(page), []);
  assert.deepEqual(errors, []);
  await context.close();
});

// As the scan pairs them by content: two skeletons sharing one atlas that holds both sets of
// regions, one of them in a folder below it; and names whose case or extension says nothing
// of the form (HERO.SKEL, a JSON skeleton saved as .skel), which the content tells.
test("skeletons load with the atlas their entry names, whatever their names, and draw", { skip }, async () => {
  const fixture = (version, name, file) => path.join(spineFixtures, version, name, file);
  const folder = (name) => {
    const made = path.join(spine.scratch, "named-otherwise", name);
    mkdirSync(made, { recursive: true });
    return made;
  };
  const shared = folder("shared");
  mkdirSync(path.join(shared, "bonus"));
  copyFileSync(fixture("4.2", "coin", "coin-pro.json"), path.join(shared, "wild.json"));
  copyFileSync(fixture("4.2", "goblins", "goblins-pro.skel"), path.join(shared, "bonus/scatter.skel"));
  const atlases = ["coin", "goblins"].map((name) => readFileSync(fixture("4.2", name, `${name}.atlas`), "utf8"));
  writeFileSync(path.join(shared, "symbols.atlas"), atlases.join("\n"));
  for (const name of ["coin", "goblins"])
    copyFileSync(fixture("4.2", name, `${name}.png`), path.join(shared, `${name}.png`));
  const named = [
    ["capitals", "3.8", "coin-pro.skel", "HERO", ".SKEL"],
    ["saved", "4.1", "coin-pro.json", "saved", ".skel"],
  ].map(([name, version, file, stem, extension]) => {
    const made = folder(name);
    copyFileSync(fixture(version, "coin", file), path.join(made, stem + extension));
    copyFileSync(fixture(version, "coin", "coin.atlas"), path.join(made, `${stem}.atlas`));
    copyFileSync(fixture(version, "coin", "coin.png"), path.join(made, "coin.png"));
    return `${made}/`;
  });
  const cases = [
    [`${shared}/`, ["wild", ".json", "./symbols.atlas"], "4.2", "JSON"],
    [`${shared}/`, ["bonus/scatter", ".skel", "../symbols.atlas"], "4.2", "binary"],
    [named[0], ["HERO", ".SKEL", ".atlas"], "3.8", "binary"],
    [named[1], ["saved", ".skel", ".atlas"], "4.1", "JSON"],
  ];
  const { page, context, errors } = await openSpinePage();
  for (const [dirName, fileNames, version, encoding] of cases) {
    const label = dirName + fileNames[0];
    const description = await showScene(page, { dirName, fileNames });
    assert.equal(description.error, undefined, label);
    assert.equal(description.version, version, label);
    assert.equal(description.details.encoding, encoding, label);
    const drawn = await inPage(page, (h) => {
      h.step(window.scene, 0);
      return h.drawnBox(window.kind.surface).count;
    });
    assert.ok(drawn > 100, `${label}: pixels drawn (${drawn})`);
  }
  assert.deepEqual(await logs(page), []);
  assert.deepEqual(errors, []);
  await context.close();
});

test(
  "projection: fit at scale 1, zoom about the centre, pan in pixels, quarter turn about the fitted model's centre",
  { skip },
  async () => {
    const { page, context } = await openSpinePage();
    await inPage(page, (h) => (window.kind = h.createKind({ width: 400, height: 300 })));
    // Without animations, so that the pose on show is the setup pose the fit is taken from.
    const still = prepareScene("4.1", "spineboy", ".json", { as: "still", edit: (json) => delete json.animations });
    await showScene(page, still);
    const result = await inPage(page, (h) => {
      const { surface } = window.kind;
      const view = (scale, moveX, moveY, rotate) => {
        window.scene.applyView({ scale, moveX, moveY, rotate });
        h.step(window.scene, 0);
        return h.drawnBox(surface);
      };
      const fit = view(1, 0, 0, 0);
      // The setup-pose box the fit is taken from, on a skeleton of the same data.
      const spine = h.runtimes["4.1"];
      const setup = new spine.Skeleton(h.shown().skeleton.data);
      setup.setToSetupPose();
      setup.updateWorldTransform();
      const offset = new spine.Vector2();
      const size = new spine.Vector2();
      setup.getBounds(offset, size, []);
      const corners = [
        h.project(surface, offset.x, offset.y),
        h.project(surface, offset.x + size.x, offset.y + size.y),
      ];
      // Small, so that the moved and turned drawings stay inside the surface.
      const half = view(0.5, 0, 0, 0);
      return {
        fit,
        corners,
        half,
        small: view(0.3, 0, 0, 0),
        panned: view(0.3, 100, 50, 0),
        turned: view(0.5, 0, 0, 0.5),
        turnedPanned: view(0.3, 100, 50, 0.5),
      };
    });
    const {
      fit,
      half,
      small,
      corners: [[left, bottom], [right, top]],
    } = result;
    // The setup box is centred and touches the surface in its tighter dimension (height here).
    assert.ok(Math.abs((left + right) / 2 - 200) < 0.5 && Math.abs((top + bottom) / 2 - 150) < 0.5, "centred");
    assert.ok(Math.abs(top) < 0.5 && Math.abs(bottom - 300) < 0.5 && right - left <= 400, "fits");

    const near = (actual, expected, label) =>
      assert.ok(Math.abs(actual - expected) <= 3, `${label}: ${actual} vs ${expected}`);
    const box = (b) => [b.left, b.top, b.right, b.bottom];
    // Scale 1 against 0.5: twice the size about the surface centre.
    const doubled = box(half).map((v, i) => (i % 2 === 0 ? 200 : 150) + 2 * (v - (i % 2 === 0 ? 200 : 150)));
    box(fit).forEach((v, i) => near(v, doubled[i], `zoom ${i}`));
    const shifted = box(small).map((v, i) => v + (i % 2 === 0 ? 100 : 50));
    box(result.panned).forEach((v, i) => near(v, shifted[i], `pan ${i}`));
    // Clockwise on screen (y down) about the fitted box's centre, where the pan put it:
    // (x, y) -> (cx - (y - cy), cy + (x - cx)).
    const turn = ([l, t, r, b], cx, cy) => [cx - (b - cy), cy + (l - cx), cx - (t - cy), cy + (r - cx)];
    const turned = turn(box(half), 200, 150);
    box(result.turned).forEach((v, i) => near(v, turned[i], `rotate ${i}`));
    const turnedPanned = turn(shifted, 300, 200);
    box(result.turnedPanned).forEach((v, i) => near(v, turnedPanned[i], `rotate panned ${i}`));
    await context.close();
  },
);

test("layers are drawn 2, 1, 0 with the main skeleton's projection", { skip }, async () => {
  const { page, context } = await openSpinePage();
  const scene = prepareLayeredScene(".json", [
    { version: "4.2", name: "goblins", suffix: "" },
    { version: "4.2", name: "coin", suffix: "_bg" },
    { version: "4.2", name: "spineboy", suffix: "_far" },
  ]);
  assert.equal((await showScene(page, scene)).error, undefined);
  const frames = await inPage(page, (h) =>
    [1, 2].map(() =>
      h
        .step(window.scene)
        .map(({ skeleton, projection }) => ({ bones: skeleton.bones.length, projection: projection.join() })),
    ),
  );
  for (const frame of frames) {
    // Spineboy (layer 2), coin (layer 1), goblins (the main skeleton) last, on top.
    assert.deepEqual(
      frame.map(({ bones }) => bones),
      [67, 7, 21],
    );
    assert.equal(new Set(frame.map(({ projection }) => projection)).size, 1);
  }
  assert.deepEqual(await logs(page), []);
  await context.close();
});

test(
  "a scene takes the animation chosen before by name; an animation change gives the panels anew",
  { skip },
  async () => {
    const { page, context } = await openSpinePage();
    const first = await showScene(page, prepareScene("3.8", "spineboy", ".json"));
    assert.equal(first.animations.length, 11);
    assert.deepEqual(first.animations[0], { value: "aim", label: "aim" });
    assert.equal(first.animation, "aim");
    const carried = await inPage(page, () => window.scene.choices());
    assert.deepEqual(carried, { animation: "aim", overlay: "", skins: [], hiddenAttachments: [] });

    const second = await showScene(page, prepareScene("4.1", "spineboy", ".skel"), {
      carried: { ...carried, animation: "run" },
    });
    assert.equal(second.animation, "run");
    const changed = await inPage(page, (h) => {
      h.step(window.scene);
      const before = h.shown().state.tracks[0].animation.name;
      const panels = window.scene.play("walk");
      h.step(window.scene);
      return {
        before,
        after: h.shown().state.tracks[0].animation.name,
        panels,
        animation: window.scene.choices().animation,
      };
    });
    assert.deepEqual([changed.before, changed.after, changed.animation], ["run", "walk", "walk"]);
    assert.ok(changed.panels.attachments.length > 0 && changed.panels.attachments.every((row) => row.checked));
    // A name the skeleton does not have changes nothing.
    assert.equal(await inPage(page, () => window.scene.play("no such animation") ?? null), null);
    await context.close();
  },
);

const rowStates = (rows) => rows.map(({ name, checked }) => [name, checked]);

for (const version of VERSIONS) {
  test(
    `${version} goblins: the first skin ticked; skins compose over the default skin, the later winning; attachments hidden by name in any skin`,
    { skip },
    async () => {
      const { page, context } = await openSpinePage();
      const description = await showScene(page, prepareScene(version, "goblins", ".skel"));
      assert.deepEqual(Object.keys(description.panels), ["skins", "attachments"], "the Skins panel comes first");
      assert.deepEqual(rowStates(description.panels.skins), [
        ["goblin", true],
        ["goblingirl", false],
      ]);
      assert.ok(description.panels.attachments.some((row) => row.name === "goblin/head" && row.checked));
      const steps = await inPage(page, (h) => {
        const tick = (panel, name, value) => window.scene.changeRow(panel, { key: name, name }, value);
        const read = () => {
          h.step(window.scene);
          return {
            head: h.slotShows("head"),
            hand: h.slotShows("left-hand-item"),
            shield: h.slotShows("right-hand-item2"),
          };
        };
        const steps = { start: read() };
        tick("skins", "goblingirl", true);
        steps.both = read();
        tick("skins", "goblin", false);
        tick("skins", "goblingirl", false);
        steps.none = read();
        tick("skins", "goblin", true);
        tick("attachments", "goblin/head", false);
        const panels = tick("attachments", "shield", false);
        steps.hidden = { ...read(), rows: panels.attachments.filter((row) => !row.checked).map((row) => row.name) };
        // Another skin's head has another name, which is not hidden.
        tick("skins", "goblingirl", true);
        steps.otherHead = read();
        steps.choices = window.scene.choices();
        return steps;
      });
      assert.deepEqual(steps.start, { head: "goblin:head", hand: "default:spear", shield: "default:shield" });
      // Both skins name the same slots; the later row wins, the default skin stays underneath.
      assert.deepEqual(steps.both, { head: "goblingirl:head", hand: "default:spear", shield: "default:shield" });
      assert.deepEqual(steps.none, { head: null, hand: "default:spear", shield: "default:shield" });
      assert.deepEqual(steps.hidden, {
        head: null,
        hand: "default:spear",
        shield: null,
        rows: ["goblin/head", "shield"],
      });
      assert.deepEqual(steps.otherHead, { head: "goblingirl:head", hand: "default:spear", shield: null });
      assert.deepEqual(steps.choices, {
        animation: "walk",
        overlay: "",
        skins: ["goblin", "goblingirl"],
        hiddenAttachments: ["goblin/head", "shield"],
      });

      // The next skeleton ticks the same skins by name and hides the same names; ticking shows again.
      const next = await showScene(page, prepareScene("4.2", "goblins", ".json"), { carried: steps.choices });
      assert.deepEqual(rowStates(next.panels.skins), [
        ["goblin", true],
        ["goblingirl", true],
      ]);
      // goblingirl's head covers goblin's, which is therefore no row.
      assert.deepEqual(rowStates(next.panels.attachments.filter((row) => !row.checked)), [["shield", false]]);
      const shown = await inPage(page, (h) => {
        h.step(window.scene);
        const before = { shield: h.slotShows("right-hand-item2"), head: h.slotShows("head") };
        window.scene.changeRow("attachments", { key: "shield", name: "shield" }, true);
        h.step(window.scene);
        return { ...before, ticked: h.slotShows("right-hand-item2"), hidden: window.scene.choices().hiddenAttachments };
      });
      assert.deepEqual(shown, {
        shield: null,
        head: "goblingirl:head",
        ticked: "default:shield",
        hidden: ["goblin/head"],
      });
      await context.close();
    },
  );
}

test(
  "4.2 mix-and-match: skins carry by name between skeletons, and the fullest skin stands in where none carries; none ticked fits the exported box",
  { skip },
  async () => {
    const { page, context } = await openSpinePage();
    const description = await showScene(page, prepareScene("4.2", "mix-and-match", ".json"));
    assert.equal(description.panels.skins.length, 33);
    // The girl's full skin has attachments for 51 slots, more than any other: a standing girl.
    const ticked = (panels) => panels.skins.filter((row) => row.checked).map((row) => row.name);
    assert.deepEqual(ticked(description.panels), ["full-skins/girl"]);
    const shows = await inPage(page, (h) => {
      const read = () => {
        h.step(window.scene);
        return ["body", "backpack", "leg-back-path"].map((slot) => h.slotShows(slot));
      };
      const tick = (name, value) => window.scene.changeRow("skins", { key: name, name }, value);
      const start = read();
      tick("accessories/backpack", true);
      const both = read();
      return { start, both, choices: window.scene.choices() };
    });
    assert.deepEqual(shows.start, ["full-skins/girl:body", null, "default:leg-back-path"]);
    assert.deepEqual(shows.both, ["full-skins/girl:body", "accessories/backpack:backpack", "default:leg-back-path"]);

    // Goblins has none of these names: its first skin; and none of goblins' names in mix-and-match.
    const goblins = await showScene(page, prepareScene("4.1", "goblins", ".json"), { carried: shows.choices });
    assert.deepEqual(rowStates(goblins.panels.skins), [
      ["goblin", true],
      ["goblingirl", false],
    ]);
    const carried = { ...shows.choices, skins: ["goblingirl"] };
    const again = await showScene(page, prepareScene("4.2", "mix-and-match", ".skel"), { carried });
    assert.deepEqual(ticked(again.panels), ["full-skins/girl"]);
    const byName = await showScene(page, prepareScene("4.2", "mix-and-match", ".skel"), { carried: shows.choices });
    assert.deepEqual(ticked(byName.panels), ["accessories/backpack", "full-skins/girl"]);

    // With no skin its default skin draws nothing: the exported skeleton box stands in, centred and fitted.
    const corners = await inPage(page, (h) => {
      for (const name of ["full-skins/girl", "accessories/backpack"])
        window.scene.changeRow("skins", { key: name, name }, false);
      h.step(window.scene, 0);
      const { surface } = window.kind;
      const { x, y, width, height } = h.shown().skeleton.data;
      return {
        box: h.drawnBox(surface),
        corners: [h.project(surface, x, y), h.project(surface, x + width, y + height)],
      };
    });
    const [[left, bottom], [right, top]] = corners.corners;
    assert.equal(corners.box.count, 0);
    assert.ok(Math.abs((left + right) / 2 - 160) < 0.5 && Math.abs((top + bottom) / 2 - 120) < 0.5);
    assert.ok(Math.abs(right - left - 320) < 0.5 || Math.abs(bottom - top - 240) < 0.5);
    await context.close();
  },
);

test("dispose frees every GL object of the scene and clears what it drew, the debug view's too", { skip }, async () => {
  const { page, context } = await openSpinePage();
  const cases = [...VERSIONS.map((version) => [version, "goblins", ".skel"]), ["4.3", "spineboy", ".json"]];
  for (const [version, name, form] of cases) {
    assert.equal((await showScene(page, prepareScene(version, name, form))).error, undefined);
    const result = await inPage(page, (h) => {
      const { surface } = window.kind;
      window.scene.setOption("debug", true);
      h.step(window.scene);
      const whileShown = h.liveGLObjects(surface);
      const drawnWhileShown = h.drawnBox(surface).count;
      window.scene.dispose();
      return { whileShown, drawnWhileShown, afterDispose: h.liveGLObjects(surface), drawn: h.drawnBox(surface).count };
    });
    assert.ok(result.whileShown.Texture >= 1, `${version}: textures while shown`);
    assert.ok(result.drawnWhileShown > 0, version);
    assert.deepEqual(result.afterDispose, {}, version);
    assert.equal(result.drawn, 0, version);
  }
  await context.close();
});

test("a load ended while it reads the version or waits for its files leaves nothing behind", { skip }, async () => {
  const { page, context } = await openSpinePage();
  const older = prepareScene("3.6", "goblins", ".skel");
  // The older scene's page picture arrives once the test lets it.
  let release;
  const held = new Promise((resolve) => (release = resolve));
  let requested;
  const asked = new Promise((resolve) => (requested = resolve));
  await page.route("**/goblins.png", async (route) => {
    requested();
    await held;
    await route.continue();
  });
  const duringVersionRead = await inPage(
    page,
    async (h, scene) => {
      window.kind = h.createKind();
      const controller = new AbortController();
      const loading = h.load(window.kind, scene, { signal: controller.signal });
      controller.abort();
      const { scene: ended, aborted } = await loading;
      ended.dispose();
      return { aborted, live: h.liveGLObjects(window.kind.surface) };
    },
    older,
  );
  assert.deepEqual(duringVersionRead, { aborted: true, live: {} });

  await inPage(
    page,
    (h, scene) => {
      window.controller = new AbortController();
      window.loading = h.load(window.kind, scene, { signal: window.controller.signal });
    },
    older,
  );
  await asked;
  const duringFileLoad = await inPage(page, async (h) => {
    window.controller.abort();
    window.loading.then(({ scene }) => scene.dispose());
    return h.liveGLObjects(window.kind.surface);
  });
  assert.ok(!duringFileLoad.Texture, "nothing of the scene's pictures is left as its load is ended");
  release();
  const settled = await inPage(page, async (h) => {
    const { aborted } = await window.loading;
    return { aborted, live: h.liveGLObjects(window.kind.surface) };
  });
  // The late picture arrived after the dispose: it is released too.
  assert.deepEqual(settled, { aborted: true, live: {} });
  await context.close();
});

test("a runtime that refuses the surface's context ends the load with the file and the reason", { skip }, async () => {
  const { page, context } = await openSpinePage();
  const scene = prepareScene("4.0", "coin", ".json", { as: "nocontext" });
  const failed = await inPage(
    page,
    async (h, scene) => {
      const refusing = {
        ...h.runtimes["4.0"],
        ManagedWebGLRenderingContext: class {
          constructor() {
            throw new Error("context refused");
          }
        },
      };
      const kind = h.createKind({ runtimeFor: () => Promise.resolve(refusing) });
      const { scene: loaded, error } = await h.load(kind, scene);
      loaded.dispose();
      return error;
    },
    scene,
  );
  assert.equal(failed, `${scene.dirName}nocontext.json: context refused`);
  await context.close();
});

test("4.2 physics runs on the skeleton clock", { skip }, async () => {
  const { page, context } = await openSpinePage();
  await showScene(page, prepareScene("4.2", "cloud-pot", ".skel"));
  const times = await inPage(page, (h) => {
    h.step(window.scene);
    const { skeleton } = h.shown();
    const before = skeleton.time;
    for (let i = 0; i < 5; i++) h.step(window.scene);
    return [before, skeleton.time];
  });
  assert.ok(times[1] > times[0], `skeleton time ${times}`);
  await context.close();
});

// The viewer itself: scenes opened as a path and chosen in the sidebar.
async function openViewerWith(scenes, options) {
  const viewer = await spine.open({
    viewport: { width: 320, height: 240 },
    invoke: () => Object.fromEntries(scenes.map(({ dirName, fileNames }) => [dirName, [fileNames]])),
    ...options,
  });
  await viewer.page.mouse.move(10, 10);
  return viewer;
}

test("of two scene requests the newer wins, and the older leaves nothing on the surface", { skip }, async () => {
  const older = prepareScene("3.6", "goblins", ".skel", { as: "older" });
  const newer = prepareScene("4.2", "coin", ".json", { as: "newer" });
  const { page, context, errors } = await openViewerWith([older, newer]);
  await inPage(page, (h) => h.trackGLObjects());
  // The older scene's pictures arrive after the newer scene is on show.
  let release;
  const held = new Promise((resolve) => (release = resolve));
  await page.route("**/goblins.png", async (route) => {
    await held;
    await route.continue();
  });
  await page.evaluate(() => window.__fake.drop(["/both"]));
  await page.waitForFunction(() => document.getElementById("dirSelector").options.length === 2);
  const dirs = await page.$$eval("#dirSelector option", (options) => options.map((option) => option.value));
  await page.selectOption(
    "#dirSelector",
    dirs.find((dir) => dir.includes("older")),
  );
  await page.selectOption(
    "#dirSelector",
    dirs.find((dir) => dir.includes("newer")),
  );
  const shown = await sceneReady(page);
  assert.deepEqual([shown.name, shown.version], ["newer", "4.2"]);
  release();
  // The late pictures of the older scene come and are released: the surface holds the coin's page.
  await page.waitForFunction(
    () => performance.getEntriesByType("resource").filter((entry) => entry.name.endsWith("goblins.png")).length > 0,
  );
  const live = await inPage(page, async (h) => {
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    return h.liveGLObjects(document.getElementById("spineCanvas")).Texture;
  });
  assert.equal(live, 1);
  assert.ok((await readSurface(page, "spineCanvas")).drawnShare > 0.02);
  assert.deepEqual(await logs(page), []);
  assert.deepEqual(errors, []);
  await context.close();
});

test("failures are logged with the file and the reason, and nothing is drawn", { skip }, async () => {
  const capitals = prepareScene("3.8", "coin", ".skel");
  const missingPage = prepareScene("4.0", "coin", ".json", { as: "nopage" });
  rmSync(path.join(missingPage.dirName, "coin.png"));
  const missingLayer = { ...prepareScene("3.7", "coin", ".skel", { as: "lonely" }) };
  missingLayer.fileNames = [...missingLayer.fileNames, "_bg.skel"];
  const refused = prepareScene("3.8", "coin", ".json", { as: "refused" });
  writeFileSync(
    path.join(refused.dirName, "refused.json"),
    JSON.stringify({ skeleton: { spine: "3.8.55" }, bones: [{ name: "root" }], slots: [{ name: "a", bone: "nope" }] }),
  );
  const unknown = prepareScene("3.8", "coin", ".json", { as: "old" });
  writeFileSync(path.join(unknown.dirName, "old.json"), JSON.stringify({ skeleton: { spine: "3.5.51" } }));
  const cases = [
    [{ ...capitals, fileNames: ["coin", ".SKEL", ".atlas"] }, /coin\.SKEL: .*coin\.SKEL is missing/],
    [missingPage, /nopage\.json: .*coin\.png/],
    [missingLayer, /lonely\.skel: .*lonely_bg\.skel/],
    [refused, /refused\.json: .*nope/],
    [
      unknown,
      /old\.json: a skeleton of Spine 3\.5, as the Spine 3\.5 editor exports it; the oldest this build reads is Spine 3\.6/,
    ],
  ];
  const { page, context, errors } = await openViewerWith(cases.map(([scene]) => scene));
  await page.evaluate(() => window.__fake.drop(["/failing"]));
  await page.waitForFunction((count) => document.getElementById("dirSelector").options.length === count, cases.length);
  // The first scene of the path starts, and fails, before any case.
  await sceneReady(page);
  for (const [scene, expected] of cases) {
    await page.evaluate(() => (window.__fake.logs.length = 0));
    await page.selectOption("#dirSelector", scene.dirName);
    const { error } = await sceneReady(page);
    assert.match(error, new RegExp(`^Spine scene not loaded: ${scene.dirName.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}`));
    assert.match(error, expected);
    assert.deepEqual(await logs(page), [error], String(expected));
    assert.equal((await readSurface(page, "spineCanvas")).drawnShare, 0, String(expected));
  }
  assert.deepEqual(errors, []);
  await context.close();
});

test("a scene opened while its runtime is still loading waits for it", { skip }, async () => {
  let releaseRuntime;
  const runtimeHeld = new Promise((resolve) => (releaseRuntime = resolve));
  let requested;
  const asked = new Promise((resolve) => (requested = resolve));
  const scene = prepareScene("4.2", "coin", ".skel");
  const { page, context } = await openViewerWith([scene], {
    beforeLoad: (page) =>
      page.route("**/vendor/spine/4.2/spine-webgl.mjs", async (route) => {
        requested();
        await runtimeHeld;
        await route.continue();
      }),
  });
  await page.evaluate(() => window.__fake.drop(["/coin"]));
  await asked;
  const waiting = sceneReady(page);
  releaseRuntime();
  const shown = await waiting;
  assert.deepEqual([shown.version, shown.animation], ["4.2", "animation"]);
  assert.deepEqual(await logs(page), []);
  await context.close();
});

test("the seven runtimes load side by side, each with the whole interface, and nothing leaks into window", async () => {
  const { page, context } = await openSpinePage();
  const result = await inPage(page, (h) => {
    const names = [
      "ManagedWebGLRenderingContext",
      "Shader",
      "PolygonBatcher",
      "SkeletonRenderer",
      "AssetManager",
      "Matrix4",
      "Vector2",
      "AtlasAttachmentLoader",
      "SkeletonBinary",
      "SkeletonJson",
      "Skeleton",
      "AnimationStateData",
      "AnimationState",
      "Skin",
      "ShapeRenderer",
      "SkeletonDebugRenderer",
    ];
    const versions = Object.keys(h.runtimes).sort();
    return {
      versions,
      missing: versions.flatMap((v) =>
        names.filter((name) => typeof h.runtimes[v][name] !== "function").map((name) => `${v}:${name}`),
      ),
      skinOperations: versions.filter((v) =>
        ["setAttachment", "removeAttachment", "addSkin", "getAttachments"].every(
          (op) => typeof h.runtimes[v].Skin.prototype[op] === "function",
        ),
      ),
      loadBinary: versions.filter((v) => typeof h.runtimes[v].AssetManager.prototype.loadBinary === "function"),
      // 4.3 keeps these in its poses under other names.
      poseOperations: versions.filter(
        (v) =>
          typeof h.runtimes[v].Skeleton.prototype.setToSetupPose === "function" &&
          typeof h.runtimes[v].Slot.prototype.getAttachment === "function",
      ),
      glAssetManager: ["3.6", "3.7", "3.8"].every(
        (v) => h.runtimes[v].AssetManager === h.runtimes[v].webgl.AssetManager,
      ),
      distinct: new Set(versions.map((v) => h.runtimes[v].Skeleton)).size,
      leaked: ["spine", "__extends"].filter((name) => name in window),
    };
  });
  assert.deepEqual(result.versions, ["3.6", "3.7", "3.8", "4.0", "4.1", "4.2", "4.3"]);
  assert.deepEqual(result.missing, []);
  assert.deepEqual(result.skinOperations, result.versions);
  assert.deepEqual(result.loadBinary, result.versions);
  assert.deepEqual(result.poseOperations, result.versions);
  assert.equal(result.glAssetManager, true);
  assert.equal(result.distinct, 7);
  assert.deepEqual(result.leaked, []);
  await context.close();
});
