// Spine scenes on the viewer page: every version and form loads and draws, the projection,
// layer order, the first-render hand-over, dispose, overlapping loads and failures.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { startSession, fixturesRoot } from "./harness.mjs";

const spineFixtures = path.join(fixturesRoot, "spine");
const skip = existsSync(spineFixtures) ? false : `Spine fixtures not found at ${spineFixtures} (set TORVANE_FIXTURES)`;
const helpersUrl = "/@tests/spine-page.mjs";

const FIXTURES = {
  "3.6": ["coin", "goblins"],
  "3.7": ["coin", "goblins"],
  "3.8": ["coin", "goblins", "spineboy"],
  "4.0": ["coin", "goblins", "spineboy"],
  "4.1": ["coin", "goblins", "spineboy"],
  "4.2": ["cloud-pot", "coin", "goblins", "mix-and-match", "spineboy"],
};
const FIRST_ANIMATION = { coin: "animation", goblins: "walk", spineboy: "aim", "cloud-pot": "playing-in-the-rain", "mix-and-match": "aware" };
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
    for (const file of readdirSync(source).filter((file) => file.endsWith(".png"))) copyFileSync(path.join(source, file), path.join(folder, file));
    if (suffix) fileNames.push(`${suffix}${form}`);
  }
  return { dirName: `${folder}/`, fileNames };
}

async function openSpinePage(viewport = { width: 320, height: 240 }) {
  const viewer = await session.open({ viewport });
  await inPage(viewer.page, async (h) => {
    h.trackGLObjects();
    await h.allRuntimes();
    h.instrumentRenderers();
  });
  return viewer;
}

// Runs fn(helpers, arg) in the page with the helper module; the source goes in as an
// expression, which the page's policy allows where it forbids building a function in the page.
function inPage(page, fn, arg) {
  return page.evaluate(`import(${JSON.stringify(helpersUrl)}).then((helpers) =>
    (${fn.toString()})(helpers, ${JSON.stringify(arg) ?? "undefined"}))`);
}

const showScene = (page, scene) => inPage(page, async (h, s) => {
  await h.showScene(s.dirName, s.fileNames);
  return h.describeScene();
}, scene);

const logs = (page) => page.evaluate(() => window.__fake.logs);

test("every version loads from .skel and from .json, plays its first animation and draws", { skip }, async () => {
  const { page, context, errors } = await openSpinePage();
  for (const [version, names] of Object.entries(FIXTURES)) {
    for (const name of names) {
      for (const form of [".skel", ".json"]) {
        const label = `${version}/${name}${form}`;
        const scene = await showScene(page, prepareScene(version, name, form));
        assert.deepEqual(await logs(page), [], label);
        assert.equal(scene.version, version, label);
        assert.equal(scene.playing, firstAnimation(version, name), label);
        const later = await inPage(page, async (h) => {
          await h.frames(3);
          return { scene: h.describeScene(), box: h.drawnBox() };
        });
        assert.ok(later.scene.trackTime > scene.trackTime, `${label}: the animation advances`);
        assert.ok(scene.bounds.every(Number.isFinite), `${label}: finite bounds`);
        if (name === "mix-and-match") {
          // Its default skin is empty: the view falls back to the exported skeleton box.
          const { x, y, width, height } = scene.data;
          assert.deepEqual(scene.bounds, [x, y, width, height], label);
        } else {
          assert.ok(later.box.count > 100, `${label}: pixels drawn (${later.box.count})`);
        }
      }
    }
  }
  assert.deepEqual(errors, []);
  await context.close();
});

