// node:test's test() and hooks, for every test file: each test and hook gets a timeout unless it
// sets its own, so that a fault fails the test that met it (a page that never gets ready, a
// window that never answers) long before ctest would give up on the whole file. Subtests take
// their parent's. node's own --test-timeout limits a whole file, not each test in it.
import * as nodeTest from "node:test";

const DEFAULT_TIMEOUT_MS = 180000;

const timed = (options) => ({ timeout: DEFAULT_TIMEOUT_MS, ...options });

export function test(name, options, body) {
  return typeof options === "function"
    ? nodeTest.test(name, timed({}), options)
    : nodeTest.test(name, timed(options), body);
}
export const before = (body, options) => nodeTest.before(body, timed(options));
export const after = (body, options) => nodeTest.after(body, timed(options));
export const beforeEach = (body, options) => nodeTest.beforeEach(body, timed(options));
