// Spine scenes: every version and form loads and draws, the projection, layer order, the
// choices a scene takes from the one before, dispose, overlapping loads and failures. Most
// cases drive a Spine kind of their own through the Scene contract (spine-page.mjs); the
// viewer's switcher is seen from the page: which request wins, what is logged.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { sceneReady, startSession, fixturesRoot } from "./harness.mjs";
import { readSurface } from "./pixels.mjs";

const spineFixtures = path.join(fixturesRoot, "spine");
const skip = existsSync(spineFixtures) ? false : `Spine fixtures not found at ${spineFixtures} (set TORVANE_FIXTURES)`;
const helpersUrl = "/@tests/spine-page.mjs";

const FIXTURES = {
  3.6: ["coin", "goblins"],
  3.7: ["coin", "goblins"],
  3.8: ["coin", "goblins", "spineboy"],
  "4.0": ["coin", "goblins", "spineboy"],
  4.1: ["coin", "goblins", "spineboy"],
  4.2: ["cloud-pot", "coin", "goblins", "mix-and-match", "spineboy"],
};
const FIRST_ANIMATION = {
  coin: "animation",
  goblins: "walk",
  spineboy: "aim",
  "cloud-pot": "playing-in-the-rain",
  "mix-and-match": "aware",
};
const firstAnimation = (version, name) => (version === "3.6" && name === "coin" ? "rotate" : FIRST_ANIMATION[name]);

