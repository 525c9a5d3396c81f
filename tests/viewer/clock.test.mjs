// The scenes' clock, without a browser: what each frame advances, at a speed, stopped or held.
import { test } from "../node-test.mjs";
import assert from "node:assert/strict";
import { createClock } from "../../viewer/scenes/clock.js";

test("a tick advances the time since the one before, scaled by the speed", () => {
  const clock = createClock();
  const ticks = [clock.tick(1000, 1), clock.tick(1016, 1), clock.tick(1116, 2), clock.tick(1216, 0.25)];
  assert.deepEqual(ticks, [0, 0.016, 0.2, 0.025]);
  clock.stop();
  assert.deepEqual([clock.tick(5000, 1), clock.tick(5020, 1)], [0, 0.02]);
});

test("a held clock advances nothing, the time held does not count, and the last release is told", () => {
  const clock = createClock();
  let releases = 0;
  clock.onRelease(() => releases++);
  const ticks = [clock.tick(1000, 1), clock.tick(1016, 1)];
  const first = clock.hold();
  const second = clock.hold();
  ticks.push(clock.tick(1516, 1));
  first();
  first();
  assert.deepEqual([clock.held, releases], [true, 0]);
  ticks.push(clock.tick(2016, 1));
  second();
  assert.deepEqual([clock.held, releases], [false, 1]);
  ticks.push(clock.tick(2516, 1), clock.tick(2536, 1));
  assert.deepEqual(ticks, [0, 0.016, 0, 0, 0, 0.02]);
});
