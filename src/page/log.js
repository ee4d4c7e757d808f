// The activity log: newest entry first, at most `logLimit` entries, outside text cut to its shown
// length and set as text.

import { logLimit } from "./constants.js";
import { elements } from "./elements.js";
import { shownText } from "./format.js";

export function writeLog(message, tone = "info") {
  const list = elements.activityLog;
  if (!list) return;
  const entry = document.createElement("li");
  entry.dataset.tone = tone || "info";
  entry.textContent = `[${new Date().toLocaleTimeString()}] ${shownText(message)}`;
  list.insertBefore(entry, list.firstChild);
  while (list.childElementCount > logLimit) list.lastElementChild.remove();
}
