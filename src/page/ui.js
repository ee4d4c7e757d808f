// Views, the status pill and the tray's status, the display helpers every feature uses (values
// set as text, cut to their shown length, copied and opened), and the page's own controls.

import { views, viewCopy } from "./constants.js";
import { shownText, shortenSignature, isOpenableUrl, separatedPieces, timeParts, shownParts } from "./format.js";
import { elements } from "./elements.js";
import { writeLog } from "./log.js";
import { invoke } from "./bridge.js";
import { state, persist, saveView, storedView, resetSavedState } from "./store.js";

let lastTrayStatus = null;

export function setActiveView(view, { persist: store = true } = {}) {
  const target = views.includes(view) ? view : "overview";
  for (const section of elements.viewSections ?? []) section.hidden = section.dataset.view !== target;
  for (const button of elements.navButtons ?? []) button.classList.toggle("active", button.dataset.view === target);
  if (elements.viewTitle) elements.viewTitle.textContent = viewCopy[target].title;
  if (elements.viewSubtitle) elements.viewSubtitle.textContent = viewCopy[target].subtitle;
  if (store) saveView(target);
}

export function setText(element, value) {
  if (!element) return;
  element.textContent = value ? shownText(String(value)) : "--";
}

// "--" (and the "\u2014" shown before the script first fills a value) in the fallback monospace
// font reads as two loose dashes; an element showing one of them carries `data-empty`, which the
// style sheet draws in the text font, whichever code set the text.
const emptyValueTexts = new Set(["--", "\u2014"]);

function markEmptyValue(element) {
  if (!(element instanceof HTMLElement)) return;
  const empty = element.childElementCount === 0 && emptyValueTexts.has(element.textContent.trim());
  if (empty !== element.hasAttribute("data-empty")) element.toggleAttribute("data-empty", empty);
}

export function watchEmptyValues(root = document.body) {
  if (!root) return;
  for (const element of root.querySelectorAll("*")) markEmptyValue(element);
  new MutationObserver((records) => {
    for (const record of records) markEmptyValue(record.type === "characterData" ? record.target.parentElement : record.target);
  }).observe(root, { childList: true, characterData: true, subtree: true });
}

// Each block's entrance (the style sheet's "rise") plays the first time the block is shown after
// the page loads. A hidden view's blocks have no animation, so showing the view again would start
// the entrance anew: once a block's entrance has ended, or was cut short by hiding the block after
// its delay (when it had begun to show), the block is marked `data-entered`, which the style sheet
// gives no animation. An entrance cut short within its delay has shown nothing: the view shown
// before the initial one is chosen is hidden that way, and its blocks enter when it is first shown.
const entranceName = "rise";
const followed = new WeakSet();
const begun = new WeakSet();

function follow(animation) {
  if (followed.has(animation)) return;
  followed.add(animation);
  const block = animation.effect?.target;
  const mark = () => block?.setAttribute("data-entered", "");
  animation.finished.then(mark, () => {
    if (begun.has(animation)) mark();
  });
}

export function watchEntrances(root = document) {
  const isEntrance = (animation) => animation.animationName === entranceName;
  for (const animation of root.getAnimations?.() ?? []) if (isEntrance(animation)) follow(animation);
  root.addEventListener("animationstart", (event) => {
    if (event.animationName !== entranceName || !(event.target instanceof Element)) return;
    for (const animation of event.target.getAnimations())
      if (isEntrance(animation)) {
        begun.add(animation);
        follow(animation);
      }
  });
}

// How values break across lines. An address (an IP address, an endpoint, an assigned address)
// never breaks: its element has the class `address`. A URL, an id or a path breaks only after a
// separator: the engine breaks neither after "/" nor inside a number by itself. No value breaks
// inside a word unless that word alone is wider than its line (`overflow-wrap: break-word`, the
// last resort). Parts that stay on one line each (a size with its unit, an endpoint within a
// sentence, a time of day with its AM or PM, an age) go into spans of class `keep`.

