// The page and the end of its process (a crash, the memory limit): the shell is told each scene
// chosen and keeps it, and a page loaded anew after the end shows it again from the map the
// shell kept, unless the shell says not to, and tells what happened (see shell.js, ready()).
import { sceneLabel } from "../lists.js";
import { logError, noteShowing } from "../shell.js";

// `showOpened(path, map, chosen)` shows a scene map with the scene `chosen` ({ dir, index }),
// or its first one; `startAfresh()` starts as with nothing to open.
export function createRecovery({ messages, showOpened, startAfresh }) {
  return {
    chosen(path, dir, scene) {
      noteShowing(path, dir, scene).catch((error) => logError("Scene on show not noted:", error));
    },

    // `restart`: what ready() answered of it, non-null.
    restart({ shown, map }) {
      logError(
        "The page was loaded anew after its process ended;",
        shown
          ? `${shown.scene} of ${shown.path} ${map ? "is shown again" : "is not shown again"}`
          : "nothing was on show",
      );
      if (!shown || !map) {
        messages.failure(shown ? "viewRestartedWithout" : "viewRestarted", { scene: shown && sceneLabel(shown.scene) });
        startAfresh();
        return;
      }
      const index = map[shown.dir]?.findIndex(([stem]) => stem === shown.scene) ?? -1;
      showOpened(shown.path, map, index === -1 ? undefined : { dir: shown.dir, index });
      messages.failure("viewRestartedShowing", { scene: sceneLabel(shown.scene) });
    },
  };
}
