// The interface's words in the language on show. The page's own elements carry their key in
// `data-i18n` and get their text when a table arrives; texts made by script (messages, help,
// scene information) take theirs from `t()` and are made again on every change of table.
let table = {};
const listeners = new Set();

// The text of `key` with each "{name}" replaced by `params[name]` (a text, or a function
// that makes it, such as translated() gives); the key itself while no table has it (before
// the first table has loaded, or a text from elsewhere that no table translates).
export function t(key, params = {}) {
  const text = typeof table[key] === "string" && table[key] !== "" ? table[key] : key;
  return text.replace(/\{(\w+)\}/g, (whole, name) => {
    if (!Object.hasOwn(params, name)) return whole;
    const value = params[name];
    return String(typeof value === "function" ? value() : value);
  });
}

// A parameter that is itself translated each time its text is made.
export const translated = (key) => () => t(key);

// Calls `listener()` after every change of table, for texts made by script.
export function onLanguage(listener) {
  listeners.add(listener);
}

export function applyTable(next) {
  table = next;
  for (const element of document.querySelectorAll("[data-i18n]")) {
    const text = table[element.dataset.i18n];
    if (typeof text === "string" && text !== "") element.textContent = text;
  }
  for (const listener of listeners) listener();
}
