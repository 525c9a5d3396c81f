// Pure rules of the sidebar's and the library's lists: natural order, option labels and
// values, the scene search of a directory change and the search by name; and the rounding of
// sizes to whole pixels. No page access, so node can test them directly.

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

// The files of a scene entry, below its directory, as its kind's loader reads them: a Spine
// skeleton with its atlas and each background layer with its own, or a Live2D moc with the
// descriptions tried beside it.
function sceneFiles([stem, extension, atlasExtension, ...layerSuffixes]) {
  if (extension.includes(".moc")) {
    const descriptions = extension.includes(".moc3") ? [".model3.json"] : [".json", ".model.json"];
    return [extension, ...descriptions].map((suffix) => stem + suffix);
  }
  const layerFiles = layerSuffixes.flatMap((suffix) => [suffix, suffix.split(".")[0] + atlasExtension]);
  return [extension, atlasExtension, ...layerFiles].map((suffix) => stem + suffix);
}

// The files of a scene entry of the directory `dir`, as absolute paths.
export const sceneFilePaths = (dir, entry) => sceneFiles(entry).map((name) => dir + name);

// The scene that the file at `path` belongs to: { dir, index } in the scene map, or
// undefined when the path is no file of a scene (a folder or an archive was opened).
export function sceneOfFile(dirFiles, path) {
  for (const [dir, entries] of Object.entries(dirFiles)) {
    if (!path.startsWith(dir)) continue;
    const index = entries.findIndex((entry) => sceneFiles(entry).includes(path.slice(dir.length)));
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
