import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startSession } from "./harness.mjs";

let session;
before(async () => {
  session = await startSession();
});
after(async () => {
  await session?.close();
});

test("the page loads its libraries and starts without errors", async () => {
  const { page, errors, context } = await session.open();
  assert.equal(await page.title(), "Torvane");
  assert.deepEqual(errors, []);
  assert.ok(await page.evaluate(() => typeof PIXI?.live2d?.Live2DModel === "function"));
  await context.close();
});
