// Blending as the runtime means it: the background is drawn into the model's GL surface, and
// into an opaque export's frames, before the model, so that an additive slot adds its light to
// it. A Spine 4.2 skeleton of one slot, a white square at 50 % in additive blending, over grey:
// the official runtime, drawing over the grey itself, gives white.
import { test, before, after } from "../node-test.mjs";
import assert from "node:assert/strict";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { sceneReady, startSession } from "./harness.mjs";
import { fakeExportService, framePixel } from "./export-fixtures.mjs";
import { chooseExport, exportAndWait, pickBackgroundColor } from "./export-page.mjs";
import { near, surfacePixels } from "./pixels.mjs";

const GREY = "#808080";

const SKELETON = {
  skeleton: { spine: "4.2.0", x: -50, y: -50, width: 100, height: 100 },
  bones: [{ name: "root" }],
  slots: [{ name: "glow", bone: "root", attachment: "square", color: "ffffff80", blend: "additive" }],
  skins: [{ name: "default", attachments: { glow: { square: { width: 100, height: 100 } } } }],
  animations: { still: {} },
};
const ATLAS = "glow.png\nsize: 16,16\nfilter: Linear,Linear\nsquare\nbounds: 0,0,16,16\n";

let session, folder;
before(async () => {
  folder = await mkdtemp(path.join(tmpdir(), "torvane-blending-"));
  session = await startSession();
});
after(async () => {
  await session?.close();
  if (folder) await rm(folder, { recursive: true, force: true });
});

// The skeleton's files, its page an opaque white square made by the page.
async function placeGlow(page) {
  const png = await page.evaluate(async () => {
    const canvas = new OffscreenCanvas(16, 16);
    const context = canvas.getContext("2d");
    context.fillStyle = "#ffffff";
    context.fillRect(0, 0, 16, 16);
    const bytes = new Uint8Array(await (await canvas.convertToBlob({ type: "image/png" })).arrayBuffer());
    return btoa(String.fromCharCode(...bytes));
  });
  await writeFile(path.join(folder, "glow.png"), Buffer.from(png, "base64"));
  await writeFile(path.join(folder, "glow.json"), JSON.stringify(SKELETON));
  await writeFile(path.join(folder, "glow.atlas"), ATLAS);
}

test("an additive slot at 50 % over grey reaches white, on screen and in an opaque export", async (t) => {
  let service;
  const viewer = await session.open({
    invoke: (command, args) =>
      command.startsWith("export_") ? service.invoke(command, args) : { [`${folder}/`]: [["glow", ".json", ".atlas"]] },
  });
  const { page } = viewer;
  t.after(() => viewer.context.close());
  service = await fakeExportService(page);
  await placeGlow(page);
  await page.evaluate(() => window.__fake.drop(["/glow"]));
  assert.equal((await sceneReady(page)).name, "glow");
  await pickBackgroundColor(page, GREY);

  await t.test("on screen", async () => {
    const shown = await surfacePixels(page, "spineCanvas");
    const { width, height } = await page.evaluate(() => {
      const { width, height } = document.getElementById("spineCanvas");
      return { width, height };
    });
    const at = (Math.floor(height / 2) * width + Math.floor(width / 2)) * 4;
    const middle = [...shown.subarray(at, at + 4)];
    assert.ok(near(middle, [255, 255, 255, 255], 1), `the middle is ${middle}`);
    const corner = [...shown.subarray(0, 4)];
    assert.ok(near(corner, [128, 128, 128, 255], 1), `a corner is ${corner}`);
  });

  await t.test("exported over the page's colour", async () => {
    await chooseExport(page, {
      exportSize: "custom",
      exportWidth: "128",
      exportHeight: "64",
      exportBackground: "current",
    });
    const [clip] = await exportAndWait(page, service, 1);
    assert.equal(clip.alpha, false);
    // The square fills the frame's height in its middle.
    assert.ok(near(framePixel(clip.frames[0], 128, 64, 64, 32), [255, 255, 255, 255], 1));
    assert.ok(near(framePixel(clip.frames[0], 128, 64, 2, 32), [128, 128, 128, 255], 1));
  });
  assert.deepEqual(viewer.errors, []);
});