test("projection: fit at scale 1, zoom about the centre, pan in pixels, quarter turn about the origin", { skip }, async () => {
  const { page, context } = await openSpinePage({ width: 400, height: 300 });
  await showScene(page, prepareScene("4.1", "spineboy", ".skel"));
  const result = await inPage(page, async (h) => {
    const events = await import("/events.js");
    h.freezeAnimations();
    const view = async (zoom, panX, panY, rotation) => {
      events.setModelState(zoom, panX, panY, rotation);
      await h.frames(2);
      return h.drawnBox();
    };
    const fit = await view(1, 0, 0, 0);
    const [x0, y0, w, h0] = h.describeScene().bounds;
    const corners = [h.project(x0, y0), h.project(x0 + w, y0 + h0)];
    // Half size, so that the moved and turned drawings stay inside the surface.
    const half = await view(0.5, 0, 0, 0);
    const origin = h.project(0, 0);
    return {
      fit, corners, half, origin,
      small: await view(0.3, 0, 0, 0),
      panned: await view(0.3, 100, 100, 0),
      turned: await view(0.5, 0, 0, 0.5),
    };
  });
  const { fit, half, corners: [[left, bottom], [right, top]], origin: [ox, oy] } = result;
  // The setup box is centred and touches the surface in its tighter dimension (height here).
  assert.ok(Math.abs((left + right) / 2 - 200) < 0.5 && Math.abs((top + bottom) / 2 - 150) < 0.5, "centred");
  assert.ok(Math.abs(top) < 0.5 && Math.abs(bottom - 300) < 0.5 && right - left <= 400, "fits");

  const near = (actual, expected, label) => assert.ok(Math.abs(actual - expected) <= 3, `${label}: ${actual} vs ${expected}`);
  const box = (b) => [b.left, b.top, b.right, b.bottom];
  // Scale 1 against 0.5: twice the size about the surface centre.
  const doubled = box(half).map((v, i) => (i % 2 === 0 ? 200 : 150) + 2 * (v - (i % 2 === 0 ? 200 : 150)));
  box(fit).forEach((v, i) => near(v, doubled[i], `zoom ${i}`));
  box(result.panned).forEach((v, i) => near(v, box(result.small)[i] + 100, `pan ${i}`));
  // Clockwise on screen (y down) about the origin's pixel: (x, y) -> (ox - (y - oy), oy + (x - ox)).
  const turned = [ox - (half.bottom - oy), oy + (half.left - ox), ox - (half.top - oy), oy + (half.right - ox)];
  box(result.turned).forEach((v, i) => near(v, turned[i], `rotate ${i}`));
  await context.close();
});

test("layers are drawn 2, 1, 0 with the main skeleton's projection", { skip }, async () => {
  const { page, context } = await openSpinePage();
  const scene = prepareLayeredScene(".json", [
    { version: "4.2", name: "goblins", suffix: "" },
    { version: "4.2", name: "coin", suffix: "_bg" },
    { version: "4.2", name: "spineboy", suffix: "_far" },
  ]);
  const shown = await showScene(page, scene);
  assert.deepEqual(await logs(page), []);
  assert.deepEqual(shown.layers, ["0", "1", "2"]);
  const order = await inPage(page, async (h) => {
    h.drawn.length = 0;
    await h.frames(3);
    return {
      drawn: [...h.drawn],
      bones: ["0", "1", "2"].map((key) => h.loader.skeletons[key].skeleton.bones.length),
    };
  });
  assert.deepEqual(order.bones, [21, 7, 67], "goblins main, coin layer 1, spineboy layer 2");
  assert.ok(order.drawn.length >= 6);
  assert.deepEqual(order.drawn.slice(0, 6), ["2", "1", "0", "2", "1", "0"]);
  await context.close();
});

// The first-render pass, watched through the sidebar modules it calls: the page gets
// wrappers of events.js and ui.js that note each call and pass it on.
async function watchFirstRender(page) {
  const wrap = (real, names) => `export * from "${real}";\nimport * as real from "${real}";\n` + names.map((name) =>
    `export function ${name}(...args) { const result = real.${name}(...args); (window.__sidebarCalls ??= []).push({ name: "${name}", args: JSON.parse(JSON.stringify(args.map((a) => Array.isArray(a) ? a.map((x) => x?.name ?? x) : a))), result }); return result; }`).join("\n");
  const modules = {
    "/events.js": wrap("/events.js?real", ["saveSkins", "restoreAnimation", "restoreSkins", "removeAttachments", "setFirstRenderFlag"]),
    "/ui.js": wrap("/ui.js?real", ["resetUI", "createAnimationSelector"]),
  };
  await page.route((url) => modules[url.pathname] !== undefined && url.search === "", (route) =>
    route.fulfill({ contentType: "text/javascript", body: modules[new URL(route.request().url()).pathname] }));
  await page.reload();
  await page.waitForFunction(() => window.__fake.ready);
  await inPage(page, (h) => h.allRuntimes());
}

