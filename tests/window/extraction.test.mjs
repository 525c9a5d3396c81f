// An extraction under way in the real program, writing or still reading the
// archive's headers: the close and SIGTERM end it and the program, with its
// folder gone; after kill -9 the next start-up removes the folder the dead run
// left, and nothing that is not ours. How long the ending takes is printed
// (t.diagnostic), never asserted.
import { test } from "../node-test.mjs";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { start, unavailable, waitFor, removeFolders } from "./harness.mjs";

const skip = unavailable();
const here = path.dirname(fileURLToPath(import.meta.url));
const kEntries = 16;
const kEntryMiB = 1024;

// Bytes of archive content written so far, in every extraction folder in
// `folder`; the program may delete any of it while this looks.
function extractedBytes(folder) {
  const listing = (of) => {
    try {
      return readdirSync(of);
    } catch {
      return [];
    }
  };
  let total = 0;
  for (const name of listing(folder).filter((name) => name.startsWith(".tmp"))) {
    const parts = path.join(folder, name, "filler");
    for (const part of listing(parts)) total += statSync(path.join(parts, part), { throwIfNoEntry: false })?.size ?? 0;
  }
  return total;
}

const pidOf = (app) => Number(readFileSync(path.join(app.home, "pid"), "utf8"));

// The archive given on the command line is opened once the page is ready;
// this waits until its first bytes are on disk.
const extractionStarted = (temp) =>
  waitFor(() => extractedBytes(temp) > 0, { timeout: 30000, interval: 5, what: "the extraction to start" });

// Milliseconds from `end()` until the program has exited, its exit status,
// and how much content it wrote after `end()` was called.
async function timeTheEnd(app, temp, end) {
  const started = Date.now();
  const before = extractedBytes(temp);
  let most = before;
  await end();
  await waitFor(
    () => {
      most = Math.max(most, extractedBytes(temp));
      return app.exitStatus() !== null;
    },
    { timeout: 120000, interval: 5, what: "the exit" },
  );
  return { status: app.exitStatus(), ms: Date.now() - started, writtenAfter: most - before };
}

test("an extraction under way", { skip: skip ?? false, timeout: 300000 }, async (t) => {
  const work = mkdtempSync(path.join(tmpdir(), "torvane-extraction-"));
  const archive = path.join(work, "filler.zip");
  execFileSync("python3", [path.join(here, "filler_zip.py"), archive, String(kEntries), String(kEntryMiB)]);
  const apps = [];
  t.after(async () => {
    for (const app of apps) app.kill();
    await removeFolders(work);
  });
  const startIn = async (temp, args = []) => {
    const app = await start({ args, env: { TMPDIR: temp } });
    apps.push(app);
    return app;
  };

  const enders = [
    // As the close button would; app.close() would wait for the exit itself.
    ["closing the window", (app) => void app.command("DELETE", "/window").catch(() => {})],
    ["SIGTERM", (app) => process.kill(pidOf(app), "SIGTERM")],
  ];
  for (const [label, end] of enders) {
    await t.test(`${label} ends the program at once with the folder gone and exit 0`, async () => {
      const temp = path.join(work, label.replace(/\W/g, "-"));
      mkdirSync(temp);
      const app = await startIn(temp, [archive]);
      await extractionStarted(temp);

      const { status, ms, writtenAfter } = await timeTheEnd(app, temp, () => end(app));

      t.diagnostic(`${label}: the program ended ${ms} ms later, having written ${writtenAfter} more bytes`);
      assert.equal(status, 0);
      assert.deepEqual(readdirSync(temp), []);
      // What the workers had under way, far from the rest of the archive.
      assert.ok(writtenAfter < 2 ** 30, `${writtenAfter} bytes were written after the end was asked for`);
    });
  }

  // The archive library reads these headers for minutes in one call, writing nothing.
  const endless = path.join(work, "endless.7z");
  execFileSync("python3", [path.join(here, "..", "endless_7z.py"), endless]);
  for (const [label, end] of enders) {
    await t.test(`${label} while the archive library reads a header ends the program, the folder gone`, async () => {
      const temp = path.join(work, `endless-${label.replace(/\W/g, "-")}`);
      mkdirSync(temp);
      const app = await startIn(temp, [endless]);
      await waitFor(() => readdirSync(temp).some((name) => name.startsWith(".tmp")), {
        timeout: 30000,
        interval: 5,
        what: "the extraction folder",
      });

      const { status, ms } = await timeTheEnd(app, temp, () => end(app));

      t.diagnostic(`${label} while the library reads: the program ended ${ms} ms later`);
      assert.equal(status, 0);
      assert.deepEqual(readdirSync(temp), []);
    });
  }

  await t.test("after kill -9 the next start-up removes the folder left behind, and only that", async () => {
    const temp = path.join(work, "killed");
    mkdirSync(path.join(temp, ".tmpNotOur"), { recursive: true });
    writeFileSync(path.join(temp, ".tmpNotOur", "data"), "another program's");
    const app = await startIn(temp, [archive]);
    await extractionStarted(temp);
    await timeTheEnd(app, temp, () => process.kill(pidOf(app), "SIGKILL"));
    assert.equal(readdirSync(temp).length, 2, "the killed run left its folder");

    const again = await startIn(temp);
    await waitFor(() => readdirSync(temp).length === 1, { timeout: 60000, what: "the stale folder's removal" });

    assert.deepEqual(readdirSync(temp), [".tmpNotOur"]);
    assert.equal(readFileSync(path.join(temp, ".tmpNotOur", "data"), "utf8"), "another program's");
    assert.equal(await again.close(), 0);
  });
});
