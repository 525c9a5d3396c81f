import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, launchBrowser, openViewer } from "./harness.mjs";

let server, origin, browser;
before(async () => {
  ({ server, origin } = await startServer());
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  server?.close();
});

test("the page loads its libraries and starts without errors", async () => {
  const { page, errors, context } = await openViewer(browser, origin);
  assert.equal(await page.title(), "Torvane");
  assert.deepEqual(errors, []);
  assert.ok(await page.evaluate(() => typeof PIXI?.live2d?.Live2DModel === "function"));
  await context.close();
});
