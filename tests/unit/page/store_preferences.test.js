import { test } from "../../bounded_test.js";
import assert from "node:assert/strict";
import { defaultPreferences, ackHourOptions, updateIntervalOptions } from "../../../src/page/constants.js";
import {
  readPreferences,
  normalizeHoursOption,
  parseTimeToMinutes,
  isQuietAt,
  timeInputValue,
  profileNameFor,
} from "../../../src/page/store.js";

const stored = (fields) => JSON.stringify(fields);

for (const [text, want, why] of [
  [null, {}, "nothing stored"],
  ["{not json", {}, "unparsable text"],
  ["[1,2]", {}, "JSON that is not an object"],
  ["null", {}, "JSON null"],
  [stored({ announcementAckHours: 5 }), {}, "an acknowledgement lifetime outside the options"],
  [stored({ announcementAckHours: 72 }), { announcementAckHours: 72 }, "an allowed lifetime"],
  [stored({ autoUpdateIntervalHours: "12" }), { autoUpdateIntervalHours: 12 }, "interval stored as text"],
  [stored({ autoUpdateIntervalHours: true }), { autoUpdateIntervalHours: 1 }, "true converts to 1"],
  [stored({ autoUpdateIntervalHours: "" }), {}, "empty text converts to 0, not an option"],
  [stored({ autoUpdateEnabled: "false" }), {}, "a boolean only when stored as one"],
  [
    stored({ autoUpdateEnabled: false, announcementNotifications: false }),
    { autoUpdateEnabled: false, announcementNotifications: false },
    "stored booleans",
  ],
  [stored({ announcementQuietStart: "   " }), {}, "blank quiet start"],
  [stored({ announcementQuietStart: "7:30" }), { announcementQuietStart: "7:30" }, "quiet start kept as stored"],
  [stored({ announcementQuietEnd: " 25:00 " }), { announcementQuietEnd: " 25:00 " }, "not validated, not trimmed"],
  [stored({ announcementQuietEnd: 800 }), {}, "a number is no time text"],
])
  test(`readPreferences: ${why}`, () => {
    const prefs = readPreferences(text);
    assert.deepEqual(prefs, { ...defaultPreferences, ...want });
    assert.deepEqual(Object.keys(prefs), Object.keys(defaultPreferences), "the six keys in their order, no others");
  });

test("readPreferences: unknown stored keys are dropped", () => {
  assert.equal("extra" in readPreferences(stored({ extra: 1, __proto__x: 2 })), false);
});

for (const [value, options, fallback, want, why] of [
  ["24", ackHourOptions, 6, 24, "text of an option"],
  [24.5, ackHourOptions, 6, 6, "fraction"],
  [Infinity, updateIntervalOptions, 6, 6, "not finite"],
  [null, updateIntervalOptions, 12, 12, "null is 0"],
  [168, ackHourOptions, 24, 168, "largest option"],
])
  test(`normalizeHoursOption: ${why}`, () => assert.equal(normalizeHoursOption(value, options, fallback), want));

for (const [text, want, why] of [
  ["22:00", 1320, "evening"],
  ["7:30", 450, "one hour digit"],
  [" 07:30 ", 450, "trimmed"],
  ["23:59", 1439, "last minute"],
  ["24:00", null, "hour 24"],
  ["25:00", null, "hour 25"],
  ["12:60", null, "minute 60"],
  ["123:00", null, "three hour digits"],
  ["7:3", null, "one minute digit"],
  ["", null, "empty"],
  [null, null, "absent"],
])
  test(`parseTimeToMinutes: ${why}`, () => assert.equal(parseTimeToMinutes(text), want));

const at = (hh, mm) => hh * 60 + mm;
for (const [start, end, now, want, why] of [
  ["22:00", "08:00", at(23, 15), true, "late evening inside a window across midnight"],
  ["22:00", "08:00", at(7, 59), true, "early morning inside"],
  ["22:00", "08:00", at(8, 0), false, "the end is outside"],
  ["22:00", "08:00", at(21, 59), false, "just before the start"],
  ["22:00", "08:00", at(22, 0), true, "the start is inside"],
  ["09:00", "17:00", at(12, 0), true, "a window within one day"],
  ["09:00", "17:00", at(17, 0), false, "its end"],
  ["09:00", "17:00", at(8, 59), false, "before it"],
  ["10:00", "10:00", at(10, 0), false, "equal start and end are never quiet"],
  ["25:00", "08:00", at(3, 0), false, "an invalid start makes no time quiet"],
  ["7:30", "08:00", at(7, 45), true, "a stored 7:30 counts as 07:30"],
])
  test(`isQuietAt: ${why}`, () => assert.equal(isQuietAt(start, end, now), want));

for (const [text, want, why] of [
  ["7:30", "07:30", "zero-padded for the time field"],
  ["22:00", "22:00", "already padded"],
  [" 9:05 ", "09:05", "blanks around"],
  ["bogus", "bogus", "invalid text passes unchanged"],
])
  test(`timeInputValue: ${why}`, () => assert.equal(timeInputValue(text), want));

for (const [device, want, why] of [
  [{ device_id: "ab-cd-ef-gh-ij" }, "quorvelt-ab-cd-ef", "first eight characters, hyphens included"],
  [{ device_id: "short" }, "quorvelt-short", "shorter id"],
  [{ device_id: "" }, "quorvelt", "empty id"],
  [null, "quorvelt", "no device"],
  [{ device_id: 12345678 }, "quorvelt", "an id that is not text"],
])
  test(`profileNameFor: ${why}`, () => assert.equal(profileNameFor(device), want));