test("the first render rebuilds the sidebar and hands over the animation chosen in the scene before", { skip }, async () => {
  const { page, context } = await openSpinePage();
  await watchFirstRender(page);
  await showScene(page, prepareScene("3.8", "spineboy", ".json"));
  const first = await page.evaluate(() => window.__sidebarCalls.splice(0));
  // The first call is the arming that the scene start does.
  assert.deepEqual(first.map((call) => call.name), ["setFirstRenderFlag",
    "saveSkins", "resetUI", "createAnimationSelector", "restoreAnimation", "restoreSkins", "removeAttachments", "setFirstRenderFlag"]);
  const animations = first[3].args[0];
  assert.equal(animations.length, 11);
  assert.equal(animations[0], "aim");
  assert.deepEqual(first.at(-1).args, [false]);

  // The user picks "run"; the next scene's pass reads it before refilling and restores it.
  await page.evaluate(() => {
    const selector = document.getElementById("animationSelector");
    if (![...selector.options].some((option) => option.value === "run")) selector.add(new Option("run", "run"));
    selector.value = "run";
  });
  await showScene(page, prepareScene("4.1", "spineboy", ".skel"));
  const second = await page.evaluate(() => window.__sidebarCalls.splice(0));
  const call = (name) => second.find((entry) => entry.name === name);
  assert.deepEqual(call("restoreAnimation").args, ["run"]);
  assert.deepEqual(call("restoreSkins").args, [call("saveSkins").result]);

  // Once per scene, and again on the frame after the flag is set (an animation change).
  await inPage(page, (h) => h.frames(5));
  assert.deepEqual(await page.evaluate(() => window.__sidebarCalls.length), 0);
  await page.evaluate(async () => (await import("/events.js?real")).setFirstRenderFlag(true));
  await inPage(page, (h) => h.frames(3));
  assert.equal((await page.evaluate(() => window.__sidebarCalls)).filter((entry) => entry.name === "resetUI").length, 1);
  await context.close();
});

test("dispose stops the frame loop, hides the surface and frees every GL object of the scene", { skip }, async () => {
  const { page, context } = await openSpinePage();
  for (const version of Object.keys(FIXTURES)) {
    await showScene(page, prepareScene(version, "goblins", ".skel"));
    const result = await inPage(page, async (h) => {
      const whileShown = h.liveGLObjects();
      h.loader.disposeSpine();
      h.drawn.length = 0;
      await h.frames(4);
      return { whileShown, afterDispose: h.liveGLObjects(), drawn: h.drawn.length, hidden: document.getElementById("spineCanvas").hidden, skeletons: Object.keys(h.loader.skeletons).length };
    });
    assert.ok(result.whileShown.Texture >= 1, `${version}: textures while shown`);
    assert.deepEqual(result.afterDispose, {}, version);
    assert.equal(result.drawn, 0, version);
    assert.equal(result.hidden, true);
    assert.equal(result.skeletons, 0);
  }
  await context.close();
});

