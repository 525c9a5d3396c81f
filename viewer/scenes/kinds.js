// Every kind of scene the viewer shows, in the order the switcher asks them: the first that
// accepts an entry of the scene map shows it. A new kind is one more line here.
import { live2dRuntime, spineRuntimes } from "../runtimes.js";
import { createLive2DKind } from "./live2d-scene.js";
import { createSpineKind } from "./spine-scene.js";

// `surfaceFor(id)`: the canvas the kind of that id draws on; `sound`: the page's sound output.
export function createKinds(surfaceFor, sound) {
  return [
    createLive2DKind({ surface: surfaceFor("live2d"), runtime: live2dRuntime(), sound }),
    createSpineKind({ surface: surfaceFor("spine"), runtimeFor: spineRuntimes() }),
  ];
}
