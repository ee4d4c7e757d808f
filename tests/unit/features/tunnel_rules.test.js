import { test } from "../../bounded_test.js";
import assert from "node:assert/strict";
import { isCancelledConnectError, reconnectBlocker, registrationEmail } from "../../../src/features/tunnel.js";

for (const [text, want, why] of [
  ["elevated install failed: The operation was canceled by the user.", true, "English, one l"],
  ["CANCELLED", true, "British spelling in capitals"],
  ["操作已取消", true, "Chinese"],
  ["wireguard.exe not found", false, "another failure"],
])
  test(`isCancelledConnectError: ${why}`, () => assert.equal(isCancelledConnectError(text), want));

const due = {
  autoReconnect: true,
  deviceToken: "t",
  endpoint: "127.0.0.1:51820",
  tunnelStatus: "stopped",
  now: 1_000_000,
  lastAttempt: 1_000_000 - 120_000,
  paused: false,
};
for (const [change, want, why] of [
  [{}, null, "cool-down exactly over"],
  [{ tunnelStatus: "not_installed" }, null, "service removed"],
  [{ lastAttempt: 1_000_000 - 119_999 }, "cool-down", "one millisecond short"],
  [{ lastAttempt: 0, now: Date.parse("2030-01-01T00:00:00Z") }, null, "the clock starts at 0 after a load"],
  [{ tunnelStatus: "running" }, "tunnel not down", "running"],
  [{ tunnelStatus: "unknown" }, "tunnel not down", "unknown"],
  [{ tunnelStatus: "error" }, "tunnel not down", "error after a failed connect"],
  [{ tunnelStatus: null }, "tunnel not down", "never read"],
  [{ autoReconnect: false }, "auto reconnect off", "switch off"],
  [{ deviceToken: "" }, "device not registered", "no device token"],
  [{ endpoint: "" }, "no configuration endpoint", "no endpoint"],
  [{ paused: true }, "paused after a declined elevation prompt", "elevation declined"],
])
  test(`reconnectBlocker: ${why}`, () => assert.equal(reconnectBlocker({ ...due, ...change }), want));

test("registrationEmail uses a pseudo-domain under a top-level domain for local use", () => {
  assert.match(registrationEmail("0123456789abcdef0123456789abcdef"), /^desktop\+0123456789abcdef0123456789abcdef@[a-z.]+\.local$/);
});
