import { test } from "../../bounded_test.js";
import assert from "node:assert/strict";
import { updateProgressView, isUpdateCheckDue, downloadAvailability, formatUpdateDetails } from "../../../src/features/updates.js";

test("updateProgressView: label and bar width", () => {
  for (const [downloaded, total, percent, label, width, why] of [
    [400, 1000, 40, "Downloaded 400 B of 1000 B (40%)", 40, "a known size"],
    [1000, 1000, 100, "Downloaded 1000 B of 1000 B (100%)", 100, "complete"],
    [1536, null, null, "Downloaded 1.5 KB", 0, "no size announced: bytes only, empty bar"],
    [0, 0, null, "Downloaded 0 B", 0, "a size of zero counts as unknown"],
    [5, 10, 49.5, "Downloaded 5 B of 10 B (50%)", 49.5, "halves round upwards"],
    [5, 10, Number.NaN, "Downloaded 5 B of 10 B (0%)", 0, "not-a-number is 0"],
    [5, 10, 140, "Downloaded 5 B of 10 B (140%)", 100, "the bar is capped"],
    [5, 10, -3, "Downloaded 5 B of 10 B (-3%)", 0, "and floored"],
  ])
    assert.deepEqual(updateProgressView(downloaded, total, percent), { label, width }, why);
});

test("isUpdateCheckDue: nine tenths of a period since the last check", () => {
  const hour = 3_600_000;
  const last = "2026-03-01T00:00:00.000Z";
  const t0 = Date.parse(last);
  for (const [enabled, lastAt, now, interval, want, why] of [
    [false, null, t0, 6 * hour, false, "automatic checks off"],
    [true, null, t0, 6 * hour, true, "no check yet"],
    [true, "not a time", t0, 6 * hour, true, "an unreadable last check"],
    [true, last, t0 + 6 * hour - 1500, 6 * hour, true, "a tick right after a timed check that took a moment"],
    [true, last, t0 + 5.4 * hour, 6 * hour, true, "exactly nine tenths"],
    [true, last, t0 + 5.4 * hour - 1, 6 * hour, false, "just under"],
    [true, last, t0 + 1 * hour, 6 * hour, false, "a recent manual check postpones the timed one"],
  ])
    assert.equal(isUpdateCheckDue(enabled, lastAt, now, interval), want, why);
});

test("downloadAvailability", () => {
  for (const [report, want, why] of [
    [null, null, "no report"],
    [{ download_available: false, download_url: "https://x" }, false, "the flag wins"],
    [{ download_available: true, download_url: null }, true, "flag alone"],
    [{ download_available: null, download_url: "https://x/y.exe" }, true, "no flag but a URL"],
    [{ download_available: null, download_url: "" }, false, "no flag, empty URL"],
  ])
    assert.equal(downloadAvailability(report), want, why);
});

test("formatUpdateDetails", () => {
  const date = "2026-03-01T10:00:00Z";
  const published = `Published ${new Date(date).toLocaleString()}`;
  for (const [result, lastAt, want, why] of [
    [{ available: true, version: "1.2.4", date, body: "Fixes\nMore" }, null, `${published} - Fixes`, "date and first line"],
    [{ available: true, version: "1.2.4", date: "not a date", body: "  First  \nsecond" }, null, "First", "an unreadable date is left out"],
    [{ available: false, version: null, date: null, body: "   " }, "2026-03-01T00:00:00.000Z", null, "nothing: the last check"],
    [{ available: false, version: null, date: null, body: "\nsecond" }, null, "--", "an empty first line and no check"],
  ]) {
    const text = formatUpdateDetails(result, lastAt);
    if (want === null) assert.match(text, /^Last checked /, why);
    else assert.equal(text, want, why);
  }
});
