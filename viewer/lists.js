// Pure rules of the sidebar's and the library's lists: natural order, option labels and
// values, the scene search of a directory change, the files of a scene entry and the search by
// name; and the rounding of sizes to whole pixels. No page access, so node can test them directly.

// Nearest integer, halves going up.
export const roundHalfUp = (value) => Math.floor(value + 0.5);

export function getSortableKey(str, padLength = 16) {
  return (str ?? "").replace(/[0-9]+/g, (run) => run.padStart(padLength, "0"));
}

// Ascending by the natural key of `keyOf(item)`; Array.prototype.sort is stable, so ties
// keep their incoming order. Keys compare by UTF-16 code units, not by locale.
export function sortNaturally(items, keyOf = (item) => item) {
  const keyed = items.map((item) => ({ item, key: getSortableKey(keyOf(item)) }));
  keyed.sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
  return keyed.map(({ item }) => item);
}

function lastComponent(path) {
  return path.split("/").filter(Boolean).at(-1) ?? "";
}

// The last component of a path, as messages name a file; the folder that holds it.
export const baseName = (path) => lastComponent(path) || path;
export const folderName = (path) => path.slice(0, path.replace(/\/+$/, "").lastIndexOf("/")) || "/";

// A Live2D entry is [stem, moc extension]; every other is a Spine skeleton with its atlas.
export const isLive2DEntry = ([, extension]) => extension.toLowerCase().includes(".moc");

// A Spine entry's atlas is an extension after its stem (".atlas"), or the atlas's path from
// the skeleton's folder ("./symbols.atlas", "../symbols.atlas") when it is not named after the
// skeleton. The name below the directory either way; "../" where the atlas lies above it.
function atlasFile(stem, atlas) {
  if (!atlas.startsWith("./") && !atlas.startsWith("../")) return stem + atlas;
  const folder = stem.split("/").slice(0, -1);
  let above = "";
  let path = atlas.startsWith("./") ? atlas.slice(2) : atlas;
  for (; path.startsWith("../"); path = path.slice(3)) {
    if (folder.length > 0) folder.pop();
    else above += "../";
  }
  return above + folder.map((part) => `${part}/`).join("") + path;
}

// A Spine scene's files below its directory: the skeleton and its atlas, then each background
// layer with the atlas named after it.
export function spineFiles([stem, extension, atlas, ...layerSuffixes]) {
  return [
    { skeleton: stem + extension, atlas: atlasFile(stem, atlas) },
    ...layerSuffixes.map((suffix) => ({ skeleton: stem + suffix, atlas: stem + suffix.split(".")[0] + atlas })),
  ];
}

// A directory ("/m/game/") and a name below it that may climb ("../symbols.atlas") as one path.
export function inDirectory(dir, name) {
  const kept = [];
  for (const part of (dir + name).split("/")) {
    if (part !== "..") kept.push(part);
    else if (kept.length > 1) kept.pop();
  }
  return kept.join("/");
}

// The files of a scene entry, below its directory, as its kind's loader reads them: a Spine
// skeleton with its atlas and each background layer with its own, or a Live2D moc with the
// descriptions tried beside it.
function sceneFiles(entry) {
  const [stem, extension] = entry;
  if (isLive2DEntry(entry)) {
    const descriptions = extension.toLowerCase().includes(".moc3") ? [".model3.json"] : [".json", ".model.json"];
    return [extension, ...descriptions].map((suffix) => stem + suffix);
  }
  return spineFiles(entry).flatMap(({ skeleton, atlas }) => [skeleton, atlas]);
}

// A skeleton's other form is one scene with it: hero.json opens the scene of hero.skel, and
// the other way round. The start of the other form's name, in lower case.
function otherFormPrefix([stem, extension]) {
  const name = (stem + extension).toLowerCase();
  const skel = name.indexOf(".skel");
  const at = skel !== -1 ? skel : name.indexOf(".json");
  return at === -1 ? undefined : name.slice(0, at) + (skel !== -1 ? ".json" : ".skel");
}

function opensScene(entry, file) {
  if (sceneFiles(entry).includes(file)) return true;
  const prefix = !isLive2DEntry(entry) && otherFormPrefix(entry);
  return Boolean(prefix) && file.toLowerCase().startsWith(prefix);
}

// The files of a scene entry of the directory `dir`, as absolute paths.
export const sceneFilePaths = (dir, entry) => sceneFiles(entry).map((name) => inDirectory(dir, name));

// The scene that the file at `path` belongs to: { dir, index } in the scene map, or
// undefined when the path is no file of a scene (a folder or an archive was opened). A file of
// several (an atlas that skeletons share) gives the first.
export function sceneOfFile(dirFiles, path) {
  for (const [dir, entries] of Object.entries(dirFiles)) {
    if (!path.startsWith(dir)) continue;
    const index = entries.findIndex((entry) => opensScene(entry, path.slice(dir.length)));
    if (index !== -1) return { dir, index };
  }
  return undefined;
}

