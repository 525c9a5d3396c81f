// The dialog's "Recent" list: the last paths opened, as the file service remembers them
// (the page cannot add to it; it only names what to forget). A path that has gone is shown
// dimmed; choosing it removes it, with a message.
import { onLanguage, t } from "../i18n.js";
import { baseName } from "../lists.js";
import { invoke, logError } from "../shell.js";

const byId = (id) => document.getElementById(id);

// `openPath(paths)` opens a chosen path; `messages` tells of a path that has gone.
export function createRecent({ openPath, messages }) {
  let paths = [];

  function show(recent) {
    paths = recent;
    byId("recent").hidden = paths.length === 0;
    byId("recentList").replaceChildren(
      ...paths.map(({ path, exists }) => {
        const button = document.createElement("button");
        button.textContent = baseName(path);
        button.title = exists ? path : t("recentMissing", { path });
        button.classList.toggle("missing", !exists);
        button.addEventListener("click", () => choose(path, exists));
        const item = document.createElement("li");
        item.append(button);
        return item;
      }),
    );
  }

  function choose(path, exists) {
    if (exists) {
      openPath([path]);
      return;
    }
    messages.news("recentRemoved", { file: baseName(path), path });
    // The file service answers with the event "recent", the new list.
    invoke("forget_recent", { path }).catch((error) => logError("Recent path not forgotten:", error));
  }

  onLanguage(() => show(paths));

  // `recent`: [{ path, exists }], newest first, as the file service tells it.
  return { show };
}