test("an overlapping load is ignored: the newer scene wins and the older one leaves nothing behind", { skip }, async () => {
  const { page, context } = await openSpinePage();
  const older = prepareScene("3.6", "goblins", ".skel");
  const newer = prepareScene("4.2", "coin", ".json");
  // Page images of the older scene arrive late, after it was replaced.
  await page.route("**/goblins.png", async (route) => {
    await new Promise((resolve) => setTimeout(resolve, 600));
    await route.continue();
  });

  const outcome = await inPage(page, async (h, { older, newer }) => {
    const results = {};
    // Replaced while its version is read.
    h.loader.loadSpineModel(older.dirName, older.fileNames);
    h.loader.loadSpineModel(newer.dirName, newer.fileNames);
    await h.until(() => h.loader.skeletons["0"], "newer scene");
    await new Promise((resolve) => setTimeout(resolve, 300));
    results.duringVersionRead = h.describeScene();

    // Replaced while its files load: its late page image must be freed too.
    h.loader.disposeSpine();
    h.loader.loadSpineModel(older.dirName, older.fileNames);
    await new Promise((resolve) => setTimeout(resolve, 150));
    h.loader.disposeSpine();
    h.loader.loadSpineModel(newer.dirName, newer.fileNames);
    await new Promise((resolve) => setTimeout(resolve, 1200));
    results.duringFileLoad = h.describeScene();
    h.loader.disposeSpine();
    await h.frames(2);
    results.liveAfterDispose = h.liveGLObjects();

    // Disposed while loading, with no newer scene.
    h.loader.loadSpineModel(older.dirName, older.fileNames);
    await new Promise((resolve) => setTimeout(resolve, 100));
    h.loader.disposeSpine();
    h.drawn.length = 0;
    await new Promise((resolve) => setTimeout(resolve, 1200));
    results.disposed = { skeletons: Object.keys(h.loader.skeletons).length, drawn: h.drawn.length, live: h.liveGLObjects() };
    return results;
  }, { older, newer });

  for (const key of ["duringVersionRead", "duringFileLoad"]) {
    assert.equal(outcome[key].version, "4.2", key);
    assert.equal(outcome[key].bones, 7, key);
    assert.deepEqual(outcome[key].layers, ["0"], key);
  }
  assert.deepEqual(outcome.liveAfterDispose, {});
  assert.deepEqual(outcome.disposed, { skeletons: 0, drawn: 0, live: {} });
  assert.deepEqual(await logs(page), []);
  await context.close();
});

test("failures are logged with the file and the reason, and nothing is stored", { skip }, async () => {
  const { page, context, errors } = await openSpinePage();
  const capitals = prepareScene("3.8", "coin", ".skel");
  const missingPage = prepareScene("4.0", "coin", ".json", { as: "nopage" });
  rmSync(path.join(missingPage.dirName, "coin.png"));
  const missingLayer = { ...prepareScene("3.7", "coin", ".skel", { as: "lonely" }) };
  missingLayer.fileNames = [...missingLayer.fileNames, "_bg.skel"];
  const refused = prepareScene("3.8", "coin", ".json", { as: "refused" });
  writeFileSync(path.join(refused.dirName, "refused.json"), JSON.stringify({ skeleton: { spine: "3.8.55" }, bones: [{ name: "root" }], slots: [{ name: "a", bone: "nope" }] }));
  const unknown = prepareScene("3.8", "coin", ".json", { as: "old" });
  writeFileSync(path.join(unknown.dirName, "old.json"), JSON.stringify({ skeleton: { spine: "3.5.51" } }));

  const cases = [
    [{ ...capitals, fileNames: ["coin", ".SKEL", ".atlas"] }, /coin\.SKEL: no Spine runtime for version ""/],
    [missingPage, /nopage\.json: .*coin\.png/],
    [missingLayer, /lonely\.skel: .*lonely_bg\.skel/],
    [refused, /refused\.json: .*nope/],
    [unknown, /old\.json: no Spine runtime for version "3\.5"/],
  ];
  for (const [scene, expected] of cases) {
    await page.evaluate(() => (window.__fake.logs.length = 0));
    const result = await inPage(page, async (h, s) => {
      h.loader.disposeSpine();
      h.loader.loadSpineModel(s.dirName, s.fileNames);
      await h.until(() => window.__fake.logs.length > 0, "a logged failure");
      h.drawn.length = 0;
      await h.frames(4);
      return { logs: window.__fake.logs, skeletons: Object.keys(h.loader.skeletons).length, drawn: h.drawn.length };
    }, scene);
    assert.ok(result.logs.some((line) => expected.test(line)), `${expected}: ${result.logs}`);
    assert.equal(result.skeletons, 0, String(expected));
    assert.equal(result.drawn, 0, String(expected));
  }

  // A runtime that refuses the surface's context: the load ends with its line on the log.
  const noContext = prepareScene("4.0", "coin", ".json", { as: "nocontext" });
  const withoutContext = await inPage(page, async (h, s) => {
    const real = h.spines["4.0"];
    h.spines["4.0"] = { ...real, ManagedWebGLRenderingContext: class { constructor() { throw new Error("context refused"); } } };
    window.__fake.logs.length = 0;
    try {
      h.loader.disposeSpine();
      await h.loader.loadSpineModel(s.dirName, s.fileNames);
    } finally {
      h.spines["4.0"] = real;
    }
    return { logs: window.__fake.logs, skeletons: Object.keys(h.loader.skeletons).length };
  }, noContext);
  assert.deepEqual(withoutContext, { logs: [`Spine scene not loaded: ${noContext.dirName}nocontext.json: context refused`], skeletons: 0 });
  assert.deepEqual(errors, []);
  await context.close();
});

