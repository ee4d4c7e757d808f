// Saved states and answers shared by the connect page tests (portal, pairing, provisioning, tunnel).
import { defaultTime, savedRecord } from "./harness.js";

export const start = Date.parse(defaultTime);
export const at = (offsetMs) => new Date(start + offsetMs).toISOString();

export const device = {
  device_id: "d1e2v3i4-c5e6-7f80",
  assigned_ip: "10.8.0.2/32",
  access_token: "device-token-one",
  expires_at: at(24 * 3_600_000),
};

export const config = {
  device_id: device.device_id,
  assigned_ip: "10.8.0.2/32",
  server_public_key: "c2VydmVyLXB1YmxpYy1rZXktZm9yLXRoZS10ZXN0cyE=",
  endpoint: "127.0.0.1:51820",
  endpoint_candidates: null,
  edge_candidates: null,
  allowed_ips: "0.0.0.0/0",
  dns: "10.8.0.1",
  mtu: 1420,
  persistent_keepalive: 25,
  config_token: "config-token-one",
  config_token_expires_at: null,
};

export const keys = {
  publicKey: "cHVibGljLWtleS1pbi10aGUtc3RvcmVkLWZvcm0xMjM=",
  privateKey: "cHJpdmF0ZS1rZXktaW4tdGhlLXN0b3JlZC1mb3JtMTI=",
};

// A saved record of an earlier build (clear secrets, no marker): it loads as it stands.
export function saved({ form = {}, ...rest } = {}) {
  const record = savedRecord({ ...rest, form: { cpUrl: "http://127.0.0.1:18080", ...form } }, { protect: false });
  return { "qvlt-desktop-state": record, "qvlt-desktop-view": "overview" };
}

// A registered and configured device with its keys.
export function provisioned({ form = {}, ...rest } = {}) {
  return saved({ form: { ...keys, ...form }, device, config, ...rest });
}

// Clicks a control (also one in a hidden view) and lets the work it starts run. A chain of
// answers can look quiet for a moment between two calls, so it settles twice.
export async function click(app, selector) {
  await app.page.evaluate((target) => document.querySelector(target).click(), selector);
  await app.settle();
  await new Promise((resolve) => setTimeout(resolve, 5));
  await app.settle();
}

// Sets a form field as typing would (the page reacts to its input event).
export async function type(app, selector, value) {
  await app.page.evaluate(
    ([target, text]) => {
      const field = document.querySelector(target);
      field.value = text;
      field.dispatchEvent(new Event("input", { bubbles: true }));
    },
    [selector, value],
  );
  await app.settle();
}

export async function logTexts(app) {
  return (await app.log()).map((entry) => entry.text.replace(/^\[[^\]]*\] /, ""));
}

export async function logEntries(app) {
  return (await app.log()).map((entry) => ({ text: entry.text.replace(/^\[[^\]]*\] /, ""), tone: entry.tone }));
}

// Runs the page's clock forward by ms quickly: the timers due before the last second fire without
// waiting for their answers in between; the last second is stepped and settled as `tick` does.
export async function fastForward(app, ms) {
  if (ms > 1_000) {
    await app.page.clock.runFor(ms - 1_000);
    await app.settle();
  }
  await app.tick(Math.min(ms, 1_000));
}
