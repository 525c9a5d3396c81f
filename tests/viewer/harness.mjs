// Runs the real viewer page in Debian's chromium with a fake shell in place of the
// application shell. The page, its modules and the vendor libraries are served the
// way the program serves them: viewer/ at the root, vendor files by viewer/vendor.json
// (a list of files joined in order), local files under /@fs/ (the fake shell's fileUrl
// points there), every response under the front end's content security policy.
import { createServer } from "node:http";
import { existsSync, readFileSync } from "node:fs";
import { readFile, stat } from "node:fs/promises";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, "../..");
const viewerRoot = path.join(repoRoot, "viewer");
export const fixturesRoot = process.env.TORVANE_FIXTURES ?? path.join(repoRoot, "..", "shared", "fixtures");

const MIME_TYPES = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".mjs": "text/javascript",
  ".css": "text/css",
  ".json": "application/json",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".jpg": "image/jpeg",
  ".jpeg": "image/jpeg",
  ".gif": "image/gif",
  ".webp": "image/webp",
  ".wasm": "application/wasm",
};

const policy = readFileSync(path.join(viewerRoot, "content-security-policy.txt"), "utf8").trim().split("\n").join(" ");

// The files whose contents are joined into the response, in order. /@tests/ serves the
// in-page helpers of the tests (as modules of the page's origin), which the program lacks.
async function resolveRequest(pathname) {
  if (pathname.startsWith("/@fs/")) return [decodeURIComponent(pathname.slice("/@fs".length))];
  if (pathname.startsWith("/@tests/")) return [path.join(here, path.basename(decodeURIComponent(pathname)))];
  const relative = decodeURIComponent(pathname === "/" ? "/index.html" : pathname).slice(1);
  const vendor = JSON.parse(await readFile(path.join(viewerRoot, "vendor.json"), "utf8"));
  if (vendor[relative]) return [vendor[relative]].flat().map((file) => path.join(repoRoot, file));
  const file = path.join(viewerRoot, relative);
  return file.startsWith(viewerRoot + path.sep) ? [file] : [];
}

// Local files are data to the page, never script or style (the program serves them so too).
function contentType(pathname) {
  const type = MIME_TYPES[path.extname(pathname).toLowerCase()] ?? "application/octet-stream";
  const data = type.startsWith("image/") || type === "application/json";
  return pathname.startsWith("/@fs/") && !data ? "application/octet-stream" : type;
}

export async function startServer() {
  const server = createServer(async (request, response) => {
    const { pathname } = new URL(request.url, "http://localhost");
    const headers = { "Content-Security-Policy": policy, "X-Content-Type-Options": "nosniff" };
    try {
      const files = await resolveRequest(pathname);
      if (files.length === 0) throw new Error("not found");
      const parts = [];
      for (const file of files) {
        if (!(await stat(file)).isFile()) throw new Error("not found");
        parts.push(await readFile(file));
      }
      response.writeHead(200, { ...headers, "Content-Type": contentType(pathname === "/" ? "/index.html" : pathname) });
      response.end(Buffer.concat(parts));
    } catch {
      response.writeHead(404, headers);
      response.end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, origin: `http://127.0.0.1:${server.address().port}` };
}

function findChromium() {
  if (process.env.TORVANE_CHROMIUM) return process.env.TORVANE_CHROMIUM;
  for (const name of ["chromium", "chromium-browser"]) {
    try {
      return execFileSync("which", [name], { encoding: "utf8" }).trim();
    } catch {
      // not under this name
    }
  }
  throw new Error("chromium not found on PATH; set TORVANE_CHROMIUM");
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: findChromium(),
    // Software WebGL: the machines that run the tests have no GPU.
    args: [
      "--use-angle=swiftshader",
      "--enable-unsafe-swiftshader",
      "--ignore-gpu-blocklist",
      "--disable-background-networking",
      "--disable-component-update",
      "--no-first-run",
      "--autoplay-policy=no-user-gesture-required",
    ],
  });
}

