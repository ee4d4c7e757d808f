// node:test with a time limit on every test and hook. Every test file imports test, before and
// after from here, never from node:test itself (tests/unit/bounded_test.test.js holds them to it).
//
// A stuck test then fails alone, with its name, and the tests after it still run. Node 20's own
// --test-timeout limits a whole file instead (the runner gives it to the file's own test), so the
// runner (tests/run-node-tests.mjs) passes it too, higher, as the last bound of a file.
import * as nodeTest from "node:test";

// Above the slowest test's own waits (a 50 MiB answer is awaited for up to 120 s) on a loaded
// machine of two cores. QVLT_TEST_TIMEOUT_MS sets another for one run.
export const testTimeout = Number(process.env.QVLT_TEST_TIMEOUT_MS) || 300_000;

const limited = (options) => ({ timeout: testTimeout, ...options });

export function test(name, options, body) {
  if (typeof options === "function") return nodeTest.test(name, limited({}), options);
  return nodeTest.test(name, limited(options), body);
}

export const before = (body, options) => nodeTest.before(body, limited(options));
export const after = (body, options) => nodeTest.after(body, limited(options));
export const { mock } = nodeTest;
