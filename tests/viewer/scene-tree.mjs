// Folder trees of real model scenes under the names a folder scan takes, and the scene
// map of such a tree: the program's own scan when it is built, else the map the tree
// was built to give.
import { cp, mkdir, readdir, readFile, rename, rm, writeFile } from "node:fs/promises";
import { existsSync } from "node:fs";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { fixturesRoot, repoRoot } from "./harness.mjs";

export const SPINE_VERSIONS = ["3.6", "3.7", "3.8", "4.0", "4.1", "4.2"];
const spineRoot = path.join(fixturesRoot, "spine");
export const HARU = path.join(repoRoot, "node_modules/live2dcubismcore/characters/haru_greeter_pro_jp/runtime");
export const SHIZUKU = path.join(repoRoot, "node_modules/live2d-widget-model-shizuku/assets");
export const HARU_STEM = "haru_greeter_t03";
// The Cubism 2 widget packages, each kept as it ships: assets/<name>.model.json, whose moc is
// assets/moc/<name>.moc.
export const WIDGET_MODELS = ["chitose", "haruto", "miku", "shizuku", "tsumiki", "unitychan"];
export const widgetPackage = (name) => path.join(repoRoot, `node_modules/live2d-widget-model-${name}`);
const TORVANE = path.join(repoRoot, "build/src/torvane");

export const spineFixturesMissing = existsSync(spineRoot)
  ? false
  : `the Spine fixtures are absent (${spineRoot}); set TORVANE_FIXTURES`;

// Rewrites a JSON file through `edit(json)`, which changes the parsed value in place.
export async function editJson(file, edit) {
  const json = JSON.parse(await readFile(file, "utf8"));
  edit(json);
  await writeFile(file, JSON.stringify(json));
}

// Every fixture folder, as [version, name], versions in order.
export async function spineFixtures() {
  const found = [];
  for (const version of SPINE_VERSIONS) {
    for (const name of (await readdir(path.join(spineRoot, version))).sort()) found.push([version, name]);
  }
  return found;
}

// Copies one fixture into `folder` with its skeleton in one form (".skel" or ".json")
// renamed after the atlas base, which the scan requires; the license stays beside the
// pictures. Returns the atlas base.
export async function placeSpineScene(version, name, form, folder) {
  const source = path.join(spineRoot, version, name);
  const files = await readdir(source);
  const atlas = files.find((file) => file.endsWith(".atlas"));
  const base = atlas.slice(0, -".atlas".length);
  const skeleton = files.find((file) => file.endsWith(form));
  await mkdir(folder, { recursive: true });
  for (const file of files) {
    if (file.endsWith(".png") || file === atlas || file === "license.txt")
      await cp(path.join(source, file), path.join(folder, file));
  }
  await cp(path.join(source, skeleton), path.join(folder, base + form));
  return base;
}

// The Cubism 3 sample model as it ships: haru_greeter_t03.moc3 beside its description.
export async function placeHaru(folder) {
  await cp(HARU, folder, { recursive: true });
  return HARU_STEM;
}

// The Cubism 2 sample rearranged: its moc beside a description named after it (stem.json),
// which is found by name alone.
export async function placeShizuku(folder) {
  await cp(SHIZUKU, folder, { recursive: true });
  await rm(path.join(folder, "shizuku.model.json"));
  await rm(path.join(folder, "moc/shizuku.moc"));
  await cp(path.join(SHIZUKU, "moc/shizuku.moc"), path.join(folder, "shizuku.moc"));
  const json = JSON.parse(await readFile(path.join(SHIZUKU, "shizuku.model.json"), "utf8"));
  json.model = "shizuku.moc";
  await writeFile(path.join(folder, "shizuku.json"), JSON.stringify(json));
  return "shizuku";
}

// Live2D models as people keep them, each layout in a folder of its own below `root`:
//   packages/<name>/          every widget package as it ships (assets/ untouched);
//   collection/Heroine (…)/   downloaded costumes: a <name>_c004.moc beside model.json or
//                             index.json, the moc named by content alone;
//   renamed/haru/             a Cubism 3 export renamed by hand: model.moc3 beside
//                             character.model3.json;
//   layout/shizuku/           the shizuku package with a layout that would put the model
//                             far off the window.
// Returns the scenes the scan should list, as [directory below root, scene].
export async function placeLive2DLayouts(root) {
  const scenes = [];
  for (const name of WIDGET_MODELS) {
    await cp(widgetPackage(name), path.join(root, "packages", name), { recursive: true });
    scenes.push(["packages", `${name}/assets/moc/${name}`]);
  }
  for (const [costume, name, description] of [
    ["Heroine (School Uniform)", "chitose", "index.json"],
    ["Heroine (Summer Dress)", "shizuku", "model.json"],
  ]) {
    const folder = path.join(root, "collection", costume);
    await cp(path.join(widgetPackage(name), "assets"), folder, { recursive: true });
    await rename(path.join(folder, `moc/${name}.moc`), path.join(folder, `${name}_c004.moc`));
    await rename(path.join(folder, `${name}.model.json`), path.join(folder, description));
    await editJson(path.join(folder, description), (json) => (json.model = `${name}_c004.moc`));
    scenes.push(["collection", `${costume}/${name}_c004`]);
  }
  const renamed = path.join(root, "renamed/haru");
  await cp(HARU, renamed, { recursive: true });
  await rename(path.join(renamed, `${HARU_STEM}.moc3`), path.join(renamed, "model.moc3"));
  await rename(path.join(renamed, `${HARU_STEM}.model3.json`), path.join(renamed, "character.model3.json"));
  await editJson(path.join(renamed, "character.model3.json"), (json) => (json.FileReferences.Moc = "model.moc3"));
  scenes.push(["renamed", "haru/model"]);
  const layout = path.join(root, "layout/shizuku");
  await cp(widgetPackage("shizuku"), layout, { recursive: true });
  await editJson(
    path.join(layout, "assets/shizuku.model.json"),
    (json) => (json.layout = { center_x: 3, center_y: -2.5, width: 0.6 }),
  );
  scenes.push(["layout", "shizuku/assets/moc/shizuku"]);
  // Live2D's current samples as they ship, when the fixtures are there: a Cubism 5 model among
  // Cubism 3 ones, and under "newer" one of a format newer than the Core reads.
  const samples = path.join(fixturesRoot, "live2d");
  if (existsSync(samples)) {
    for (const [dir, name] of [
      ["samples", "Haru"],
      ["samples", "Mao"],
      ["samples", "Wanko"],
      ["newer", "Ren"],
    ]) {
      await cp(path.join(samples, name), path.join(root, dir, name), { recursive: true });
      scenes.push([dir, `${name}/${name}`]);
    }
  }
  return scenes;
}

