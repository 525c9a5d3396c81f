// Choices remembered between runs: one JSON object in the page's storage, read at start and
// written on each change. Unreadable or foreign content counts as nothing remembered. The
// interface language keeps the key it has always had (ui/dialog.js).
const SETTINGS_KEY = "torvane_settings";

export function loadSettings() {
  try {
    const settings = JSON.parse(localStorage.getItem(SETTINGS_KEY));
    return settings !== null && typeof settings === "object" && !Array.isArray(settings) ? settings : {};
  } catch {
    return {};
  }
}

export function saveSetting(name, value) {
  localStorage.setItem(SETTINGS_KEY, JSON.stringify({ ...loadSettings(), [name]: value }));
}