// A URL or an id as text with a break opportunity (<wbr>) after each run of separators (or between
// the pieces `split` gives); an empty value ("--") stays plain text. Its element has the class
// `breakable`, so that its narrowest width is that of its longest piece. An element that already
// shows these pieces is left alone: new nodes would take away the user's selection of the text.
export function setBreakableText(element, text, split = separatedPieces) {
  if (!element) return;
  const value = String(text ?? "");
  const pieces = emptyValueTexts.has(value.trim()) ? [value] : split(value);
  if (element.textContent === value && element.childNodes.length === 2 * pieces.length - 1) return;
  const nodes = [];
  for (const piece of pieces) {
    if (nodes.length > 0) nodes.push(document.createElement("wbr"));
    nodes.push(document.createTextNode(piece));
  }
  element.replaceChildren(...nodes);
}

// Text from pieces: a text, or { keep: text } for a piece that stays on one line.
export function setTextParts(element, parts) {
  if (!element) return;
  element.replaceChildren(
    ...parts.map((part) => {
      if (typeof part === "string") return document.createTextNode(part);
      const span = document.createElement("span");
      span.className = "keep";
      span.textContent = part.keep;
      return span;
    }),
  );
}

// A text that shows times and ages ("12/16/2026, 10:54:08 PM (36s ago)"), cut to its shown
// length: each time of day and each age stays on one line. "--" for an empty value, as setText.
export function setTimeText(element, value) {
  if (!element) return;
  if (!value) {
    element.textContent = "--";
    return;
  }
  setTextParts(element, shownParts(timeParts(String(value))));
}

export function setStatus(label, tone) {
  const pill = elements.statusPill;
  if (pill) {
    pill.textContent = label;
    pill.className = tone ? `status-pill ${tone}` : "status-pill";
  }
  updateTray(label);
}

function updateTray(label) {
  if (label === lastTrayStatus) return;
  lastTrayStatus = label;
  invoke("set_tray_status", { status: label }).catch(() => {});
}

export function setFullValue(element, text) {
  element.dataset.fullValue = text;
  element.title = shownText(text);
}

export function setSignatureDisplay(element, signature) {
  if (!element) return;
  const text = typeof signature === "string" ? signature.trim() : "";
  if (!text) {
    element.textContent = "--";
    setFullValue(element, "");
    return;
  }
  element.textContent = shortenSignature(text);
  setFullValue(element, text);
}

export function setUrlDisplay(element, url) {
  const text = typeof url === "string" ? url.trim() : "";
  if (!element) return Boolean(text);
  if (!text) {
    element.textContent = "--";
    setFullValue(element, "");
    return false;
  }
  setBreakableText(element, shownText(text));
  setFullValue(element, text);
  return true;
}

export function applyTokenVisibility(show) {
  const type = show ? "text" : "password";
  if (elements.enrollmentToken) elements.enrollmentToken.type = type;
  if (elements.adminToken) elements.adminToken.type = type;
  if (elements.showTokens) elements.showTokens.checked = Boolean(show);
}

function elementValue(element) {
  if (!element) return "";
  const full = element.dataset?.fullValue;
  if (full) return full.trim();
  const isField = element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement;
  return String((isField ? element.value : element.textContent) ?? "").trim();
}

export async function copyText(text) {
  await navigator.clipboard.writeText(text);
}

export async function copyValueFromElement(element, label) {
  const value = elementValue(element);
  if (!value || value === "--" || value === "—") {
    writeLog(`No ${label} to copy`, "warn");
    return;
  }
  try {
    await copyText(value);
    writeLog(`${label} copied`, "info");
  } catch {
    writeLog("Copy failed", "error");
  }
}

// Writes text to the clipboard and logs the outcome.
export async function copyWithLog(text, copiedMessage) {
  try {
    await copyText(text);
    writeLog(copiedMessage, "info");
  } catch {
    writeLog("Copy failed", "error");
  }
}

// Opens an address in the user's browser, or in a new window of the web view when that fails.
// Anything but http and https is refused and logged as unavailable.
export async function openExternal(url, label = "Address") {
  const text = String(url ?? "").trim();
  if (!isOpenableUrl(text)) {
    writeLog(`${label} unavailable: ${text || "--"}`, "warn");
    return false;
  }
  try {
    await invoke("open_external", { url: text });
  } catch {
    window.open(text, "_blank", "noopener");
  }
  return true;
}