// The fake shell, installed before any page script. Node-side behaviour comes in
// through bindings: __fakeInvoke(command, args) answers commands, __fakeSetInnerSize
// resizes the viewport. Everything the page asked of the shell is kept in __fake, and
// `answered` counts the commands whose answers the page has taken. `start` is what the
// ready signal answers; its `path`, when given, arrives as a drop right after, as the
// command line's path does.
function installFakeShell(start) {
  const listeners = {};
  const dropHandlers = [];
  const fake = { calls: [], logs: [], dialogResults: [], answered: 0, ready: false };
  fake.emit = (event, payload) => (listeners[event] ?? []).forEach((handler) => handler(payload));
  fake.drop = (paths) => dropHandlers.forEach((handler) => handler(paths));
  const encodePath = (p) => p.split("/").map(encodeURIComponent).join("/");
  window.__fake = fake;
  window.torvaneShell = Object.freeze({
    invoke(command, args) {
      fake.calls.push({ op: "invoke", command, args });
      return window.__fakeInvoke(command, args).then((answer) => {
        fake.answered++;
        return answer.ok ? answer.value : Promise.reject(answer.error);
      });
    },
    listen(event, handler) {
      (listeners[event] ??= []).push(handler);
    },
    onFileDrop(handler) {
      dropHandlers.push(handler);
    },
    fileUrl: (p) => `${location.origin}/@fs${encodePath(p)}`,
    exportUrl: (id, frame) => `${location.origin}/@export/${id}/${frame}`,
    openDialog(options) {
      fake.calls.push({ op: "openDialog", options });
      return Promise.resolve(fake.dialogResults.shift() ?? null);
    },
    innerSize: () =>
      Promise.resolve({
        width: Math.round(innerWidth * devicePixelRatio),
        height: Math.round(innerHeight * devicePixelRatio),
      }),
    setInnerSize(width, height) {
      fake.calls.push({ op: "setInnerSize", width, height });
      return window.__fakeSetInnerSize(width, height);
    },
    showInFolder(path) {
      fake.calls.push({ op: "showInFolder", path });
      return Promise.resolve();
    },
    log: (message) => fake.logs.push(message),
    mark() {},
    showing(path, dir, scene) {
      fake.calls.push({ op: "showing", path, dir, scene });
      return Promise.resolve();
    },
    ready() {
      fake.ready = true;
      const { path, ...answer } = start;
      if (path) queueMicrotask(() => fake.drop([path]));
      return Promise.resolve({ opening: Boolean(path), recent: [], background: null, restart: null, ...answer });
    },
  });
}

// The file service's search for a Live2D description, as far as its first step goes: by name
// beside the moc. The real search is the program's (tests/cpp, tests/window).
export function findBesideMoc({ moc }) {
  const lower = moc.toLowerCase();
  const cubism3 = lower.includes(".moc3");
  const stem = moc.slice(0, lower.indexOf(cubism3 ? ".moc3" : ".moc"));
  const tried = (cubism3 ? [".model3.json"] : [".json", ".model.json"]).map((suffix) => stem + suffix);
  const found = tried.find((path) => existsSync(path));
  if (found) return found;
  throw { kind: "not-found", message: `no model description names it; tried ${tried.join(", ")}` };
}

// Opens the viewer page. `invoke(command, args)` answers the page's commands: a value, or a
// thrown { kind, message } for the file service's error (a thrown text or Error is a failure
// of kind "failed"); `findDescription(args)` answers the Live2D
// description search (findBesideMoc unless given).
// `beforeLoad(page)` runs before the page is requested (to route its requests, say).
// `start`: what the shell's ready answer holds besides its defaults (see installFakeShell).
export async function openViewer(
  browser,
  origin,
  {
    invoke,
    findDescription = findBesideMoc,
    viewport = { width: 1200, height: 800 },
    storage,
    beforeLoad,
    start = {},
  } = {},
) {
  const context = await browser.newContext({ viewport, acceptDownloads: true });
  const page = await context.newPage();
  await beforeLoad?.(page);
  const errors = [];
  page.on("pageerror", (error) => errors.push(error));
  await page.exposeFunction("__fakeInvoke", async (command, args) => {
    try {
      const value =
        command === "find_live2d_description"
          ? await findDescription(args)
          : await (invoke ?? noCommands)(command, args);
      return { ok: true, value };
    } catch (error) {
      const message = typeof error === "string" ? error : String(error?.message ?? error);
      return { ok: false, error: { kind: typeof error?.kind === "string" ? error.kind : "failed", message } };
    }
  });
  await page.exposeFunction("__fakeSetInnerSize", (width, height) => page.setViewportSize({ width, height }));
  if (storage) {
    await page.addInitScript((entries) => {
      for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
    }, storage);
  }
  await page.addInitScript(installFakeShell, start);
  await page.goto(origin + "/");
  await page.waitForFunction(() => window.__fake.ready);
  return { page, context, errors };
}

// The page server and a browser for one test file's viewers: open(options) opens the
// viewer in that browser (as openViewer), close() ends both.
export async function startSession() {
  const { server, origin } = await startServer();
  const browser = await launchBrowser();
  return {
    open: (options) => openViewer(browser, origin, options),
    async close() {
      await browser.close();
      server.close();
    },
  };
}

// The newest scene request's outcome, as the page's one test hook tells it: the scene's
// description, or { error } with the failure's message.
export function sceneReady(page) {
  return page.evaluate(() =>
    globalThis.sceneReady().then(
      (description) => description,
      (error) => ({ error: error.message }),
    ),
  );
}

// Resolves once the page has drawn `count` more frames.
export function frames(page, count = 2) {
  return page.evaluate(async (count) => {
    for (let i = 0; i < count; i++) await new Promise((resolve) => requestAnimationFrame(resolve));
  }, count);
}

function noCommands(command) {
  throw `no fake answer for ${command}`;
}
