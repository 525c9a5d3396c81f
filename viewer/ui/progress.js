// The progress of an export: what it writes, how far the whole run is, and its Cancel button.
const byId = (id) => document.getElementById(id);

export function createProgress({ onCancel }) {
  const panel = byId("progressBarContainer");
  byId("cancelExportButton").addEventListener("click", onCancel);
  return {
    // `fraction` of the whole run, from 0 to 1.
    show(label, fraction) {
      byId("progressLabel").textContent = label;
      byId("progressBar").style.width = `${Math.min(Math.max(fraction, 0), 1) * 100}%`;
      panel.hidden = false;
    },
    hide() {
      panel.hidden = true;
    },
  };
}
