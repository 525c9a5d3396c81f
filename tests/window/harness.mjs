// Drives the real program window through WebKit's WebDriver (WebKitWebDriver
// starts the program; --automation lets it). Needs a display: ./test brings up Xvfb.
//
//   const app = await start({ args: [path], env: { TMPDIR } });
//   await app.execute("return document.title");        // body of a function; promises are awaited
//   await app.screenshot("shot.png");                  // the whole X screen
//   await app.screenshotUntil("shot.png", (file) => …); // again until the screen shows what the check wants
//   await app.command("POST", "/actions", { actions }); // any WebDriver command of the session
//   await app.reattach();                               // a new session, after the web process ended
//   const status = await app.close();                  // close request; resolves to the exit status
//
// Every start gets its own HOME and XDG folders (app.home), so stored data and
// downloads stay inside it; pass `home` to reuse one across starts.
import { spawn, spawnSync, execFileSync } from "node:child_process";
import { cpSync, mkdtempSync, mkdirSync, readFileSync, renameSync, rmSync, writeFileSync, existsSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, "../..");
export const appBinary = process.env.TORVANE_APP ?? path.join(repoRoot, "build/src/torvane");
export const fixturesRoot = process.env.TORVANE_FIXTURES ?? path.join(repoRoot, "..", "shared", "fixtures");
const SPINEBOY = path.join(fixturesRoot, "spine/4.2/spineboy");
// Why the Spine fixtures cannot be used, or false.
export const spineboyMissing = existsSync(SPINEBOY)
  ? false
  : `Spine fixtures not found at ${SPINEBOY} (set TORVANE_FIXTURES)`;

// spineboy copied to `folder` as scene "hero": the scan takes a skeleton named after its atlas.
export function copyHero(folder) {
  cpSync(SPINEBOY, folder, { recursive: true });
  rmSync(path.join(folder, "spineboy-pro.skel"));
  renameSync(path.join(folder, "spineboy-pro.json"), path.join(folder, "hero.json"));
  renameSync(path.join(folder, "spineboy.atlas"), path.join(folder, "hero.atlas"));
}

// Why the window tests cannot run here, or null when they can.
export function unavailable() {
  if (!process.env.DISPLAY) return "no DISPLAY (./test runs the tests under xvfb-run)";
  if (spawnSync("WebKitWebDriver", ["--help"]).error) return "WebKitWebDriver is not installed (webkit2gtk-driver)";
  if (!existsSync(appBinary)) return `the program is not built: ${appBinary}`;
  return null;
}

// WebKit runs its web process in a bubblewrap sandbox, which needs user
// namespaces; containers without them can only run it unsandboxed.
let sandboxUsable;
export function sandboxEnv() {
  sandboxUsable ??=
    spawnSync("bwrap", [
      "--unshare-user",
      "--unshare-pid",
      "--unshare-net",
      "--ro-bind",
      "/",
      "/",
      "--proc",
      "/proc",
      "--dev",
      "/dev",
      "true",
    ]).status === 0;
  return sandboxUsable ? {} : { WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: "1" };
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function waitFor(check, { timeout = 15000, interval = 100, what = "condition" } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(interval);
  }
}

// The web view's helper processes can outlive the program for a moment and still write
// into its folders (the shader cache, say), so removal is tried again until it holds.
export function removeFolders(...folders) {
  return waitFor(
    () => {
      try {
        for (const folder of folders) rmSync(folder, { recursive: true, force: true });
        return true;
      } catch {
        return false;
      }
    },
    { timeout: 20000, interval: 250, what: `the removal of ${folders.join(", ")}` },
  );
}

// The process id of a program's WebKitWebProcess (`programPid` is app.pid()), found among
// its descendants; undefined while it has none.
export function webProcess(programPid) {
  const table = execFileSync("ps", ["-e", "-o", "pid=,ppid=,comm="], { encoding: "utf8" })
    .trim()
    .split("\n")
    .map((line) => line.trim().split(/\s+/));
  const descendants = new Set([String(programPid)]);
  for (let grew = true; grew;) {
    grew = false;
    for (const [pid, ppid] of table) {
      if (descendants.has(ppid) && !descendants.has(pid)) grew = descendants.add(pid);
    }
  }
  return table.find(([pid, , name]) => descendants.has(pid) && name.startsWith("WebKitWebProces"))?.[0];
}

export function makeHome() {
  const home = mkdtempSync(path.join(tmpdir(), "torvane-home-"));
  mkdirSync(path.join(home, ".config"), { recursive: true });
  writeFileSync(path.join(home, ".config/user-dirs.dirs"), 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n');
  return home;
}

// The environment of the program with its folders inside `home`.
export function homeEnv(home) {
  return {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, ".config"),
    XDG_DATA_HOME: path.join(home, ".local/share"),
    XDG_CACHE_HOME: path.join(home, ".cache"),
    GTK_A11Y: "none",
    // WebKit's helper processes outlive the program by a moment; with no shader cache they write nothing then.
    MESA_SHADER_CACHE_DISABLE: "true",
    ...sandboxEnv(),
  };
}

// The pointer at the screen's far corner, off the window: where Xvfb starts it (the screen's
// middle) or a test before left it, it lies over the window, whose Live2D models would turn to
// it. The X server moves it only while a window is open.
function parkPointer() {
  const geometry = spawnSync("xdotool", ["getdisplaygeometry"], { encoding: "utf8" });
  const [width, height] = (geometry.stdout ?? "").trim().split(" ").map(Number);
  if (width > 0 && height > 0) spawnSync("xdotool", ["mousemove", String(width - 1), String(height - 1)]);
}

