// A Spine scene's files: the runtime version its skeleton names, the skeletons and atlases of
// the scene (the main one and its background layers) loaded through a runtime's asset manager,
// what the atlases tell, the pictures let go, and the words of a failure.
import { messageOf } from "../../errors.js";
import { inDirectory, spineFiles } from "../../lists.js";
import { invalidJson, readLocalFile, whyNotGiven } from "../../local-files.js";
import { mark } from "../../shell.js";
import { skeletonVersion } from "../../spine/version.js";

// The runtime version a skeleton file names ("3.8", "4.2") and whether it is binary, told by
// its content.
export async function spineVersion(path) {
  const bytes = new Uint8Array(await (await readLocalFile(path)).arrayBuffer());
  try {
    return skeletonVersion(bytes);
  } catch (error) {
    if (!(error instanceof SyntaxError)) throw error;
    throw await invalidJson(new TextDecoder().decode(bytes), error, "the skeleton file");
  }
}

// The runtimes give no reason for a file that did not load: the file service does. A page
// that failed fails its atlas too, which the runtime's message then names, and which has
// nothing more to say; the runtime's messages stand when the service gave every file.
async function loadFailures(errors, files) {
  const failed = Object.entries(errors);
  const namer = (path) => {
    const skeleton = files.find((file) => file.atlas === path)?.skeleton;
    const atlas = failed.find(([other, message]) => other !== path && message.includes(path))?.[0];
    return skeleton ?? atlas ?? files[0].atlas;
  };
  const reasons = await Promise.all(failed.map(([path]) => whyNotGiven(path, namer(path))));
  const given = reasons.filter(Boolean);
  return given.length > 0 ? given : failed.map(([, message]) => message);
}

// The JSON readers fail on a bone, slot, constraint or skin without a name with "name cannot
// be null.", which says neither which nor that the file is at fault: the first such item.
function unnamedItem(text) {
  let root;
  try {
    root = JSON.parse(text);
  } catch {
    return undefined;
  }
  for (const list of ["bones", "slots", "ik", "transform", "path", "physics", "skins"]) {
    const items = root?.[list];
    if (!Array.isArray(items)) continue;
    const index = items.findIndex((item) => typeof item?.name !== "string" || item.name === "");
    if (index >= 0) return `item ${index + 1} of its "${list}" has no name`;
  }
  return undefined;
}

export function failure(file, reason) {
  return new Error(`${file}: ${messageOf(reason)}`);
}

// A skeleton of `file` that could not be read (`text`: a JSON file's text), in words that say
// what is wrong with it.
export function skeletonFailure(file, error, binary, text) {
  // A binary reader that runs past the end of a cut-short file names only the bounds.
  if (binary && error instanceof RangeError)
    return failure(file, `the file ends inside its data; is it cut short? (${error.message})`);
  // The JSON reader does not say which item lacks its name: the skeleton's text does.
  const unnamed = binary ? undefined : unnamedItem(text);
  if (unnamed) return failure(file, `the skeleton file is damaged: ${unnamed}`);
  return failure(file, error);
}

// The 4.2 asset loader also keeps a promise per asset, which rejects when the asset fails and
// which nothing awaits. The load reads failures from `errors`, so each promise is marked
// handled as it is stored, and a missing file is no uncaught rejection.
export function markAssetPromisesHandled(assets) {
  if (!assets.cache) return;
  assets.cache.assetsLoaded = new Proxy(
    {},
    {
      set(promises, path, promise) {
        promise.catch(() => {});
        promises[path] = promise;
        return true;
      },
    },
  );
}

// The files of the entry's scene, each { skeleton, atlas }: the main skeleton first, then the
// layers in entry order.
export function sceneFiles(dirName, entry) {
  return spineFiles(entry).map(({ skeleton, atlas }) => ({
    skeleton: dirName + skeleton,
    atlas: inDirectory(dirName, atlas),
  }));
}

// Loads every file of `files` into `assets`. Rejects with `signal.reason` once it has aborted,
// or with one failure that names every file that failed.
export async function loadFiles(assets, files, binary, signal) {
  for (const { skeleton, atlas } of files) {
    if (binary) assets.loadBinary(skeleton);
    else assets.loadText(skeleton);
    assets.loadTextureAtlas(atlas);
  }
  // Polled between tasks, not display frames: the first frames of a page wait for its
  // compositor to start, and the files are there well before.
  while (!assets.isLoadingComplete()) await new Promise((resolve) => setTimeout(resolve));
  mark("model files fetched");
  // Files of a scene ended meanwhile arrive after its dispose; they are released here.
  if (signal.aborted) {
    assets.dispose();
    throw signal.reason;
  }
  // One message holds every failure.
  if (Object.keys(assets.errors).length > 0) {
    const reasons = await loadFailures(assets.errors, files);
    signal.throwIfAborted();
    throw failure(files[0].skeleton, reasons.join("; "));
  }
}

// The skeleton data of one of the scene's files, read through the runtime `spine`.
export function readSkeletonData(spine, assets, { skeleton, atlas }, binary) {
  const attachmentLoader = new spine.AtlasAttachmentLoader(assets.get(atlas));
  const reader = binary ? new spine.SkeletonBinary(attachmentLoader) : new spine.SkeletonJson(attachmentLoader);
  return reader.readSkeletonData(assets.get(skeleton));
}

// What the atlases tell: the main one's page count, and whether any marks its pages
// premultiplied. Only the 4.x atlas format marks a page so (`pma: true`); the 3.x runtimes
// read no such field, and their pages count as straight.
export function atlasPages(assets, files) {
  return {
    pages: assets.get(files[0].atlas).pages.length,
    premultiplied: files.some(({ atlas }) => assets.get(atlas).pages.some((page) => page.pma)),
  };
}

// The textures of the pictures the asset manager loaded: it keeps its files in `assets`, 4.2
// in `cache.assets`; an atlas holds its pages' textures.
function* pictureTextures(assets) {
  for (const asset of Object.values(assets.cache?.assets ?? assets.assets ?? {}))
    yield* asset?.pages?.map((page) => page.texture) ?? [asset];
}

// A picture's decoded pixels belong to its image element until the script heap collects it,
// which sees only the small element: a scene's pictures are let go at its dispose, or every
// scene shown would keep its pages' pixels for an unknown while.
export function releasePictures(assets) {
  for (const texture of pictureTextures(assets)) texture?.getImage?.()?.removeAttribute?.("src");
}

// Each picture up to the GL context again, once the context lost has come back.
export function restorePictures(assets) {
  for (const texture of pictureTextures(assets)) texture?.restore?.();
}
