import { test } from "node:test";
import assert from "node:assert/strict";
import { withTimeout } from "../../../src/page/schedule.js";

// The start-up caps: the step goes on after the limit, while the late answer still lands.
test("withTimeout: an answer within the limit is passed on", async () => {
  assert.equal(await withTimeout(Promise.resolve("ok"), 1_000, "late"), "ok");
});

test("withTimeout: past the limit the fallback answers and the work still finishes", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  let landed = null;
  let finish;
  const work = new Promise((resolve) => {
    finish = resolve;
  }).then((value) => {
    landed = value;
    return value;
  });
  const capped = withTimeout(work, 5_000, "gave up");
  t.mock.timers.tick(4_999);
  await Promise.resolve();
  t.mock.timers.tick(1);
  assert.equal(await capped, "gave up");
  finish("late answer");
  await work;
  assert.equal(landed, "late answer");
});

test("withTimeout: a rejection within the limit is passed on", async () => {
  await assert.rejects(withTimeout(Promise.reject("request failed: x"), 1_000), (error) => error === "request failed: x");
});
