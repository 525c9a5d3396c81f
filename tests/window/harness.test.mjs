// The harness itself: a program that ends while it starts fails the start at
// once, with its exit status and what it said, instead of leaving the test
// waiting for a session the driver never answers.
import { test } from "../node-test.mjs";
import assert from "node:assert/strict";
import { start, unavailable } from "./harness.mjs";

const skip = unavailable();

test("a program that cannot start fails the start with its status and message", { skip: skip ?? false }, async () => {
  await assert.rejects(start({ args: ["--no-such-option"] }), (error) => {
    assert.match(error.message, /ended with status 2 before its session began/);
    assert.match(error.message, /unknown option --no-such-option/);
    return true;
  });
});
