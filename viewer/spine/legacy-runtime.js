// What the 3.6 and 3.7 runtimes lack of the interface every registered runtime offers:
// a binary skeleton reader, binary loading in the asset loader, and the skin operations
// of the inspection panels. Added onto the version's registry namespace only.
import { createSkeletonBinary } from "./skeleton-binary.js";

export function extendLegacyRuntime(runtime, version) {
  runtime.SkeletonBinary = createSkeletonBinary(runtime, version);
  addLoadBinary(runtime.AssetManager);
  addSkinOperations(runtime.Skin);
}

// Same bookkeeping as the runtime's own loadText: a failed file counts as loaded and is
// recorded in `errors`, so isLoadingComplete() still ends.
function addLoadBinary(AssetManager) {
  AssetManager.prototype.loadBinary = function (path, success = null, error = null) {
    path = this.pathPrefix + path;
    this.toLoad++;
    AssetManager.downloadBinary(
      path,
      (data) => {
        this.assets[path] = data;
        if (success) success(path, data);
        this.toLoad--;
        this.loaded++;
      },
      (status, responseText) => {
        const message = `Couldn't load binary ${path}: status ${status}, ${responseText}`;
        this.errors[path] = message;
        if (error) error(path, message);
        this.toLoad--;
        this.loaded++;
      },
    );
  };
}

// In these versions a skin keeps, per slot index, a plain object from attachment name to attachment.
function addSkinOperations(Skin) {
  Skin.prototype.setAttachment = function (slotIndex, name, attachment) {
    this.addAttachment(slotIndex, name, attachment);
  };
  Skin.prototype.removeAttachment = function (slotIndex, name) {
    const dictionary = this.attachments[slotIndex];
    if (dictionary) delete dictionary[name];
  };
  // Entries as the later runtimes give them: { slotIndex, name, attachment }.
  Skin.prototype.getAttachments = function () {
    return this.attachments.flatMap((dictionary, slotIndex) =>
      Object.entries(dictionary ?? {}).map(([name, attachment]) => ({ slotIndex, name, attachment })),
    );
  };
  Skin.prototype.addSkin = function (skin) {
    for (const { slotIndex, name, attachment } of skin.getAttachments())
      this.setAttachment(slotIndex, name, attachment);
  };
}
