// The progress of an archive's extraction, as the file service reports it: the share of the
// declared bytes written, the entries written of all, and a Cancel button, which Escape presses.
import { onLanguage, t } from "../i18n.js";
import { baseName } from "../lists.js";

const byId = (id) => document.getElementById(id);

// `cancel()` asks the file service to stop the extraction.
export function createExtraction({ cancel }) {
  const panel = byId("extraction");
  const bar = byId("extractionBar");
  const button = byId("extractionCancel");
  let shown;

  function fill() {
    const { path, bytesWritten, bytesTotal, entriesWritten, entriesTotal } = shown;
    const share = bytesTotal > 0 ? bytesWritten / bytesTotal : entriesTotal > 0 ? entriesWritten / entriesTotal : 0;
    bar.value = Math.min(1, share);
    byId("extractionText").textContent = t("extracting", {
      file: baseName(path),
      percent: Math.floor(bar.value * 100),
      entries: entriesWritten.toLocaleString(),
      total: entriesTotal.toLocaleString(),
    });
  }

  function cancelShown() {
    if (!shown || button.disabled) return;
    button.disabled = true;
    cancel();
  }

  button.addEventListener("click", cancelShown);
  onLanguage(() => shown && fill());

  return {
    // `progress`: { path, bytesWritten, bytesTotal, entriesWritten, entriesTotal }.
    show(progress) {
      if (!shown) button.disabled = false;
      shown = progress;
      fill();
      panel.hidden = false;
    },
    hide() {
      shown = undefined;
      panel.hidden = true;
    },
    // What the Cancel button does, while the progress is on show.
    cancel: cancelShown,
  };
}
