import { test } from "../../bounded_test.js";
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

// Each timer has a name: scheduling a name again (a registration restarts the sync timer, each
// keystroke restarts a typing pause) replaces its timer, never adds a second one.
for (const [why, plan, want] of [
  ["a repeated task fires once a period", (s, run) => s.every("a", 1_000, run("a")), ["a", "a", "a"]],
  [
    "scheduled again, it fires once a period, from the new start",
    (s, run) => {
      s.every("a", 1_000, run("old"));
      s.every("a", 1_000, run("new"));
    },
    ["new", "new", "new"],
  ],
  [
    "two names keep two timers",
    (s, run) => {
      s.every("a", 1_000, run("a"));
      s.every("b", 1_500, run("b"));
    },
    ["a", "b", "a", "a", "b"],
  ],
  ["a single task fires once", (s, run) => s.after("t", 500, run("t")), ["t"]],
  [
    "a single task scheduled again waits anew and fires once",
    (s, run, tick) => {
      s.after("t", 1_000, run("first"));
      tick(900);
      s.after("t", 1_000, run("second"));
    },
    ["second"],
  ],
  [
    "a cancelled task never fires",
    (s, run) => {
      s.every("a", 1_000, run("a"));
      s.after("t", 500, run("t"));
      s.cancel("a");
      s.cancel("t");
    },
    [],
  ],
  [
    "a single task may schedule its own name again",
    (s, run) => {
      const again = () => s.after("poll", 1_000, run("poll"));
      s.after("poll", 1_000, () => {
        run("poll")();
        again();
      });
    },
    ["poll", "poll"],
  ],
])
  test(`schedule: ${why}`, async (t) => {
    t.mock.timers.enable({ apis: ["setTimeout", "setInterval"] });
    const schedule = await import("../../../src/page/schedule.js");
    const fired = [];
    const run = (label) => () => fired.push(label);
    const tick = (ms) => t.mock.timers.tick(ms);
    plan(schedule, run, tick);
    for (let i = 0; i < 30; i += 1) {
      tick(100);
      await Promise.resolve();
    }
    schedule.cancel("a");
    schedule.cancel("b");
    schedule.cancel("t");
    schedule.cancel("poll");
    assert.deepEqual(fired, want);
  });

test("schedule: a repeated task that fails keeps its period", async (t) => {
  t.mock.timers.enable({ apis: ["setInterval"] });
  const { every, cancel } = await import("../../../src/page/schedule.js");
  let calls = 0;
  every("failing", 1_000, () => {
    calls += 1;
    throw new Error("boom");
  });
  for (let i = 0; i < 3; i += 1) {
    t.mock.timers.tick(1_000);
    await new Promise((resolve) => setImmediate(resolve));
  }
  cancel("failing");
  assert.equal(calls, 3);
});

// One run at a time. Each row asks for runs of a task that waits until the test ends it (`end`,
// with the run's answer, or `fails(text)` for a failure); `runs` lists the arguments of the runs
// that started, in order, and `answers` how the requests the row names were settled.
const fails = (text) => ({ fails: text });
const settled = (promises) =>
  Promise.all(
    promises.map((promise) =>
      promise.then(
        (value) => ({ value }),
        (error) => ({ error: String(error) }),
      ),
    ),
  );

for (const [why, plan, want, answers = []] of [
  [
    "a request while a run is under way is dropped",
    async (guard, end) => {
      guard.run("first");
      guard.run("second");
      await end();
      guard.run("third");
      await end();
    },
    ["first", "third"],
  ],
  [
    "requests to follow make one more run, with the last one's arguments",
    async (guard, end) => {
      guard.run("first");
      guard.runOrFollow("a");
      guard.runOrFollow("b");
      guard.run("dropped");
      await end();
      await end();
    },
    ["first", "b"],
  ],
  [
    "a request to follow with nothing under way runs at once, and once",
    async (guard, end) => {
      guard.runOrFollow("only");
      await end();
    },
    ["only"],
  ],
  [
    "a run marked as under way from outside drops requests until marked as ended",
    async (guard, end) => {
      guard.setRunning(true);
      guard.run("dropped");
      guard.setRunning(false);
      guard.run("runs");
      await end();
    },
    ["runs"],
  ],
  [
    "a run that succeeds answers its own result although the run that follows it fails",
    async (guard, end) => {
      const first = guard.run("first");
      const follow = guard.runOrFollow("follow");
      await end("first done");
      await end(fails("follow failed"));
      return settled([first, follow]);
    },
    ["first", "follow"],
    [{ value: "first done" }, { value: undefined }],
  ],
  [
    "a run that fails answers its own failure although the run that follows it succeeds",
    async (guard, end) => {
      const first = guard.run("first");
      guard.runOrFollow("follow");
      await end(fails("first failed"));
      await end("follow done");
      return settled([first]);
    },
    ["first", "follow"],
    [{ error: "first failed" }],
  ],
])
  test(`oneAtATime: ${why}`, async () => {
    const { oneAtATime } = await import("../../../src/page/schedule.js");
    const runs = [];
    const waiting = [];
    const guard = oneAtATime((run, label) => {
      runs.push(label);
      return new Promise((resolve, reject) => waiting.push((outcome) => (outcome?.fails ? reject(outcome.fails) : resolve(outcome))));
    });
    const end = async (outcome) => {
      waiting.shift()?.(outcome);
      for (let i = 0; i < 5; i += 1) await Promise.resolve();
    };
    const got = (await plan(guard, end)) ?? [];
    assert.deepEqual(runs, want);
    assert.deepEqual(got, answers);
    assert.equal(guard.running, false);
  });

test("oneAtATime: a dropped request answers what whenBusy gives; a run tells whether its key changed", async () => {
  const { oneAtATime } = await import("../../../src/page/schedule.js");
  let key = "http://a";
  let finish;
  const seen = [];
  const guard = oneAtATime(
    async (run) => {
      seen.push(run.isStale());
      await new Promise((resolve) => {
        finish = resolve;
      });
      seen.push(run.isStale());
      return "done";
    },
    { staleWhen: () => key, whenBusy: (source) => `busy for ${source}` },
  );
  const first = guard.run("manual");
  assert.equal(await guard.run("manual"), "busy for manual");
  key = "http://b";
  finish();
  assert.equal(await first, "done");
  assert.deepEqual(seen, [false, true]);
});
