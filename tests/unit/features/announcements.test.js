import { test } from "../../bounded_test.js";
import assert from "node:assert/strict";
import {
  normalizeAnnouncementLevel,
  formatAckDuration,
  isAckInForce,
  readAckMap,
  pruneAckMap,
  readAnnouncementCache,
  announcementBadge,
  announcementNotification,
} from "../../../src/features/announcements.js";

test("normalizeAnnouncementLevel", () => {
  for (const [level, want] of [
    [" CRITICAL ", "critical"],
    ["Warn", "warn"],
    ["warning", "info"],
    ["error", "info"],
    [null, "info"],
    ["", "info"],
    [undefined, "info"],
    ["info", "info"],
  ])
    assert.equal(normalizeAnnouncementLevel(level), want, String(level));
});

test("formatAckDuration", () => {
  for (const [hours, want] of [
    [1, "1h"],
    [6, "6h"],
    [24, "24h"],
    [72, "3d"],
    [168, "7d"],
    [48, "2d"],
    [36, "36h"],
  ])
    assert.equal(formatAckDuration(hours), want, String(hours));
});

test("acknowledgements: in force only while a non-zero number later than now", () => {
  const now = 1_000_000;
  for (const [value, want, why] of [
    [now + 1, true, "later than now"],
    [now, false, "exactly now has expired"],
    [now - 1, false, "in the past"],
    [0, false, "zero"],
    [String(now + 5), false, "a text"],
    [null, false, "null"],
    [Number.NaN, false, "not a number"],
  ])
    assert.equal(isAckInForce(value, now), want, why);
});

test("readAckMap and pruneAckMap: a map without prototype, expired entries removed", () => {
  const now = 5000;
  const map = readAckMap(JSON.stringify({ constructor: 9000, a: 4000, b: 0, c: "9000", d: 9000 }));
  assert.equal(Object.getPrototypeOf(map), null);
  const withProto = readAckMap('{"__proto__": 9000, "old": 1}');
  assert.equal(withProto.__proto__, 9000, "__proto__ is a plain key");
  assert.equal(pruneAckMap(withProto, now), true);
  assert.deepEqual(Object.keys(withProto), ["__proto__"]);
  assert.equal(pruneAckMap(map, now), true);
  assert.deepEqual(Object.keys(map).sort(), ["constructor", "d"]);
  assert.equal(pruneAckMap(map, now), false, "nothing left to prune reports no change");
  for (const text of ["not json", "[1,2]", "null", "42", "", null])
    assert.deepEqual(Object.keys(readAckMap(text)), [], `unreadable map: ${text}`);
});

test("readAnnouncementCache: only an object with an items array counts", () => {
  for (const [text, want, why] of [
    [
      '{"fetchedAt":"2026-03-01T00:00:00.000Z","items":[{"id":"a"}]}',
      { fetchedAt: "2026-03-01T00:00:00.000Z", items: [{ id: "a" }] },
      "valid",
    ],
    ['{"fetchedAt":"","items":[]}', { fetchedAt: null, items: [] }, "empty list and no time"],
    ['{"items":{}}', null, "items not an array"],
    ["[]", null, "an array"],
    ["garbage", null, "not JSON"],
    [null, null, "nothing stored"],
  ])
    assert.deepEqual(readAnnouncementCache(text), want, why);
});

test("announcementBadge", () => {
  const item = (id, level) => ({ id, title: "", message: "", level });
  const acked = new Set(["x", "y", "z"]);
  const isAcked = (id) => acked.has(id);
  for (const [list, text, className, why] of [
    [[], "None", "status-pill small", "empty list"],
    [[item("x", "critical"), item("y"), item("z")], "Acked (3)", "status-pill small info", "all acknowledged"],
    [[item("", "critical")], "Acked (1)", "status-pill small info", "an empty id is never counted"],
    [[item("a", "warn"), item("b", "Warn"), item("c", null)], "Warn (3)", "status-pill small warn", "highest level, all counted"],
    [
      [item("a", "info"), item("x", "critical"), item("b", " CRITICAL ")],
      "Critical (2)",
      "status-pill small critical",
      "acknowledged ones do not count",
    ],
    [[item("a", "warning")], "Info (1)", "status-pill small info", "warning is info"],
  ])
    assert.deepEqual(announcementBadge(list, isAcked), { text, className }, why);
});

test("announcementNotification: fall-back texts, the level as received", () => {
  assert.deepEqual(announcementNotification({ id: "a", title: "", message: "", level: " Critical " }), {
    title: "Service disruption",
    body: "A service incident has been reported.",
    level: " Critical ",
  });
  assert.deepEqual(announcementNotification({ id: "a", title: "<b>Outage</b>", message: "Down", level: "critical" }), {
    title: "<b>Outage</b>",
    body: "Down",
    level: "critical",
  });
});
