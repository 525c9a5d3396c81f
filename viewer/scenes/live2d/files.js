// A Live2D model's files: its description (which the file service finds), what can be read of
// it before the runtime has loaded (its pictures, the head of its moc3), the moc3 format check,
// the display layer's settings that resolve the description's file names, and the words of a
// failure.
import { messageOf } from "../../errors.js";
import { parseJson, readLocalFile, whyNotGiven } from "../../local-files.js";
import { convertFileSrc, invoke, logError } from "../../shell.js";

export function folderOf(path) {
  return path.slice(0, path.lastIndexOf("/") + 1);
}

// The file service finds the description: beside the moc by name, else by the moc it names.
function findDescription(moc, directory) {
  return invoke("find_live2d_description", { moc, directory });
}

async function readDescription(path) {
  const response = await readLocalFile(path);
  return parseJson(await response.text(), path);
}

// Resolves to { path, json }: the description of the moc at `moc`, found within `directory`.
export async function readModelDescription(moc, directory) {
  const path = await findDescription(moc, directory);
  return { path, json: await readDescription(path) };
}

// A description names its files by paths relative to its own folder, not by URL
// references, so each is joined as a path and converted like the description
// itself; "#", "?" or "%" in a file name then fetch that very file.
// Its layout is left out: the display layer would place the model by it in a view of its own
// (and stretch it when only the width is given), where the scene fits what the model draws.
export function createSettings(json, path) {
  const { CubismLegacyModelSettings, CubismModelSettings } = PIXI.live2d;
  const Settings = [CubismModelSettings, CubismLegacyModelSettings].find((type) => type.isValidJSON(json));
  if (!Settings) throw new Error(`${path} is not a Live2D model description`);
  const settings = new Settings({ ...json, url: convertFileSrc(path) });
  settings.layout = undefined;
  const folder = folderOf(path);
  settings.resolveURL = (name) => convertFileSrc(folder + name);
  return settings;
}

// What a description names that can be read before the runtime that knows its layouts has
// loaded (Cubism 3+ names its files under FileReferences, Cubism 2 at the top): its pictures
// by name, and the head of a moc3. What the runtime then finds named otherwise it reads itself.
export function readAhead({ path, json }) {
  const folder = folderOf(path);
  const references = json?.FileReferences;
  const names = references?.Textures ?? json?.textures;
  const pictures = Array.isArray(names) && names.every((name) => typeof name === "string") ? names : [];
  const moc = references?.Moc;
  return {
    pictures: new Map(pictures.map((name) => [name, readPicture(convertFileSrc(folder + name))])),
    moc: typeof moc === "string" ? { name: moc, head: readMocHead(folder + moc) } : undefined,
  };
}

// `url →` a picture: `loaded` settles as the picture loads or fails, `decoded` once it is
// decoded, off the page's thread, where the first upload would decode it again on it: the
// scene-graph library uploads premultiplied, which takes the decoded picture as it is.
function readPicture(url) {
  const picture = new Image();
  const loaded = new Promise((resolve, reject) => {
    picture.onload = () => resolve(picture);
    picture.onerror = reject;
  });
  picture.src = url;
  const decoded = loaded.then(() => picture.decode()).catch(() => {});
  loaded.catch(() => {});
  return { loaded, decoded };
}

// The display layer would load the pictures through the scene-graph library's asset loader,
// which under the page's policy waits for ever on a worker it may not start; the model is
// given the textures made here instead (see `useGivenTextures`). Each made without mipmaps,
// which come once the first frame is on screen (gl.js).
function createTexture(picture, name) {
  return new PIXI.Texture({
    source: new PIXI.ImageSource({ resource: picture, autoGenerateMipmaps: false, label: name }),
  });
}

// The texture of the picture `name`, a failure named by its file: from `holds` where a scene
// holds it already, else made from the picture read already (`pictures`, by name) or read
// now. Resolves to { texture, decoded }: `decoded` settles once a picture read for it is
// decoded, and is undefined for a texture held already.
export async function loadTexture(settings, folder, name, pictures, descriptionPath, holds) {
  const url = settings.resolveURL(name);
  const held = holds.held(url);
  if (held) return { url, texture: held };
  const { loaded, decoded } = pictures.get(name) ?? readPicture(url);
  let picture;
  try {
    picture = await loaded;
  } catch {
    const reason = await whyNotGiven(folder + name, descriptionPath);
    throw new Error(reason ?? `${folder + name} could not be loaded as a picture`);
  }
  // A description may name one picture twice.
  return { url, texture: holds.held(url) ?? createTexture(picture, name), decoded };
}