export async function openUrlFromElement(element, label) {
  const value = elementValue(element);
  if (!value || value === "--" || value === "—") {
    writeLog(`No ${label} available`, "warn");
    return;
  }
  await openExternal(value, label);
}

export function on(element, event, handler) {
  if (element) element.addEventListener(event, handler);
}

// ── Buttons that turn themselves off ──
// A disabled button drops the keyboard focus to the page's body: no ring shows and the next key
// does nothing. Each button that a press disables therefore says where the focus goes.

function canTakeFocus(control) {
  return Boolean(control) && !control.disabled && control.getClientRects().length > 0;
}

// Enables or disables a button; when that takes the focus from it, the focus goes to the first
// of `next` that can take it, where the next step is.
export function setDisabledPassingFocus(button, disabled, next = []) {
  if (!button) return;
  const focused = typeof document !== "undefined" && document.activeElement === button;
  button.disabled = disabled;
  if (disabled && focused) next.find(canTakeFocus)?.focus();
}

// Controls that hold the focus for a busy button: the button they hold it for, and the listeners
// that end the hold.
const focusHeldFor = new WeakMap();

// Anything the user does in the stand-in while it holds the focus makes the focus theirs: a key
// (arrows and Tab included), a press of the pointer, an edit, a new selection, or the focus
// leaving it.
const focusClaims = ["keydown", "pointerdown", "input", "select", "blur"];

function endFocusHold(standIn) {
  focusHeldFor.get(standIn)?.listeners.abort();
  focusHeldFor.delete(standIn);
}

// A button busy with its own work for a while is disabled, and hands the focus to `standIn` (a
// control that helps meanwhile); when it is ready again it takes the focus back, unless the user
// used the stand-in or moved the focus on in between: keys typed there must stay there.
export function setBusyPassingFocus(button, busy, standIn) {
  if (!button) return;
  if (busy) {
    const focused = document.activeElement === button;
    button.disabled = true;
    if (focused && canTakeFocus(standIn)) {
      endFocusHold(standIn);
      standIn.focus();
      const listeners = new AbortController();
      for (const claim of focusClaims) standIn.addEventListener(claim, () => endFocusHold(standIn), { signal: listeners.signal });
      focusHeldFor.set(standIn, { button, listeners });
    }
    return;
  }
  button.disabled = false;
  if (!standIn || focusHeldFor.get(standIn)?.button !== button) return;
  endFocusHold(standIn);
  if (document.activeElement === standIn) button.focus();
}

// A button busy with its own work that keeps the focus: it is marked `aria-disabled`, drawn and
// announced as disabled, and its handler refuses presses while `isBusy`; it is never `disabled`,
// which would drop the focus.
export function setBusyKeepingFocus(button, busy) {
  if (!button) return;
  if (busy) button.setAttribute("aria-disabled", "true");
  else button.removeAttribute("aria-disabled");
}

export function isBusy(button) {
  return button?.getAttribute("aria-disabled") === "true";
}

function initialView() {
  const stored = (storedView() ?? "").trim();
  if (stored) return stored;
  return state.device?.device_id || state.profilePath ? "overview" : "provision";
}

function onResetState() {
  if (!window.confirm("Reset local state? This clears stored tokens and form data.")) return;
  resetSavedState();
  window.location.reload();
}

// The controls that belong to no feature: the navigation (the initial view first, not stored
// again), token visibility, the activity log's "Clear" and "Reset state".
export function bindFrame() {
  setActiveView(initialView(), { persist: false });
  for (const button of elements.navButtons ?? []) on(button, "click", () => setActiveView(button.dataset.view || "overview"));
  on(elements.resetStateBtn, "click", () => onResetState());
  on(elements.clearLogBtn, "click", () => elements.activityLog?.replaceChildren());
  on(elements.showTokens, "change", () => {
    applyTokenVisibility(elements.showTokens.checked);
    persist();
  });
}
