// The viewer's state in one place: what is open, the view on the model, and the choices
// that outlive one scene. It imports nothing. Every change goes through a named setter;
// the setters of the parts others react to tell that part's listeners.

// The fitted view.
export const DEFAULT_VIEW = { scale: 1, moveX: 0, moveY: 0, rotate: 0 };

export const state = {
  // The scene map of the opened path (directory key -> scene entries); undefined before one opens.
  dirFiles: undefined,
  // The scene search as typed (the library's field); the library and the sidebar's selectors
  // list the scenes it leaves (lists.js searchScenes).
  search: "",
  // Whether the opened path's scenes take input: not before a path opens, nor while a newer open waits.
  scenesOpen: false,
  // The shell is opening a path, or an export runs: no path opens and no drag starts meanwhile.
  busy: false,
  // Zoom (1 = fitted), pan in layout pixels, rotation in half turns clockwise.
  view: { ...DEFAULT_VIEW },
  // How the models are drawn, as the user chose, for the scenes that offer the option.
  options: { premultipliedAlpha: false, debug: false, followPointer: true },
  // How a model is fitted to the window: "contain" (the whole model) or "portrait" (a Live2D
  // model's width filling the window's, its head in sight).
  fit: "contain",
  // What the loaded scene on show described of itself (see scenes/scene.js); undefined while none is.
  scene: undefined,
  // What the scene on show chose, handed to the next scene, which keeps what applies to it:
  // the animation, the overlay animation, skins and hidden attachments, all by name.
  choices: { animation: "", overlay: "", skins: [], hiddenAttachments: [] },
  // The page background: a colour, a picture URL, or neither, which shows the checkerboard.
  background: { color: "", imageUrl: "" },
  // How animations play, kept over scene and animation changes: paused or running, the speed
  // (1 = real time), and whether an animation starts again at its end or stops on its last frame.
  playback: { paused: false, speed: 1, loop: true },
  // How loud the scenes' sounds are: 0 to 1, and muted or not.
  sound: { volume: 1, muted: false },
};

const listeners = {
  view: new Set(),
  options: new Set(),
  fit: new Set(),
  scene: new Set(),
  panels: new Set(),
  playback: new Set(),
  sound: new Set(),
  background: new Set(),
  failure: new Set(),
  search: new Set(),
};

// Calls `listener(value)` after every change of `part`: "view", "options", "fit", "scene",
// "panels", "playback", "sound" or "background"; an option's listeners get its name too, `listener(options, name)`;
// "failure" when the newest scene could not be shown; "search" when the search changed.
export function onChange(part, listener) {
  listeners[part].add(listener);
}

function changed(part, value, detail) {
  for (const listener of listeners[part]) listener(value, detail);
}

// A new path's scenes: its attachment choices and the search start afresh.
export function setOpenedPath(dirFiles) {
  state.dirFiles = dirFiles;
  state.choices = { ...state.choices, hiddenAttachments: [] };
  state.search = "";
  state.scenesOpen = true;
}

export function setSearch(search) {
  state.search = search;
  changed("search", search);
}

export function setScenesOpen(open) {
  state.scenesOpen = open;
}

export function setBusy(busy) {
  state.busy = busy;
}

export function setView(change) {
  state.view = { ...state.view, ...change };
  changed("view", state.view);
}

export function resetView() {
  setView(DEFAULT_VIEW);
}

export function setOption(name, value) {
  state.options = { ...state.options, [name]: value };
  changed("options", state.options, name);
}

export function setFit(fit) {
  state.fit = fit;
  changed("fit", fit);
}

export function setScene(description) {
  state.scene = description;
  changed("scene", description);
}

// The newest scene failed to load: nothing of it, nor of the scene before, is on show.
// `failure`: { name (the scene's label), error }.
export function setSceneFailed(failure) {
  state.scene = undefined;
  changed("failure", failure);
}

// The scene's panel rows anew (an animation changes the attachments on show).
export function setPanels(panels) {
  state.scene = { ...state.scene, panels };
  changed("panels", panels);
}

export function setChoices(choices) {
  state.choices = { ...state.choices, ...choices };
}

export function setBackground(background) {
  state.background = background;
  changed("background", background);
}

export function setPlayback(change) {
  state.playback = { ...state.playback, ...change };
  changed("playback", state.playback);
}

export function setSound(change) {
  state.sound = { ...state.sound, ...change };
  changed("sound", state.sound);
}