// The display layer's step that loads a model's pictures, in its list of steps, replaced by one
// that takes the textures given in the model's options (`textures`), in the description's order.
export function useGivenTextures() {
  const { Live2DFactory } = PIXI.live2d;
  const steps = Live2DFactory.live2DModelMiddlewares;
  const index = steps.indexOf(Live2DFactory.setupEssentials);
  if (index < 0) return;
  steps[index] = async (context, next) => {
    await next();
    const model = context.live2dModel;
    if (!context.internalModel) throw new TypeError("the display layer made no model");
    model.internalModel = context.internalModel;
    model.emit("modelLoaded", context.internalModel);
    model.textures = context.options.textures;
    model.emit("textureLoaded", model.textures);
  };
}

// Cubism Core refuses a moc3 newer than it knows with no useful message, so the
// header's format version (the byte after "MOC3") is checked first. Only the first
// chunk of the file is read, before the runtime: undefined when it cannot be read, which
// the factory reports.
async function readMocHead(mocPath) {
  const response = await fetch(convertFileSrc(mocPath)).catch(() => undefined);
  if (!response?.ok) return undefined;
  return readHead(response.body, 5).catch(() => undefined);
}

async function readHead(stream, length) {
  const reader = stream.getReader();
  const head = new Uint8Array(length);
  let filled = 0;
  while (filled < length) {
    const { done, value } = await reader.read();
    if (done) break;
    const part = value.subarray(0, length - filled);
    head.set(part, filled);
    filled += part.length;
  }
  reader.cancel();
  return head.subarray(0, filled);
}

// The moc3 format version of the moc `name` in `folder` (its head read ahead when
// `readAlready` names it), or undefined for none read or no moc3; throws for a version newer
// than the Core reads, naming the editor that writes it.
export async function checkMoc(folder, name, readAlready) {
  const mocPath = folder + name;
  const header = await (readAlready?.name === name ? readAlready.head : readMocHead(mocPath));
  if (!header || String.fromCharCode(...header.subarray(0, 4)) !== "MOC3") return undefined;
  const version = header[4];
  const latest = Live2DCubismCore.Version.csmGetLatestMocVersion();
  if (version > latest) {
    throw new Error(
      `${mocPath} has moc3 format version ${version}, written by ${writtenBy(version)}; ` +
        `the newest format this build reads is ${latest} (Cubism Editor ${FIRST_EDITOR[latest - 1]})`,
    );
  }
  return version;
}

// Whether Cubism Core makes a model of the moc3 at `path`, asked of its bytes: when it cannot,
// the display layer says no more than "Unknown error".
export async function mocRevives(path) {
  const moc = Live2DCubismCore.Moc.fromArrayBuffer(await (await readLocalFile(path)).arrayBuffer());
  if (!moc) return false;
  const model = Live2DCubismCore.Model.fromMoc(moc);
  model?.release();
  moc._release();
  return Boolean(model);
}

// The Cubism Editor version that first writes each moc3 format version: the Core names 1 to 5
// (MocVersion_30 to MocVersion_50), and the 5.3 editor writes 6.
const FIRST_EDITOR = ["3.0", "3.3", "4.0", "4.2", "5.0", "5.3"];

function writtenBy(version) {
  const editor = FIRST_EDITOR[version - 1];
  return editor ? `Cubism Editor ${editor} or later` : `a Cubism Editor newer than ${FIRST_EDITOR.at(-1)}`;
}

// The editor generation that writes a moc3 format version: "Live2D Cubism 5 (moc3 v5)".
export function cubismFormat(mocVersion) {
  if (mocVersion === undefined) return "Live2D Cubism 3+";
  const editor = FIRST_EDITOR[mocVersion - 1] ?? FIRST_EDITOR.at(-1);
  return `Live2D Cubism ${editor[0]} (moc3 v${mocVersion})`;
}

// One line: the message without the stack. The display layer's errors carry the failing
// URL apart from their message: network errors as `url`, texture errors in the image's
// error event.
export function describeFailure(error) {
  const message = messageOf(error);
  const url = error?.url ?? error?.event?.target?.src;
  return url ? `${message} (${url})` : message;
}

// The display layer only warns of a motion or expression file that fails to load when
// chosen: each goes on the diagnostic log, named by its path in `folder`. One whose load
// the model's end cut short (`ended()`) is no failure.
export function reportFileFailures({ motionManager }, folder, ended) {
  const { definitions: motions, expressionManager } = motionManager;
  const expressions = expressionManager?.definitions;
  const report = (file, error) => {
    if (!ended()) logError(`Live2D file not loaded: ${folder + file}: ${describeFailure(error)}`);
  };
  motionManager.on("motionLoadError", (group, index, error) =>
    report(motionManager.getMotionFile(motions[group][index]), error),
  );
  expressionManager?.on("expressionLoadError", (index, error) =>
    report(expressionManager.getExpressionFile(expressions[index]), error),
  );
}