// `program` is the binary to run, the one built here unless told (a benchmark's baseline).
export async function start({ args = [], env = {}, home = makeHome(), program = appBinary } = {}) {
  const port = await freePort();
  const exitFile = path.join(home, "exit-status");
  const pidFile = path.join(home, "pid");
  // A home used again still holds the files of the run before.
  for (const file of [exitFile, pidFile]) rmSync(file, { force: true });
  const driverLog = [];
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], {
    env: {
      ...homeEnv(home),
      ...env,
      TORVANE_APP: program,
      TORVANE_EXIT_FILE: exitFile,
      TORVANE_PID_FILE: pidFile,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  driver.stdout.on("data", (chunk) => driverLog.push(chunk.toString()));
  driver.stderr.on("data", (chunk) => driverLog.push(chunk.toString()));
  const base = `http://127.0.0.1:${port}`;

  async function request(method, route, body) {
    const response = await fetch(base + route, {
      method,
      headers: { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await response.json();
    if (!response.ok) throw new Error(`WebDriver ${method} ${route}: ${answer.value?.error}: ${answer.value?.message}`);
    return answer.value;
  }

  await waitFor(
    () =>
      request("GET", "/status").then(
        (status) => status.ready,
        () => false,
      ),
    { what: "WebKitWebDriver" },
  );
  const exitStatus = () => (existsSync(exitFile) ? Number(readFileSync(exitFile, "utf8").trim()) : null);
  // Ends the program and the driver without asking.
  const kill = () => {
    if (existsSync(pidFile) && exitStatus() === null) {
      try {
        process.kill(Number(readFileSync(pidFile, "utf8")), "SIGKILL");
      } catch {
        // it has ended meanwhile
      }
    }
    driver.kill();
  };
  // A step of the start-up. The driver never answers for a program that has
  // ended (one that could not start, say), so the step gives up once the exit
  // status is there; when it fails, nothing of the start-up is left running.
  async function startupStep(what, step) {
    let settled = false;
    const ended = waitFor(() => settled || exitStatus() !== null, { timeout: Infinity, interval: 20, what }).then(
      () => {
        if (!settled)
          throw new Error(`the program ended with status ${exitStatus()} before ${what}:\n${driverLog.join("")}`);
      },
    );
    try {
      return await Promise.race([step(), ended]);
    } catch (error) {
      kill();
      throw error;
    } finally {
      settled = true;
    }
  }

  const session = await startupStep("its session began", () =>
    request("POST", "/session", {
      capabilities: {
        alwaysMatch: {
          "webkitgtk:browserOptions": { binary: path.join(here, "app.sh"), args: ["--automation", ...args] },
        },
      },
    }),
  );
  let sessionRoute = `/session/${session.sessionId}`;
  parkPointer();

  const app = {
    home,
    // The program's process id.
    pid: () => readFileSync(pidFile, "utf8").trim(),
    // The program's standard error, as far as the driver passed it on.
    log: () => driverLog.join(""),
    // Any other WebDriver command of the session, e.g. command("POST", "/actions", { actions }).
    command: (method, route, body) => request(method, sessionRoute + route, body),
    execute: (body, ...scriptArgs) =>
      request("POST", `${sessionRoute}/execute/sync`, { script: body, args: scriptArgs }),
    title: () => request("GET", `${sessionRoute}/title`),
    // After the page has painted twice more.
    async screenshot(file) {
      await app.execute("return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))");
      execFileSync("import", ["-window", "root", file]);
      return file;
    },
    // Software GL composites the page onto the screen with a delay that grows with the
    // machine's load: a screenshot is taken again until `check(file)` holds, and the last
    // one stays in `file` either way.
    async screenshotUntil(file, check, { timeout = 20000 } = {}) {
      const end = Date.now() + timeout;
      for (;;) {
        await app.screenshot(file);
        if (check(file) || Date.now() > end) return file;
      }
    },
    exitStatus,
    // The driver ends its session at a command after the web process ended; a new one then
    // attaches to the program as it runs, through the inspector server the driver started it with.
    async reattach() {
      await waitFor(
        () =>
          request("POST", `${sessionRoute}/execute/sync`, { script: "return 1", args: [] }).then(
            () => false,
            (error) => error.message.includes("invalid session id"),
          ),
        { what: "the driver to end its session" },
      );
      const environment = readFileSync(`/proc/${app.pid()}/environ`, "utf8").split("\0");
      const server = environment.find((line) => line.startsWith("WEBKIT_INSPECTOR_SERVER=")).split("=")[1];
      const attached = await request("POST", "/session", {
        capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { targetAddress: server } } },
      });
      sessionRoute = `/session/${attached.sessionId}`;
    },
    // Asks the window to close, as its close button would, and waits for the program to end.
    async close() {
      await request("DELETE", `${sessionRoute}/window`).catch(() => {});
      const status = await waitFor(() => app.exitStatus() !== null, { what: "the program to exit" }).then(
        app.exitStatus,
      );
      driver.kill();
      return status;
    },
    // Ends the program and the driver without asking; for clean-up after a failure.
    kill,
  };
  // The page has run its modules once it has said ready; until then commands' events are held.
  await startupStep("its page was ready", () =>
    waitFor(() => app.execute("return document.readyState === 'complete'").catch(() => false), { what: "the page" }),
  );
  return app;
}
