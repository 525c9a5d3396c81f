// The message area along the bottom of the window: news (a file saved, an open cancelled)
// and failures (what could not be opened, shown or saved), in plain words. Two live regions,
// so that screen readers read them too: news politely, failures at once. A message stays
// until its close button dismisses it or a message of the same id replaces it; only the
// newest few are kept. Texts are translation keys with their parameters, made again when
// the language changes.
import { onLanguage, t } from "../i18n.js";

const MOST_SHOWN = 4;

const byId = (id) => document.getElementById(id);

// A modal dialog makes everything outside it inert, also what lies above it: while one is
// open the area moves into it, so that its messages can be read and dismissed.
function followModalDialogs(area) {
  const place = () => {
    const host = document.querySelector("dialog:modal") ?? document.body;
    if (area.parentElement !== host) host.append(area);
  };
  new MutationObserver(place).observe(document.body, { attributeFilter: ["open"], subtree: true });
}

export function createMessages() {
  const regions = { news: byId("news"), failure: byId("failures") };
  followModalDialogs(byId("messages"));
  // Oldest first: { id, key, params, action, element }.
  const shown = [];
  let count = 0;

  function fill(message) {
    const { element, key, params, action } = message;
    element.querySelector(".text").textContent = t(key, params);
    if (action) element.querySelector(".action").textContent = t(action.label);
    const close = element.querySelector(".close");
    close.title = t("dismiss");
    close.setAttribute("aria-label", close.title);
  }

  function make(kind, message) {
    const element = document.createElement("div");
    element.className = `message ${kind}`;
    element.dataset.id = message.id;
    const text = document.createElement("span");
    text.className = "text";
    element.append(text);
    if (message.action) {
      const button = document.createElement("button");
      button.className = "action";
      button.addEventListener("click", message.action.run);
      element.append(button);
    }
    const close = document.createElement("button");
    close.className = "close";
    close.textContent = "×";
    close.addEventListener("click", () => dismiss(message.id));
    element.append(close);
    return element;
  }

  // `action`: { label (a key), run() } for a button beside the text.
  function add(kind, key, params = {}, { id = `message-${++count}`, action } = {}) {
    dismiss(id);
    const message = { id, key, params, action };
    message.element = make(kind, message);
    fill(message);
    shown.push(message);
    regions[kind].append(message.element);
    while (shown.length > MOST_SHOWN) shown.shift().element.remove();
    return id;
  }

  function dismiss(id) {
    const index = shown.findIndex((message) => message.id === id);
    if (index === -1) return;
    shown[index].element.remove();
    shown.splice(index, 1);
  }

  onLanguage(() => shown.forEach(fill));

  return {
    // Each returns the message's id.
    news: (key, params, options) => add("news", key, params, options),
    failure: (key, params, options) => add("failure", key, params, options),
    dismiss,
  };
}
