// The scene-switch soak of the browser tests, in the real window: the folder of 40 scenes
// named on the command line, "s" pressed 100 times, each scene waited for. Reports the
// resident memory of the web process, where the viewer runs, every 20 switches.
import { test } from "../node-test.mjs";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { start, unavailable, removeFolders, webProcess } from "./harness.mjs";
import { press, settleScene } from "./user.mjs";
import { placeSoakScenes, sceneMap, spineFixturesMissing } from "../viewer/scene-tree.mjs";

const skip = unavailable() ?? spineFixturesMissing;
const SWITCHES = 100;

const residentMiB = (pid) => Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1]) / 1024;

test(
  "100 scene switches in the real window: the web process's resident memory",
  { skip: skip || false, timeout: 900000 },
  async (t) => {
    const work = mkdtempSync(path.join(tmpdir(), "torvane-soak-"));
    const scenes = path.join(work, "soak", "scenes");
    mkdirSync(scenes, { recursive: true });
    const [entries] = Object.values(
      sceneMap(path.dirname(scenes), { [`${scenes}/`]: (await placeSoakScenes(scenes)).map(({ entry }) => entry) }),
    );
    const app = await start({ args: [path.dirname(scenes)] });
    t.after(async () => {
      app.kill();
      await removeFolders(work, app.home);
    });

    let shown = await settleScene(app);
    const seen = [shown.scene];
    const pid = webProcess(app.pid());
    assert.ok(pid, "the web process");
    const resident = { 0: residentMiB(pid) };
    for (let switchNumber = 1; switchNumber <= SWITCHES; switchNumber++) {
      press("s");
      shown = await settleScene(app, shown);
      seen.push(shown.scene);
      if (switchNumber % 20 === 0) resident[switchNumber] = residentMiB(pid);
    }
    console.log(
      `web process resident memory, MiB, by switch: ${Object.entries(resident)
        .map(([at, mib]) => `${at}: ${mib.toFixed(1)}`)
        .join(", ")}`,
    );
    seen.forEach((scene, index) => assert.equal(scene, entries[index % entries.length][0], `switch ${index}`));
    assert.equal(await app.close(), 0);
  },
);
