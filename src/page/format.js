// Pure helpers for the texts the page shows and reads: outside text cut to its shown length, times,
// sizes, addresses and the error texts of failed calls. Nothing here touches the DOM, storage or
// the bridge, so Node's test runner imports it as it is.

import { shownTextLimit } from "./constants.js";

export function isPlainObject(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

export function errorText(error) {
  if (error === undefined || error === null) return "";
  if (typeof error === "string") return error;
  return String(error);
}

// The text as the page shows it: whole up to `limit` characters, else cut there with an
// ellipsis, never between the two halves of a surrogate pair.
export function shownText(value, limit = shownTextLimit) {
  const text = errorText(value);
  if (text.length <= limit) return text;
  let end = limit;
  const code = text.charCodeAt(end - 1);
  if (code >= 0xd800 && code <= 0xdbff) end -= 1;
  return `${text.slice(0, end)}\u2026`;
}

export function normalizeUrl(value) {
  if (value === undefined || value === null || value === "") return "";
  return String(value).trim().replace(/\/+$/, "");
}

// "<op> failed: 401 Unauthorized {json}" → status, and code and message from the body's error object.
export function parseApiError(error) {
  const text = errorText(error);
  const result = { status: null, code: null, message: null, text };
  const match = /failed:\s*(\d{3})(?![A-Za-z0-9_])/i.exec(text);
  if (match) result.status = Number(match[1]);
  const brace = text.indexOf("{");
  if (brace < 0) return result;
  let body;
  try {
    body = JSON.parse(text.slice(brace).trim());
  } catch {
    return result;
  }
  const inner = isPlainObject(body) && isPlainObject(body.error) ? body.error : null;
  if (inner) {
    result.code = inner.code ? String(inner.code) : null;
    result.message = inner.message ? String(inner.message) : null;
  }
  return result;
}

// Times from the server are ISO 8601; the browser's own parser would also take "12" (a day in 2001).
const isoTime = /^\d{4}-\d{2}-\d{2}(?:[T ]\d{2}:\d{2}(?::\d{2}(?:[.,]\d+)?)?\s*(?:Z|[+-]\d{2}(?::?\d{2})?)?)?$/i;

// A time as epoch milliseconds, or null: a Date, a finite number, or an ISO 8601 text.
export function parseTime(value) {
  if (value instanceof Date) return Number.isFinite(value.getTime()) ? value.getTime() : null;
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  if (typeof value !== "string") return null;
  const text = value.trim();
  if (!isoTime.test(text)) return null;
  const ms = Date.parse(text.replace(",", "."));
  return Number.isFinite(ms) ? ms : null;
}

function countWithUnit(ms) {
  const s = Math.floor(ms / 1000);
  if (s < 60) return `${s}s`;
  const m = Math.floor(s / 60);
  if (m < 60) return `${m}m`;
  const h = Math.floor(m / 60);
  if (h < 24) return `${h}h`;
  return `${Math.floor(h / 24)}d`;
}

export function formatRelativeAge(value, now = Date.now()) {
  const time = parseTime(value);
  if (time === null) return "";
  const d = now - time;
  if (d < 0) return "in the future";
  return `${countWithUnit(d)} ago`;
}

export function formatRelativeTime(value, now = Date.now()) {
  const time = parseTime(value);
  if (time === null) return "";
  const d = time - now;
  const count = countWithUnit(Math.abs(d));
  return d >= 0 ? `in ${count}` : `${count} ago`;
}

export function formatTimestamp(value) {
  const time = parseTime(value);
  if (time === null) return "--";
  return new Date(time).toLocaleString();
}

export function formatBytes(value) {
  if (typeof value !== "number" || Number.isNaN(value)) return "0 B";
  const units = ["B", "KB", "MB", "GB"];
  let amount = value;
  let unit = 0;
  while (amount >= 1024 && unit < units.length - 1) {
    amount /= 1024;
    unit += 1;
  }
  return unit === 0 ? `${Math.round(amount)} B` : `${amount.toFixed(1)} ${units[unit]}`;
}

// The shown form of a signature: whole up to 48 characters, else the first 24, "..." and the last 12.
export function shortenSignature(signature) {
  const text = typeof signature === "string" ? signature.trim() : "";
  if (text.length > 48) return `${text.slice(0, 24)}...${text.slice(-12)}`;
  return text;
}

// Whether a server-supplied address may be opened: http and https only.
export function isOpenableUrl(text) {
  try {
    const url = new URL(String(text));
    return url.protocol === "http:" || url.protocol === "https:";
  } catch {
    return false;
  }
}

// A size's number and unit ("3.40 KiB", "12 B") in a text: the pieces of the text with each size
// as { keep } (one line), the rest as plain text, for setTextParts.
const sizePattern = /(\d+(?:[.,]\d+)?\s+(?:[KMGTPE]i?)?B)\b/;

export function sizeParts(text) {
  return String(text ?? "")
    .split(sizePattern)
    .map((piece, index) => (index % 2 === 1 ? { keep: piece } : piece))
    .filter((piece) => piece !== "");
}

// The pieces of a text that shows times and ages, for setTextParts: each time of day with its day
// period ("10:54:08 PM", whatever blank the locale puts before it) and each age the page counts
// ("36s ago", "in 14m", "in the future") as { keep }, the rest as plain text. A date
// ("12/16/2026,") holds no break of its own. The engine may break after a "(" or before a ")"
// beside a kept piece where the piece is wider than its column, so "(in the future)", the widest
// age, keeps its parentheses.
const timePattern =
  /((?<![\d.:])\d{1,2}:\d{2}(?::\d{2})?(?![\d:])(?:[ \u00a0\u202f]?[AaPp]\.?[Mm]\.?(?![\p{L}\p{N}]))?|\(in the future\)|\b(?:\d+[smhd] ago|in \d+[smhd]|in the future)\b)/u;

export function timeParts(text) {
  return String(text ?? "")
    .split(timePattern)
    .map((piece, index) => (index % 2 === 1 ? { keep: piece } : piece))
    .filter((piece) => piece !== "");
}

// The pieces of a URL, an id or a file's path, each ending after its run of separators ("/", "\",
// ".", "-", ":"): a line may break between two pieces only.
export function separatedPieces(text) {
  return String(text ?? "").split(/(?<=[/\\.\-:])(?![/\\.\-:])/);
}

// The pieces of a name, each ending after its hyphens: a line may break after a hyphen even where
// a digit follows ("southeast-1"), which the engine's own rules refuse.
export function hyphenatedPieces(text) {
  return String(text ?? "").split(/(?<=-)(?!-)/);
}

// Pieces (a text, or { keep: text }) cut as shownText cuts their whole text.
export function shownParts(parts, limit = shownTextLimit) {
  const whole = parts.map((part) => (typeof part === "string" ? part : part.keep)).join("");
  const cut = shownText(whole, limit);
  if (cut === whole) return parts;
  let left = cut.length - 1; // the text before the ellipsis
  const shown = [];
  for (const part of parts) {
    if (left <= 0) break;
    const text = typeof part === "string" ? part : part.keep;
    const piece = text.slice(0, left);
    left -= piece.length;
    shown.push(typeof part === "string" ? piece : { keep: piece });
  }
  shown.push("\u2026");
  return shown;
}