let session, scratch;
before(async () => {
  session = await startSession();
  scratch = mkdtempSync(path.join(os.tmpdir(), "torvane-spine-"));
});
after(async () => {
  await session?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

const stemOf = (name) => (name === "cloud-pot" ? name : `${name}-pro`);

// Copies one fixture into a folder of its own, in one form, renamed as the scan expects:
// the skeleton named after its atlas (coin.skel beside coin.atlas), page images and license kept.
// Returns the directory key and the scene entry.
function prepareScene(version, name, form, { as = name, layer = "" } = {}) {
  const source = path.join(spineFixtures, version, name);
  const folder = path.join(scratch, `${version}-${name}-${form}-${as}`);
  mkdirSync(folder, { recursive: true });
  copyFileSync(path.join(source, `${stemOf(name)}${form}`), path.join(folder, `${as}${layer}${form}`));
  copyFileSync(path.join(source, `${name}.atlas`), path.join(folder, `${as}${layer}.atlas`));
  for (const file of readdirSync(source).filter((file) => file.endsWith(".png") || file === "license.txt")) {
    copyFileSync(path.join(source, file), path.join(folder, file));
  }
  return { dirName: `${folder}/`, fileNames: [as, form, ".atlas"] };
}

// Several fixtures in one folder as one scene: the first is the main skeleton, the others
// layers named stem + suffix.
function prepareLayeredScene(form, parts) {
  const folder = path.join(scratch, `layers-${form}-${parts.length}`);
  mkdirSync(folder, { recursive: true });
  const fileNames = ["hero", form, ".atlas"];
  for (const { version, name, suffix } of parts) {
    const source = path.join(spineFixtures, version, name);
    copyFileSync(path.join(source, `${stemOf(name)}${form}`), path.join(folder, `hero${suffix}${form}`));
    copyFileSync(path.join(source, `${name}.atlas`), path.join(folder, `hero${suffix}.atlas`));
    for (const file of readdirSync(source).filter((file) => file.endsWith(".png")))
      copyFileSync(path.join(source, file), path.join(folder, file));
    if (suffix) fileNames.push(`${suffix}${form}`);
  }
  return { dirName: `${folder}/`, fileNames };
}

async function openSpinePage() {
  const viewer = await session.open();
  await inPage(viewer.page, async (h) => {
    h.trackGLObjects();
    await h.loadRuntimes();
  });
  return viewer;
}

// Runs fn(helpers, arg) in the page with the helper module; the source goes in as an
// expression, which the page's policy allows where it forbids building a function in the page.
function inPage(page, fn, arg) {
  return page.evaluate(`import(${JSON.stringify(helpersUrl)}).then((helpers) =>
    (${fn.toString()})(helpers, ${JSON.stringify(arg) ?? "undefined"}))`);
}

// Ends the page's scene (window.scene) and loads another with the page's kind (window.kind).
const showScene = (page, scene, { carried } = {}) =>
  inPage(
    page,
    async (h, { scene, carried }) => {
      window.kind ??= h.createKind();
      window.scene?.dispose();
      const { scene: loaded, description, error } = await h.load(window.kind, scene, { carried });
      window.scene = loaded;
      return description ?? { error };
    },
    { scene, carried },
  );

const logs = (page) => page.evaluate(() => window.__fake.logs);

test("every version loads from .skel and from .json, plays its first animation and draws", { skip }, async () => {
  const { page, context, errors } = await openSpinePage();
  for (const [version, names] of Object.entries(FIXTURES)) {
    for (const name of names) {
      for (const form of [".skel", ".json"]) {
        const label = `${version}/${name}${form}`;
        const description = await showScene(page, prepareScene(version, name, form));
        assert.equal(description.error, undefined, label);
        assert.equal(description.version, version, label);
        assert.equal(description.animation, firstAnimation(version, name), label);
        const drawn = await inPage(page, (h) => {
          const { surface } = window.kind;
          h.step(window.scene, 0);
          const { skeleton, state, projection } = h.shown();
          const before = state.tracks[0].trackTime;
          for (let i = 0; i < 3; i++) h.step(window.scene);
          const { x, y, width, height } = skeleton.data;
          return {
            playing: state.tracks[0].animation.name,
            advanced: h.shown().state.tracks[0].trackTime > before,
            finite: projection.every(Number.isFinite),
            box: h.drawnBox(surface),
            dataCorners: [h.project(surface, x, y), h.project(surface, x + width, y + height)],
          };
        });
        assert.equal(drawn.playing, firstAnimation(version, name), label);
        assert.ok(drawn.advanced, `${label}: the animation advances`);
        assert.ok(drawn.finite, `${label}: finite projection`);
        if (name === "mix-and-match") {
          // Its default skin is empty: the exported skeleton box stands in, centred and fitted.
          const [[left, bottom], [right, top]] = drawn.dataCorners;
          assert.ok(Math.abs((left + right) / 2 - 160) < 0.5 && Math.abs((top + bottom) / 2 - 120) < 0.5, label);
          assert.ok(Math.abs(right - left - 320) < 0.5 || Math.abs(bottom - top - 240) < 0.5, label);
        } else {
          assert.ok(drawn.box.count > 100, `${label}: pixels drawn (${drawn.box.count})`);
        }
      }
    }
  }
  assert.deepEqual(await logs(page), []);
  assert.deepEqual(errors, []);
  await context.close();
});

test(
  "projection: fit at scale 1, zoom about the centre, pan in pixels, quarter turn about the origin",
  { skip },
  async () => {
    const { page, context } = await openSpinePage();
    await inPage(page, (h) => (window.kind = h.createKind({ width: 400, height: 300 })));
    await showScene(page, prepareScene("4.1", "spineboy", ".skel"));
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
      // Half size, so that the moved and turned drawings stay inside the surface.
      const half = view(0.5, 0, 0, 0);
      const origin = h.project(surface, 0, 0);
      return {
        fit,
        corners,
        half,
        origin,
        small: view(0.3, 0, 0, 0),
        panned: view(0.3, 100, 100, 0),
        turned: view(0.5, 0, 0, 0.5),
      };
    });
    const {
      fit,
      half,
      corners: [[left, bottom], [right, top]],
      origin: [ox, oy],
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
    box(result.panned).forEach((v, i) => near(v, box(result.small)[i] + 100, `pan ${i}`));
    // Clockwise on screen (y down) about the origin's pixel: (x, y) -> (ox - (y - oy), oy + (x - ox)).
    const turned = [ox - (half.bottom - oy), oy + (half.left - ox), ox - (half.top - oy), oy + (half.right - ox)];
    box(result.turned).forEach((v, i) => near(v, turned[i], `rotate ${i}`));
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
    assert.deepEqual(carried, { animation: "aim", skins: [], hiddenAttachments: [] });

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

for (const version of Object.keys(FIXTURES)) {
  test(
    `${version} goblins: skins compose over the default skin, the later row winning; hidden attachments carry by name`,
    { skip },
    async () => {
      const { page, context } = await openSpinePage();
      const description = await showScene(page, prepareScene(version, "goblins", ".skel"));
      assert.deepEqual(
        description.panels.skins.map((row) => [row.name, row.checked]),
        [
          ["goblin", false],
          ["goblingirl", false],
        ],
      );
      const shows = await inPage(page, (h) => {
        const tick = (name, value) => window.scene.changeRow("skins", { key: name, name }, value);
        const read = () => {
          h.step(window.scene);
          return { head: h.slotShows("head"), hand: h.slotShows("left-hand-item") };
        };
        const steps = {};
        tick("goblin", true);
        steps.goblin = read();
        tick("goblingirl", true);
        steps.both = read();
        tick("goblin", false);
        tick("goblingirl", false);
        steps.none = read();
        return steps;
      });
      assert.deepEqual(shows.goblin, { head: "goblin:head", hand: "default:spear" });
      // Both skins name the same slots; the later row wins, the default skin stays underneath.
      assert.deepEqual(shows.both, { head: "goblingirl:head", hand: "default:spear" });
      assert.deepEqual(shows.none, { head: null, hand: "default:spear" });

      // A cleared attachment row hides it, and the next scene hides it by name; ticking puts it back.
      const shield = (panels) => panels.attachments.find((row) => row.name === "shield");
      const hidden = await inPage(
        page,
        (h, shieldRow) => {
          window.scene.changeRow("attachments", shieldRow, false);
          window.scene.changeRow("skins", { key: "goblin", name: "goblin" }, true);
          h.step(window.scene);
          return { choices: window.scene.choices(), shield: h.slotShows("right-hand-item2") };
        },
        shield(description.panels),
      );
      assert.equal(hidden.shield, null);
      assert.deepEqual(hidden.choices, { animation: "walk", skins: [true, false], hiddenAttachments: ["shield"] });
      const next = await showScene(page, prepareScene("4.2", "goblins", ".skel"), { carried: hidden.choices });
      assert.deepEqual(
        next.panels.attachments.map(({ name, checked }) => [name, checked]),
        [
          ["dagger", true],
          ["shield", false],
          ["spear", true],
        ],
      );
      assert.deepEqual(
        next.panels.skins.map(({ name, checked }) => [name, checked]),
        [
          ["goblin", true],
          ["goblingirl", false],
        ],
      );
      const shown = await inPage(
        page,
        (h, shieldRow) => {
          h.step(window.scene);
          const before = { shield: h.slotShows("right-hand-item2"), head: h.slotShows("head") };
          window.scene.changeRow("attachments", shieldRow, true);
          h.step(window.scene);
          return {
            ...before,
            ticked: h.slotShows("right-hand-item2"),
            hidden: window.scene.choices().hiddenAttachments,
          };
        },
        shield(next.panels),
      );
      assert.deepEqual(shown, { shield: null, head: "goblin:head", ticked: "default:shield", hidden: [] });
      await context.close();
    },
  );
}

test(
  "4.2 mix-and-match: two ticked skins both show over the default skin; none ticked shows the default alone",
  { skip },
  async () => {
    const { page, context } = await openSpinePage();
    const description = await showScene(page, prepareScene("4.2", "mix-and-match", ".json"));
    assert.equal(description.panels.skins.length, 33);
    assert.deepEqual(
      description.panels.skins.slice(0, 2).map((row) => [row.name, row.checked]),
      [
        ["skin-base", false],
        ["accessories/backpack", false],
      ],
    );
    const shows = await inPage(page, (h) => {
      const read = () => {
        h.step(window.scene);
        return ["neck", "backpack", "leg-back-path"].map((slot) => h.slotShows(slot));
      };
      const tick = (value) =>
        ["skin-base", "accessories/backpack"].forEach((name) =>
          window.scene.changeRow("skins", { key: name, name }, value),
        );
      tick(true);
      const both = read();
      tick(false);
      return { both, none: read() };
    });
    assert.deepEqual(shows.both, ["skin-base:neck", "accessories/backpack:backpack", "default:leg-back-path"]);
    assert.deepEqual(shows.none, [null, null, "default:leg-back-path"]);
    await context.close();
  },
);

test("dispose frees every GL object of the scene and clears what it drew", { skip }, async () => {
  const { page, context } = await openSpinePage();
  for (const version of Object.keys(FIXTURES)) {
    assert.equal((await showScene(page, prepareScene(version, "goblins", ".skel"))).error, undefined);
    const result = await inPage(page, (h) => {
      const { surface } = window.kind;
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
  const viewer = await session.open({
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
    [{ ...capitals, fileNames: ["coin", ".SKEL", ".atlas"] }, /coin\.SKEL: no Spine runtime for version ""/],
    [missingPage, /nopage\.json: .*coin\.png/],
    [missingLayer, /lonely\.skel: .*lonely_bg\.skel/],
    [refused, /refused\.json: .*nope/],
    [unknown, /old\.json: no Spine runtime for version "3\.5"/],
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

test("the six runtimes load side by side, each with the whole interface, and nothing leaks into window", async () => {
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
    ];
    const versions = Object.keys(h.runtimes).sort();
    return {
      versions,
      missing: versions.flatMap((v) =>
        names.filter((name) => typeof h.runtimes[v][name] !== "function").map((name) => `${v}:${name}`),
      ),
      skinOperations: versions.filter((v) =>
        ["setAttachment", "removeAttachment", "addSkin"].every(
          (op) => typeof h.runtimes[v].Skin.prototype[op] === "function",
        ),
      ),
      loadBinary: versions.filter((v) => typeof h.runtimes[v].AssetManager.prototype.loadBinary === "function"),
      glAssetManager: ["3.6", "3.7", "3.8"].every(
        (v) => h.runtimes[v].AssetManager === h.runtimes[v].webgl.AssetManager,
      ),
      distinct: new Set(versions.map((v) => h.runtimes[v].Skeleton)).size,
      leaked: ["spine", "__extends"].filter((name) => name in window),
    };
  });
  assert.deepEqual(result.versions, ["3.6", "3.7", "3.8", "4.0", "4.1", "4.2"]);
  assert.deepEqual(result.missing, []);
  assert.deepEqual(result.skinOperations, result.versions);
  assert.deepEqual(result.loadBinary, result.versions);
  assert.equal(result.glAssetManager, true);
  assert.equal(result.distinct, 6);
  assert.deepEqual(result.leaked, []);
  await context.close();
});