// Text as the search compares it: compatibility forms as their plain ones (full-width letters,
// ligatures), then case-folded; upper before lower case folds "ß" to "ss" as full case folding does.
export const searchFolded = (text) => text.normalize("NFKC").toUpperCase().toLowerCase();

// The folder that holds every directory of `dirs` (keys with their trailing "/").
function commonFolder(dirs) {
  let common = dirs[0] ?? "";
  for (const dir of dirs)
    while (!dir.startsWith(common)) common = common.slice(0, common.lastIndexOf("/", common.length - 2) + 1);
  return common;
}

// The scenes of the scene map `dirFiles` that the search `query` leaves, grouped by directory
// in natural order, each scene in map order: [{ dir, label, entries }], without the
// directories left empty. A directory is labelled by its path below the folder that holds them
// all (that folder by its name). A scene is left when every word of the query, folded, lies in
// its directory's label or its stem (its name, with the folders below the directory); an empty
// query leaves every scene.
export function searchScenes(dirFiles, query) {
  const dirs = sortNaturally(Object.keys(dirFiles));
  const root = commonFolder(dirs);
  const words = searchFolded(query).split(/\s+/).filter(Boolean);
  return dirs
    .map((dir) => {
      const label = dir === root ? lastComponent(dir) : dir.slice(root.length, -1);
      if (words.length === 0) return { dir, label, entries: dirFiles[dir] };
      const folded = searchFolded(label);
      const entries = dirFiles[dir].filter(([stem]) => {
        const name = searchFolded(stem);
        return words.every((word) => folded.includes(word) || name.includes(word));
      });
      return { dir, label, entries };
    })
    .filter(({ entries }) => entries.length > 0);
}

// The first few of a list of paths, for a message.
export function fewOf(paths, most = 5) {
  return paths.length > most ? `${paths.slice(0, most).join(", ")}, …` : paths.join(", ");
}

// A motion or expression definition names its file under `file` (Cubism 2) or `File` (Cubism 3+).
function definitionLabel(definition) {
  const file = definition?.file ?? definition?.File ?? "";
  return file.slice(file.lastIndexOf("/") + 1);
}

export function dirOptions(dirs) {
  return dirs.map((dir) => ({ value: dir, label: lastComponent(dir) }));
}

// A scene is named by the last component of its stem.
export const sceneLabel = (stem) => lastComponent(stem);

export function sceneOptions(sceneIds) {
  return sceneIds.map(([stem]) => ({ value: stem, label: sceneLabel(stem) }));
}

// Live2D motions come as a map from group name to definitions, Spine animations as a list:
// the skeleton data's animations, or their names. A file name that several groups list is
// labelled with its group ("Idle: m05.mtn"), so no two entries look alike; twins stay together.
export function animationOptions(animations) {
  if (Array.isArray(animations)) {
    return animations.map((animation) => animation?.name ?? animation).map((name) => ({ value: name, label: name }));
  }
  const motions = Object.entries(animations).flatMap(([group, definitions]) =>
    definitions.map((definition, index) => ({ group, index, file: definitionLabel(definition) })),
  );
  const groupsOf = new Map();
  for (const { group, file } of motions) groupsOf.set(file, (groupsOf.get(file) ?? new Set()).add(group));
  const sorted = sortNaturally(motions, ({ group, file }) => `${file}\0${group}`);
  return sorted.map(({ group, index, file }) => ({
    value: `${group},${index}`,
    label: groupsOf.get(file).size > 1 && group !== "" ? `${group}: ${file}` : file,
  }));
}

// None when the model defines none; else "Default" (the model's own face, `textKey` naming its
// translation) first.
export function expressionOptions(expressions) {
  if (expressions.length === 0) return [];
  const options = expressions.map((expression, index) => ({
    value: String(index),
    label: definitionLabel(expression),
  }));
  return [
    { value: "", label: "Default", textKey: "defaultExpression" },
    ...sortNaturally(options, (option) => option.label),
  ];
}

// Group names may contain commas; the index never does, so the value splits at its last comma.
export function parseMotionValue(value) {
  const comma = value.lastIndexOf(",");
  return { group: value.slice(0, comma), index: Number(value.slice(comma + 1)) };
}

// The largest digit run of a stem, in decimal without leading zeros, or null without digits.
// Runs are compared as text (longer wins, then by digits) so runs of any length stay exact.
export function largestNumber(stem) {
  const runs = (stem.match(/[0-9]+/g) ?? []).map((run) => run.replace(/^0+(?=.)/, ""));
  if (runs.length === 0) return null;
  return runs.reduce((a, b) => (b.length > a.length || (b.length === a.length && b > a) ? b : a));
}

// Index of the first scene whose stem contains `number`; the first scene when none does.
export function findSceneIndex(sceneIds, number) {
  if (number === null) return 0;
  return Math.max(
    0,
    sceneIds.findIndex(([stem]) => stem.includes(number)),
  );
}
