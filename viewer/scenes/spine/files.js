// A Spine scene's files: the runtime version its skeleton names, the skeletons and atlases of
// the scene (the main one and its background layers) loaded through a runtime's asset manager,
// what the atlases tell, the pictures let go, and the words of a failure.
import { convertFileSrc, mark } from "../../shell.js";
import { versionFromSkeletonBytes, versionFromSkeletonJson } from "../../spine/version.js";

// The runtime version named by a skeleton file: "3.8", "4.2"; "" when the extension names neither form.
export async function spineVersion(path, extension) {
  if (extension.includes(".skel"))
    return versionFromSkeletonBytes(new Uint8Array(await (await readLocalFile(path)).arrayBuffer()));
  if (extension.includes(".json")) return versionFromSkeletonJson(await (await readLocalFile(path)).text());
  return "";
}

async function readLocalFile(path) {
  const response = await fetch(convertFileSrc(path));
  if (!response.ok) throw new Error(`Couldn't read ${path}: status ${response.status}`);
  return response;
}

export function failure(file, reason) {
  return new Error(`${file}: ${reason instanceof Error ? reason.message : reason}`);
}

// A skeleton of `file` that could not be read: a binary reader that runs past the end of a
// cut-short file names only the bounds.
export function skeletonFailure(file, error, binary) {
  const cutShort = binary && error instanceof RangeError;
  return failure(file, cutShort ? `the file ends inside its data; is it cut short? (${error.message})` : error);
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
// layers in entry order. A layer's atlas is named by the text of its suffix before the first ".".
export function sceneFiles(dirName, [stem, skeletonExtension, atlasExtension, ...layerSuffixes]) {
  return [
    { skeleton: dirName + stem + skeletonExtension, atlas: dirName + stem + atlasExtension },
    ...layerSuffixes.map((suffix) => ({
      skeleton: dirName + stem + suffix,
      atlas: dirName + stem + suffix.split(".")[0] + atlasExtension,
    })),
  ];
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
  // A missing page fails both the picture and its atlas: one message holds every failure.
  const failures = Object.values(assets.errors);
  if (failures.length > 0) throw failure(files[0].skeleton, failures.join("; "));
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

// A picture's decoded pixels belong to its image element until the script heap collects it,
// which sees only the small element: a scene's pictures are let go at its dispose, or every
// scene shown would keep its pages' pixels for an unknown while. The asset manager keeps its
// files in `assets`, 4.2 in `cache.assets`; an atlas holds its pages' textures.
export function releasePictures(assets) {
  for (const asset of Object.values(assets.cache?.assets ?? assets.assets ?? {})) {
    for (const texture of asset?.pages?.map((page) => page.texture) ?? [asset])
      texture?.getImage?.()?.removeAttribute?.("src");
  }
}
