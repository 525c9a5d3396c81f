// Choices remembered between runs: one JSON object in the page's storage, read at start and
// written on each change, and the interface language under the key it has always had. Storage
// that cannot be read or written (refused, full) or that holds foreign content counts as
// nothing remembered: the page starts with its defaults, and a choice that cannot be stored
// still holds for this run.
import { logError } from "./shell.js";

const SETTINGS_KEY = "torvane_settings";
const LANGUAGE_KEY = "torvane_language";

// Storage refused once is refused on every call: the log says so once.
const logged = new Set();
function logOnce(what, error) {
  if (logged.has(what)) return;
  logged.add(what);
  logError(`${what}:`, error);
}

function read(key) {
  try {
    return localStorage.getItem(key);
  } catch (error) {
    logOnce(`Stored ${key} not read`, error);
    return null;
  }
}

function write(key, value) {
  try {
    localStorage.setItem(key, value);
  } catch (error) {
    logOnce(`Stored ${key} not written`, error);
  }
}

export function loadSettings() {
  try {
    const settings = JSON.parse(read(SETTINGS_KEY));
    return settings !== null && typeof settings === "object" && !Array.isArray(settings) ? settings : {};
  } catch {
    return {};
  }
}

export function saveSetting(name, value) {
  write(SETTINGS_KEY, JSON.stringify({ ...loadSettings(), [name]: value }));
}

// The language code last chosen, or null.
export const loadLanguage = () => read(LANGUAGE_KEY);

export const saveLanguage = (language) => write(LANGUAGE_KEY, language);
