// The seven Spine runtimes, each loaded into a namespace of its own.
import { convertFileSrc } from "./shell.js";
import { extendLegacyRuntime } from "./spine/legacy-runtime.js";
import { extendPosedRuntime } from "./spine/posed-runtime.js";

export { SPINE_VERSIONS } from "./spine/version.js";

// Resolves with the runtime namespace of one version (the registry's value for it).
// Each build is served as a module whose default export runs the build's script as its body
// (vendor.json joins them): its top-level `var spine` and the 3.x helpers (`__extends`) stay
// local, and the 3.x builds find no global `spine` to merge into.
export async function loadSpineRuntime(version) {
  const { default: build } = await import(`/vendor/spine/${version}/spine-webgl.mjs`);
  return registerRuntime(version, build.call({}, LocalFileRequest, LocalFileImage));
}

// The runtimes read files only through XMLHttpRequest and Image. Inside a runtime's scope these
// names stand for variants that take local paths and fetch them through the shell's URL
// conversion, so the runtime's asset loader keeps and finds every asset under the local path.
class LocalFileRequest extends XMLHttpRequest {
  open(method, path, ...rest) {
    super.open(method, convertFileSrc(path), ...rest);
  }

  // The 3.x builds read responseText of a failed binary request, which throws for an
  // "arraybuffer" response and would leave that file pending for ever.
  get responseText() {
    return this.responseType === "" || this.responseType === "text" ? super.responseText : "";
  }
}

const imageSource = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, "src");

function LocalFileImage() {
  const image = new Image();
  Object.defineProperty(image, "src", {
    get: () => imageSource.get.call(image),
    set: (path) => {
      imageSource.set.call(image, convertFileSrc(path));
    },
  });
  return image;
}

function registerRuntime(version, namespace) {
  // A plain copy: the 4.x namespaces are read-only getters, and the 3.x rendering classes in
  // `webgl` join the top level, winning over core names (AssetManager becomes the GL one).
  const runtime = { ...namespace };
  if (version.startsWith("3")) Object.assign(runtime, namespace.webgl);
  if (version === "3.6" || version === "3.7") extendLegacyRuntime(runtime, version);
  if (version === "4.3") extendPosedRuntime(runtime);
  return runtime;
}