test("a scene opened while its runtime is still loading waits for it", { skip }, async () => {
  let releaseRuntime;
  const runtimeHeld = new Promise((resolve) => (releaseRuntime = resolve));
  const { page, context } = await session.open({
    viewport: { width: 320, height: 240 },
    beforeLoad: (page) => page.route("**/vendor/spine/4.2/spine-webgl.mjs", async (route) => {
      await runtimeHeld;
      await route.continue();
    }),
  });
  const scene = prepareScene("4.2", "coin", ".skel");
  const loaded = page.evaluate(async ({ dirName, fileNames }) => {
    const loader = await import("/spine-loader.js");
    loader.loadSpineModel(dirName, fileNames);
    for (let wait = 0; wait < 500 && !loader.skeletons["0"]; wait++) await new Promise((resolve) => setTimeout(resolve, 20));
    return loader.skeletons["0"]?.skeleton.data.animations[0].name;
  }, scene);
  await page.waitForTimeout(300);
  releaseRuntime();
  assert.equal(await loaded, "animation");
  assert.deepEqual(await logs(page), []);
  await context.close();
});

test("4.2 physics runs on the skeleton clock", { skip }, async () => {
  const { page, context } = await openSpinePage();
  await showScene(page, prepareScene("4.2", "cloud-pot", ".skel"));
  const times = await inPage(page, async (h) => {
    const skeleton = h.loader.skeletons["0"].skeleton;
    const before = skeleton.time;
    await h.frames(5);
    return [before, skeleton.time];
  });
  assert.ok(times[1] > times[0], `skeleton time ${times}`);
  await context.close();
});

test("the six runtimes load side by side, each with the whole interface, and nothing leaks into window", async () => {
  const { page, context } = await openSpinePage();
  const result = await inPage(page, (h) => {
    const names = ["ManagedWebGLRenderingContext", "Shader", "PolygonBatcher", "SkeletonRenderer", "AssetManager", "Matrix4", "Vector2",
      "AtlasAttachmentLoader", "SkeletonBinary", "SkeletonJson", "Skeleton", "AnimationStateData", "AnimationState", "Skin"];
    const versions = Object.keys(h.spines).sort();
    return {
      versions,
      missing: versions.flatMap((v) => names.filter((name) => typeof h.spines[v][name] !== "function").map((name) => `${v}:${name}`)),
      skinOperations: versions.filter((v) => ["setAttachment", "removeAttachment", "addSkin"].every((op) => typeof h.spines[v].Skin.prototype[op] === "function")),
      loadBinary: versions.filter((v) => typeof h.spines[v].AssetManager.prototype.loadBinary === "function"),
      glAssetManager: ["3.6", "3.7", "3.8"].every((v) => h.spines[v].AssetManager === h.spines[v].webgl.AssetManager),
      distinct: new Set(versions.map((v) => h.spines[v].Skeleton)).size,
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