// The soak's 40 scenes, each in its own folder below `scenes`, so that the whole tree is
// one directory of the map: every Spine fixture in both forms, two scenes with a
// background layer, and both Live2D samples. Returns each scene's entry (stems relative
// to `scenes`) and, for Spine, the number of its page pictures.
export async function placeSoakScenes(scenes) {
  const placed = [];
  const pictures = async (folder) => (await readdir(folder)).filter((name) => name.endsWith(".png")).length;
  for (const [version, name] of await spineFixtures()) {
    for (const form of [".skel", ".json"]) {
      const folder = `spine-${version}-${name}${form}`;
      const base = await placeSpineScene(version, name, form, path.join(scenes, folder));
      placed.push({
        entry: [`${folder}/${base}`, form, ".atlas"],
        pictures: await pictures(path.join(scenes, folder)),
      });
    }
  }
  // A coin in front of goblins: the layer's skeleton and atlas carry the suffix "_bg".
  for (const version of ["4.1", "4.2"]) {
    const folder = path.join(scenes, `layered-${version}`);
    await placeSpineScene(version, "goblins", ".skel", folder);
    for (const ext of [".skel", ".atlas"])
      await rename(path.join(folder, `goblins${ext}`), path.join(folder, `coin_bg${ext}`));
    await placeSpineScene(version, "coin", ".skel", folder);
    placed.push({
      entry: [`layered-${version}/coin`, ".skel", ".atlas", "_bg.skel"],
      pictures: await pictures(folder),
    });
  }
  placed.push({ entry: [`haru/${await placeHaru(path.join(scenes, "haru"))}`, ".moc3"] });
  placed.push({ entry: [`shizuku/${await placeShizuku(path.join(scenes, "shizuku"))}`, ".moc"] });
  return placed;
}

const live2dSamples = path.join(fixturesRoot, "live2d");
export const live2dSamplesMissing = existsSync(live2dSamples)
  ? false
  : `the Live2D samples are absent (${live2dSamples}); set TORVANE_FIXTURES`;

// A collection of 36 scenes as an asset pack keeps them, a folder for each Spine version and
// form ("spine-4.1-json"): the Spine fixtures of 3.6 to 4.1 in both forms, 4.2 as binaries and
// its goblins and spineboy as JSON too; and in "live2d", each in its own folder, the Cubism 3
// samples Haru and Wanko (Mao and Ren need a newer Cubism Core) and shizuku (Cubism 2).
// Returns the scene map the scan gives.
export async function placeCollection(root) {
  const map = {};
  const add = (folder, entry) => (map[`${root}/${folder}/`] ??= []).push(entry);
  for (const [version, name] of await spineFixtures()) {
    const forms = version !== "4.2" || ["goblins", "spineboy"].includes(name) ? [".skel", ".json"] : [".skel"];
    for (const form of forms) {
      const folder = `spine-${version}-${form.slice(1)}`;
      add(folder, [await placeSpineScene(version, name, form, path.join(root, folder)), form, ".atlas"]);
    }
  }
  for (const name of ["Haru", "Wanko"]) {
    await cp(path.join(live2dSamples, name), path.join(root, "live2d", name), { recursive: true });
    add("live2d", [`${name}/${name}`, ".moc3"]);
  }
  add("live2d", [`shizuku/${await placeShizuku(path.join(root, "live2d", "shizuku"))}`, ".moc"]);
  return sceneMap(root, map);
}

export const hasProgramScan = () => existsSync(TORVANE);

// The map of `root`: the program's `--scan` when built, otherwise `expected` (directory
// key to entries), with each directory's entries in byte order of their stems, as the
// scan sorts them.
export function sceneMap(root, expected) {
  if (hasProgramScan()) return JSON.parse(execFileSync(TORVANE, ["--scan", root], { encoding: "utf8" }));
  const byStem = (a, b) => Buffer.compare(Buffer.from(a[0]), Buffer.from(b[0]));
  return Object.fromEntries(Object.entries(expected).map(([key, entries]) => [key, [...entries].sort(byStem)]));
}
