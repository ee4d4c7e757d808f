// The page's side of the program's bridge (`window.qvltBridge`, injected before the page's own
// scripts): commands by name with one argument object, and back-end events.

import { errorText } from "./format.js";

function bridge() {
  return globalThis.qvltBridge;
}

// Calls a back-end command; resolves with its JSON value, rejects with a plain string.
export async function invoke(cmd, args = {}) {
  const core = bridge()?.core;
  if (!core || typeof core.invoke !== "function") throw "bridge unavailable";
  try {
    return await core.invoke(cmd, args);
  } catch (error) {
    throw errorText(error);
  }
}

// Subscribes to a back-end event; resolves with the unlisten function.
export async function listen(name, handler) {
  const events = bridge()?.event;
  if (!events || typeof events.listen !== "function") throw "bridge unavailable";
  try {
    return await events.listen(name, handler);
  } catch (error) {
    throw errorText(error);
  }
}

// Whether the bridge offers events at all (a page opened outside the program has no bridge).
export function canListen() {
  return typeof bridge()?.event?.listen === "function";
}
