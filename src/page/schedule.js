// The page's timers, each by name: a new schedule of a name replaces the one it had. A repeated
// task that fails is logged and keeps its period.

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

// Runs work once after delay.
export function after(name, delay, work) {
  cancel(name);
  const id = setTimeout(() => {
    timers.delete(name);
    work();
  }, delay);
  timers.set(name, { id, repeats: false });
}
