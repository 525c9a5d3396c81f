// A user at the real window: keys and the wheel through the X server, and what the page
// and the screen show of the scene.
import { execFileSync, spawnSync } from "node:child_process";
import { waitFor } from "./harness.mjs";

// In the page: waits until the scene chosen differs from `before` (a key takes its time through
// the X server), then for that scene's load, and a few frames. Rejects when the load fails.
const SETTLE_SCENE = `
  const [before] = arguments;
  const selection = () => document.getElementById("dirSelector").value + "\\n" + document.getElementById("sceneSelector").value;
  const start = performance.now();
  while (document.getElementById("sceneSelector").options.length === 0 || selection() === before) {
    if (performance.now() - start > 30000) throw new Error("no other scene was chosen: " + selection());
    await new Promise((done) => setTimeout(done, 20));
  }
  const shown = await sceneReady();
  for (let i = 0; i < 3; i++) await new Promise((done) => requestAnimationFrame(done));
  const dir = document.getElementById("dirSelector").value;
  return { dir: dir.split("/").at(-2), scene: document.getElementById("sceneSelector").value, kind: shown.kind, selection: selection() };`;

// In the page: the box of the pixels of the canvas `id` that show something over the
// checkerboard the surfaces draw under a model (squares of 16 pixels, #ccc first), right and
// bottom exclusive. A script body: it ends by returning the box.
export const shownBoxOf = (id) => `
  const surface = document.getElementById(${JSON.stringify(id)});
  const context = new OffscreenCanvas(surface.width, surface.height).getContext("2d");
  context.drawImage(surface, 0, 0);
  const { data } = context.getImageData(0, 0, surface.width, surface.height);
  const box = { left: Infinity, top: Infinity, right: -Infinity, bottom: -Infinity, width: surface.width, height: surface.height };
  for (let i = 0; i < data.length; i += 4) {
    const x = (i / 4) % surface.width;
    const y = Math.floor(i / 4 / surface.width);
    const square = (Math.floor(x / 16) + Math.floor(y / 16)) % 2 === 0 ? 204 : 255;
    if (data[i + 3] < 16 || Math.max(...[0, 1, 2].map((c) => Math.abs(data[i + c] - square))) < 16) continue;
    box.left = Math.min(box.left, x);
    box.right = Math.max(box.right, x + 1);
    box.top = Math.min(box.top, y);
    box.bottom = Math.max(box.bottom, y + 1);
  }
  return box;`;

// The scene on show once it differs from the one `previous` settled on (any scene at first).
export const settleScene = (app, previous) =>
  app.execute(`return (async () => { ${SETTLE_SCENE} })(...arguments)`, previous?.selection);

// Keys and the wheel go through the X server as a user's would (XTEST), to the focused window.
export function focusWindow() {
  execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^Torvane$", "windowfocus", "--sync"]);
}

export function press(key) {
  focusWindow();
  execFileSync("xdotool", ["key", key]);
}

// Turns the wheel `clicks` times over the middle of the window: button 4 away from the user
// (zoom in), 5 towards them (zoom out).
export function wheelOverMiddle(button, clicks) {
  const { left, top, width, height } = windowBox();
  focusWindow();
  execFileSync("xdotool", [
    "mousemove",
    String(left + Math.round(width / 2)),
    String(top + Math.round(height / 2)),
    "click",
    "--repeat",
    String(clicks),
    String(button),
  ]);
}

// A selector's choice, as its pop-up would make it.
export const choose = (app, id, value) =>
  app.execute(
    `const selector = document.getElementById(arguments[0]);
    selector.value = arguments[1];
    selector.dispatchEvent(new Event("change"));`,
    id,
    value,
  );

// The window's client area on the X screen.
export function windowBox() {
  const info = execFileSync("xwininfo", ["-name", "Torvane"], { encoding: "utf8" });
  const field = (name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(info)[1]);
  return {
    left: field("Absolute upper-left X"),
    top: field("Absolute upper-left Y"),
    width: field("Width"),
    height: field("Height"),
  };
}

const dialogShown = () =>
  spawnSync("xdotool", ["search", "--onlyvisible", "--name", "^Open (File|Folder)$"]).status === 0;

// Chooses `file` in the file dialog the page has just asked for, as a user types a path:
// the location field, then Enter until the dialog takes it (the first one may only accept
// the field's completion).
export async function chooseInDialog(file) {
  execFileSync("xdotool", [
    "search",
    "--sync",
    "--onlyvisible",
    "--name",
    "^Open (File|Folder)$",
    "windowfocus",
    "--sync",
  ]);
  execFileSync("xdotool", ["key", "ctrl+l"]);
  execFileSync("xdotool", ["type", "--delay", "20", file]);
  for (let attempt = 0; dialogShown(); attempt++) {
    if (attempt === 5) throw new Error(`the file dialog did not take ${file}`);
    execFileSync("xdotool", ["key", "Return"]);
    await waitFor(() => !dialogShown(), { timeout: 3000, what: "the dialog to close" }).catch(() => {});
  }
}

// The share of pixels in the middle third of the window that are neither square of the
// checkerboard (#fff, #ccc): the model's own pixels.
export function modelShare(shot) {
  const { left, top, width, height } = windowBox();
  const [w, h] = [Math.round(width / 3), Math.round(height / 3)];
  const raw = execFileSync("convert", [shot, "-crop", `${w}x${h}+${left + w}+${top + h}`, "-depth", "8", "rgb:-"]);
  let model = 0;
  for (let i = 0; i < raw.length; i += 3) {
    const grey = Math.abs(raw[i] - raw[i + 1]) < 6 && Math.abs(raw[i + 1] - raw[i + 2]) < 6;
    if (!(grey && (raw[i] > 249 || Math.abs(raw[i] - 204) < 6))) model++;
  }
  return model / (raw.length / 3);
}

// The normalised root-mean-square difference of two pictures of one size.
export function difference(a, b) {
  const { stderr } = spawnSync("compare", ["-metric", "RMSE", a, b, "null:"], { encoding: "utf8" });
  return Number(/\(([\d.e-]+)\)/.exec(stderr)[1]);
}
