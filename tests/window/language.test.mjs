// The language preference outlives the program: the web view keeps its local storage in
// the user's data folder (XDG), and a restart reads what it holds. Plain runs, since a
// view under automation gets a throw-away session; the stored value is read with sqlite3.
import { test } from "../node-test.mjs";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { readdirSync } from "node:fs";
import path from "node:path";
import { appBinary, homeEnv, makeHome, unavailable, waitFor, removeFolders } from "./harness.mjs";

const skip = unavailable();

function run(home) {
  const app = spawn(appBinary, [], {
    env: homeEnv(home),
    stdio: ["ignore", "ignore", "pipe"],
  });
  let log = "";
  app.stderr.on("data", (chunk) => (log += chunk));
  const ended = new Promise((resolve) => app.once("exit", resolve));
  return { log: () => log, stop: () => (app.kill("SIGTERM"), ended) };
}

// The web view's local-storage database under the data folder, once it exists.
function storageFile(dataHome) {
  const walk = (folder) =>
    readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
      const full = path.join(folder, entry.name);
      return entry.isDirectory() ? walk(full) : entry.name === "localstorage.sqlite3" ? [full] : [];
    });
  try {
    return walk(dataHome)[0];
  } catch {
    return undefined;
  }
}

// The web view's helper processes can hold the database a moment after the program ends.
const sql = (file, statement) =>
  execFileSync("sqlite3", ["-cmd", ".timeout 15000", file, statement], { encoding: "utf8" }).trim();
// Values are stored as UTF-16LE text.
const utf16Hex = (text) => Buffer.from(text, "utf16le").toString("hex").toUpperCase();
const storedLanguage = (file) => sql(file, "SELECT hex(value) FROM ItemTable WHERE key = 'torvane_language'");
// The database file appears before WebKit has created its table.
function storedLanguageSoFar(file) {
  try {
    return storedLanguage(file);
  } catch {
    return undefined;
  }
}

test(
  "the language preference is stored in the data folder and read again at the next start",
  { skip: skip ?? false, timeout: 90000 },
  async () => {
    const home = makeHome();
    const dataHome = path.join(home, ".local/share");
    try {
      const first = run(home);
      let file;
      try {
        await waitFor(() => (file = storageFile(dataHome)) && storedLanguageSoFar(file) === utf16Hex("en"), {
          what: "the stored preference",
          timeout: 30000,
        });
      } finally {
        await first.stop();
      }
      assert.ok(file.startsWith(path.join(dataHome, "torvane") + path.sep), file);

      // A code without a table: the next start reads it, fails to load its table, and says so.
      sql(file, `UPDATE ItemTable SET value = X'${utf16Hex("xx")}' WHERE key = 'torvane_language'`);
      const second = run(home);
      try {
        await waitFor(() => second.log().includes('Language table "xx" failed to load'), {
          what: "the stored code to be read",
          timeout: 30000,
        });
      } finally {
        await second.stop();
      }
      assert.equal(storedLanguage(file), utf16Hex("xx"), "a code without a table is not replaced");
    } finally {
      await removeFolders(home);
    }
  },
);
