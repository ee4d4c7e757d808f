// The page's timers, each by name: a new schedule of a name replaces the one it had. A repeated
// task that fails is logged and keeps its period. And the page's one rule for a task that must not
// overlap with itself (oneAtATime).

import { errorText } from "./format.js";
import { writeLog } from "./log.js";

// Resolves with the promise's value, or with `fallback` once `ms` have passed; the promise keeps
// running either way, so a late answer still lands wherever the promise puts it.
export function withTimeout(promise, ms, fallback = undefined) {
  let timer = null;
  const late = new Promise((resolve) => {
    timer = setTimeout(() => resolve(fallback), ms);
  });
  return Promise.race([Promise.resolve(promise), late]).finally(() => clearTimeout(timer));
}

const timers = new Map(); // name → { id, repeats }

export function cancel(name) {
  const timer = timers.get(name);
  if (!timer) return;
  timers.delete(name);
  if (timer.repeats) clearInterval(timer.id);
  else clearTimeout(timer.id);
}

// Runs work every period, the first time one period from now; a firing does not wait for an
// earlier one still under way.
export function every(name, period, work) {
  cancel(name);
  const id = setInterval(() => {
    Promise.resolve()
      .then(work)
      .catch((error) => writeLog(`Scheduled task failed: ${errorText(error)}`, "error"));
  }, period);
  timers.set(name, { id, repeats: true });
}

// Whether a timer of this name is waiting to fire.
export function isPending(name) {
  return timers.has(name);
}

// Runs work once after delay.
export function after(name, delay, work) {
  cancel(name);
  const id = setTimeout(() => {
    timers.delete(name);
    work();
  }, delay);
  timers.set(name, { id, repeats: false });
}

// One run at a time: the rule of every refresh, check, poll and chain that must not overlap with
// itself. `task(run, ...args)` runs for `guard.run(...args)`; while a run is under way another
// request is dropped, not queued, and answers `whenBusy(...args)` (undefined without it). The
// options, named where each task is set up or asked for:
// - `guard.runOrFollow(...args)` asks for a run that is not dropped: made while a run is under
//   way, it has one more run start once that one has ended (requests meanwhile make one run, with
//   the arguments of the last); the request's promise is then settled at once.
// - `staleWhen`: what the task's answer is for (the address); `run.isStale()` tells the task that
//   it has changed since the run began, so that the task drops an answer nobody asks for any more.
// A run's promise settles when the run, and the run that follows it, have ended, with the outcome of
// its own run: the run that follows answers nobody (its request was settled at once), so its
// failure goes to the log.
export function oneAtATime(task, { staleWhen = null, whenBusy = () => undefined } = {}) {
  let running = false;
  let following = null; // the arguments of the run that follows, or null

  async function start(args) {
    running = true;
    const began = staleWhen?.();
    const run = { isStale: () => staleWhen !== null && staleWhen() !== began };
    let outcome;
    try {
      outcome = { value: await task(run, ...args) };
    } catch (error) {
      outcome = { error };
    }
    running = false;
    if (following !== null) {
      const next = following;
      following = null;
      await start(next).catch((error) => writeLog(`Scheduled task failed: ${errorText(error)}`, "error"));
    }
    if ("error" in outcome) throw outcome.error;
    return outcome.value;
  }

  return {
    get running() {
      return running;
    },
    run(...args) {
      return running ? Promise.resolve(whenBusy(...args)) : start(args);
    },
    runOrFollow(...args) {
      if (!running) return start(args);
      following = args;
      return Promise.resolve(undefined);
    },
    // For a task whose runs can be seen from outside the page too (the back end's install events):
    // marks a run as under way, or as ended, without starting or ending one here.
    setRunning(value) {
      running = Boolean(value);
    },
  };
}
