// Every kind of scene the viewer shows, in the order the switcher asks them: the first that
// accepts an entry of the scene map shows it. A new kind is one more line here.
import { live2dRuntime, spineRuntimes } from "../runtimes.js";
import { pageWideState } from "./live2d/gl.js";
import { createLive2DKind } from "./live2d-scene.js";
import { createSpineKind } from "./spine-scene.js";

// What every set of kinds of one page shares: the runtimes, each loaded once, what the Live2D
// display layer keeps for the whole page, and `sound`, the page's sound output.
export function sharedByKinds(sound) {
  return { live2dRuntime: live2dRuntime(), spineRuntimes: spineRuntimes(), live2d: pageWideState(), sound };
}

// `surfaceFor(id)`: the canvas the kind of that id draws on. A page may make a set of kinds for
// each use of its own surfaces (the view, the library's thumbnails), sharing `shared`.
export function createKinds(surfaceFor, shared = sharedByKinds()) {
  return [
    createLive2DKind({
      surface: surfaceFor("live2d"),
      runtime: shared.live2dRuntime,
      shared: shared.live2d,
      sound: shared.sound,
    }),
    createSpineKind({ surface: surfaceFor("spine"), runtimeFor: shared.spineRuntimes }),
  ];
}
