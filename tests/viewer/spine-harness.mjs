// Node-side helpers of the Spine scene tests: fixtures copied under the names the scan pairs
// (edited where a case needs it), and a page that drives Spine kinds of its own through the
// Scene contract with the in-page helpers of spine-page.mjs.
import { execFileSync } from "node:child_process";
import {
  copyFileSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import os from "node:os";
import path from "node:path";
import { fixturesRoot, startSession } from "./harness.mjs";

export const spineFixtures = path.join(fixturesRoot, "spine");
export const skip = existsSync(spineFixtures)
  ? false
  : `Spine fixtures not found at ${spineFixtures} (set TORVANE_FIXTURES)`;
export const VERSIONS = ["3.6", "3.7", "3.8", "4.0", "4.1", "4.2"];

// A fixture folder's skeleton in one form and its atlas, by extension: the skeleton's stem
// is not the atlas base in most of them (coin-pro.skel beside coin.atlas).
function fixtureFiles(source, form) {
  const files = readdirSync(source);
  return { skeleton: files.find((file) => file.endsWith(form)), atlas: files.find((file) => file.endsWith(".atlas")) };
}

// The forms a fixture has: 4.3's are JSON only.
export const formsOf = (version, name) =>
  [".skel", ".json"].filter((form) => fixtureFiles(path.join(spineFixtures, version, name), form).skeleton);

// The atlas with `pma: true` under each page's name (the 4.x format: a page is the first line
// of a block, its fields follow), and each page picture premultiplied by ImageMagick.
function premultiply(folder, atlasFile) {
  const lines = readFileSync(atlasFile, "utf8").split("\n");
  const marked = lines.flatMap((line, i) =>
    line.trim() !== "" && (i === 0 || lines[i - 1].trim() === "") ? [line, "pma: true"] : [line],
  );
  writeFileSync(atlasFile, marked.join("\n"));
  for (const picture of readdirSync(folder).filter((file) => file.endsWith(".png"))) {
    const file = path.join(folder, picture);
    execFileSync(
      "convert",
      [file, "-alpha", "on", "(", "+clone", "-alpha", "extract", ")"].concat([
        "-channel",
        "RGB",
        "-compose",
        "Multiply",
        "-composite",
        file,
      ]),
    );
  }
}

// A page server and browser for one test file, with a scratch folder for its scenes.
export async function startSpineSession() {
  const session = await startSession();
  const scratch = mkdtempSync(path.join(os.tmpdir(), "torvane-spine-"));
  return {
    open: session.open,
    scratch,

    // Copies one fixture into a folder of its own, in one form, renamed as the scan expects:
    // the skeleton named after its atlas (coin.skel beside coin.atlas), page images and license
    // kept. `edit(json)` changes a JSON skeleton in place; `premultiplied` makes its atlas and
    // pages premultiplied. Returns the directory key and the scene entry.
    prepareScene(version, name, form, { as = name, layer = "", edit, premultiplied = false } = {}) {
      const source = path.join(spineFixtures, version, name);
      const folder = path.join(scratch, `${version}-${name}-${form}-${as}${premultiplied ? "-pma" : ""}`);
      mkdirSync(folder, { recursive: true });
      const skeletonFile = path.join(folder, `${as}${layer}${form}`);
      const atlasFile = path.join(folder, `${as}${layer}.atlas`);
      const { skeleton, atlas } = fixtureFiles(source, form);
      copyFileSync(path.join(source, skeleton), skeletonFile);
      copyFileSync(path.join(source, atlas), atlasFile);
      for (const file of readdirSync(source).filter((file) => file.endsWith(".png") || file === "license.txt")) {
        copyFileSync(path.join(source, file), path.join(folder, file));
      }
      if (edit) {
        const json = JSON.parse(readFileSync(skeletonFile, "utf8"));
        edit(json);
        writeFileSync(skeletonFile, JSON.stringify(json));
      }
      if (premultiplied) premultiply(folder, atlasFile);
      return { dirName: `${folder}/`, fileNames: [as, form, ".atlas"] };
    },

    // Several fixtures in one folder as one scene: the first is the main skeleton, the others
    // layers named stem + suffix.
    prepareLayeredScene(form, parts) {
      const folder = path.join(scratch, `layers-${form}-${parts.length}`);
      mkdirSync(folder, { recursive: true });
      const fileNames = ["hero", form, ".atlas"];
      for (const { version, name, suffix } of parts) {
        const source = path.join(spineFixtures, version, name);
        const { skeleton, atlas } = fixtureFiles(source, form);
        copyFileSync(path.join(source, skeleton), path.join(folder, `hero${suffix}${form}`));
        copyFileSync(path.join(source, atlas), path.join(folder, `hero${suffix}.atlas`));
        for (const file of readdirSync(source).filter((file) => file.endsWith(".png")))
          copyFileSync(path.join(source, file), path.join(folder, file));
        if (suffix) fileNames.push(`${suffix}${form}`);
      }
      return { dirName: `${folder}/`, fileNames };
    },

    // A viewer page with every runtime loaded by the helpers, and its GL objects counted.
    async openSpinePage(options) {
      const viewer = await session.open(options);
      await inPage(viewer.page, async (h) => {
        h.trackGLObjects();
        await h.loadRuntimes();
      });
      return viewer;
    },

    async close() {
      await session.close();
      rmSync(scratch, { recursive: true, force: true });
    },
  };
}

// Runs fn(helpers, arg) in the page with the helper module; the source goes in as an
// expression, which the page's policy allows where it forbids building a function in the page.
export function inPage(page, fn, arg) {
  return page.evaluate(`import("/@tests/spine-page.mjs").then((helpers) =>
    (${fn.toString()})(helpers, ${JSON.stringify(arg) ?? "undefined"}))`);
}

// Ends the page's scene (window.scene) and loads another with the page's kind (window.kind).
// Resolves to its description, or { error }.
export const showScene = (page, scene, { carried } = {}) =>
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
