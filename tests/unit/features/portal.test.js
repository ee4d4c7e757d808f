import { test } from "../../bounded_test.js";
import assert from "node:assert/strict";
import { inferPortalUrlFromControlPlane } from "../../../src/features/portal.js";

for (const [input, want, why] of [
  ["https://api.quorvelt.com:8443/v1/", "https://quorvelt.com", "api. prefix; port and path dropped"],
  ["https://cp.quorvelt.com", "https://quorvelt.com", "cp. prefix"],
  ["http://127.0.0.1:9999", "http://localhost:3000", "IPv4 loopback at any port"],
  ["http://localhost:18080/", "http://localhost:3000", "local host name"],
  ["https://user:pw@vpn.example.org/x?y#z", "https://vpn.example.org", "user information, query, fragment dropped"],
  ["not a url", "", "does not parse"],
  ["   ", "", "blank"],
])
  test(`inferPortalUrlFromControlPlane: ${why}`, () => assert.equal(inferPortalUrlFromControlPlane(input), want));
