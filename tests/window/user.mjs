// A user at the real window: keys and the wheel through the X server, and the page's
// own word on which scene is loaded and drawn.
import { execFileSync, spawnSync } from "node:child_process";
import { waitFor } from "./harness.mjs";

// In the page: waits until the selected scene is loaded and has drawn, and tells which it is.
const SETTLE_SCENE = `
  const main = await import("/main.js");
  const spine = await import("/spine-loader.js");
  const live2d = await import("/live2d-loader.js");
  const events = await import("/events.js");
  const start = performance.now();
  for (;;) {
    const dir = document.getElementById("dirSelector").value;
    const entry = main.dirFiles?.[dir]?.[document.getElementById("sceneSelector").selectedIndex];
    const loaded = entry && (entry[1].includes(".moc")
      ? live2d.currentModel && live2d.app.stage.children[0] === live2d.currentModel && live2d.currentModel !== window.settledModel
      : spine.skeletons["0"] && !events.isFirstRender);
    if (loaded) {
      for (let i = 0; i < 3; i++) await new Promise((done) => requestAnimationFrame(done));
      window.settledModel = live2d.currentModel;
      return { dir: dir.split("/").at(-2), scene: entry[0], kind: main.modelType };
    }
    if (performance.now() - start > 30000) throw new Error("no scene loaded: " + JSON.stringify(entry));
    await new Promise((done) => setTimeout(done, 20));
  }`;

export const settleScene = (app) => app.execute(`return (async () => { ${SETTLE_SCENE} })()`);

// Keys and the wheel go through the X server as a user's would (XTEST), to the focused window.
export function focusWindow() {
  execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^Torvane$", "windowfocus", "--sync"]);
}

export function press(key) {
  focusWindow();
  execFileSync("xdotool", ["key", key]);
}

// The window's client area on the X screen.
export function windowBox() {
  const info = execFileSync("xwininfo", ["-name", "Torvane"], { encoding: "utf8" });
  const field = (name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(info)[1]);
  return { left: field("Absolute upper-left X"), top: field("Absolute upper-left Y"), width: field("Width"), height: field("Height") };
}


const dialogShown = () =>
  spawnSync("xdotool", ["search", "--onlyvisible", "--name", "^Open (File|Folder)$"]).status === 0;

// Chooses `file` in the file dialog the page has just asked for, as a user types a path:
// the location field, then Enter until the dialog takes it (the first one may only accept
// the field's completion).
export async function chooseInDialog(file) {
  execFileSync("xdotool", ["search", "--sync", "--onlyvisible", "--name", "^Open (File|Folder)$", "windowfocus", "--sync"]);
  execFileSync("xdotool", ["key", "ctrl+l"]);
  execFileSync("xdotool", ["type", "--delay", "20", file]);
  for (let attempt = 0; dialogShown(); attempt++) {
    if (attempt === 5) throw new Error(`the file dialog did not take ${file}`);
    execFileSync("xdotool", ["key", "Return"]);
    await waitFor(() => !dialogShown(), { timeout: 3000, what: "the dialog to close" }).catch(() => {});
  }
}
