// The scenes' clock, without a browser: what each frame advances, held or not.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createClock } from "../../viewer/scenes/clock.js";

test("a held clock advances nothing, and nothing jumps on release", () => {
  let now = 1000;
  const clock = createClock(() => now);
  const frame = (ms) => {
    now += ms;
    return clock.tick();
  };
  const ticks = [clock.tick(), frame(16)];
  const first = clock.hold();
  const second = clock.hold();
  ticks.push(frame(500));
  first();
  first();
  ticks.push(frame(500));
  second();
  ticks.push(frame(20));
  assert.deepEqual(ticks, [0, 0.016, 0, 0, 0.02]);
});
