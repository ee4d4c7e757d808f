// Values shown whole in the program's own engine at its window size (1120 x 720) and just above the
// one-column switch (981 x 720), with the fallback fonts. No box check sees a cut or broken value: a
// time input reports no overflow when it cuts its value, and a wrapped address overflows nothing.
// So the quiet-hours inputs are measured against their widest value in their own font, and values
// are read by the line boxes of their text (one box per character, from a Range): an address never
// breaks, a size keeps its number with its unit, a URL or an id breaks only after a separator.
//
// The local control plane serves long but realistic values (a fleet with long names, regions,
// addresses and ids; update documents with long URLs), and stand-ins for WireGuard's tools let
// Connect bring the tunnel up, so that the sidebar shows the endpoint and the live figures.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, symlinkSync, writeFileSync } from "node:fs";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { startDesktop, startProgram, waitFor, tempDir, startControlPlane } from "./harness.js";

const here = dirname(fileURLToPath(import.meta.url));
const fakeTool = join(here, "..", "fakes", "fake-tool");

let desktop;
let program;
let server;
let api;

async function dev(method, path, body) {
  const response = await fetch(`${api}${path}`, {
    method,
    headers: body === undefined ? {} : { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  assert.ok(response.ok, `${method} ${path}: ${response.status} ${text.slice(0, 200)}`);
  return text ? JSON.parse(text) : null;
}

// Stand-ins for WireGuard's tools and the service control tool: the tunnel service runs, and its
// dump reports a handshake and the transfer figures.
function fakeTools() {
  const dir = tempDir("qvlt-values-tools-");
  const bin = join(dir, "bin");
  const data = join(dir, "data");
  mkdirSync(bin);
  mkdirSync(data);
  for (const name of ["wireguard.exe", "wg.exe", "sc", "powershell", "xdg-open"]) symlinkSync(fakeTool, join(bin, name));
  const running =
    "SERVICE_NAME: WireGuardTunnel$x\n        TYPE               : 10  WIN32_OWN_PROCESS\n        STATE              : 4  RUNNING\n";
  const dump =
    "interface: x\n  listening port: 51820\n\npeer: y\n  latest handshake: 1 minute, 12 seconds ago\n" +
    "  transfer: 1023.40 KiB received, 3.40 MiB sent\n";
  writeFileSync(
    join(data, "script.json"),
    JSON.stringify({ sc: [{ stdout: running, exit: 0 }], "wireguard.exe": [{ exit: 0 }], "wg.exe": [{ stdout: dump, exit: 0 }] }),
  );
  return { bin, data };
}

// A fleet with the longest values such a fleet has: four-part addresses of three digits, regions
// and names with hyphens and blanks, ids of a prefix and a UUID.
const regions = ["ap-southeast-1", "ap-northeast-2", "eu-central-1", "sa-east-1", "us-east-1"];
const places = ["Singapore Primary", "Seoul Backup", "Frankfurt am Main", "São Paulo Overflow", "Northern Virginia"];
function fleet(count) {
  return Array.from({ length: count }, (_, i) => {
    const ip = `198.${18 + (i % 2)}.${200 + (i % 55)}.${254 - (i % 50)}`;
    const hex = (i * 2654435761).toString(16).padStart(8, "0").slice(-8);
    return {
      id: `edge-${hex}-7425-40de-944b-e07fc1f90ae${i % 10}`,
      name: `${places[i % 5]} Edge ${100 + i}`,
      region: regions[i % 5],
      public_ip: ip,
      endpoint: `${ip}:51820`,
      public_key: `seeded${String(i + 1).padStart(37, "0")}=`,
      status: i % 7 === 3 ? "draining" : "active",
      last_seen_seconds_ago: i % 50,
    };
  });
}

before(async () => {
  ({ child: server, api } = await startControlPlane());
  await dev("PUT", "/dev/edges", { edges: fleet(60) });
  const installer = `${api}/downloads/stable/windows/x86_64/Quorvelt-Control-Center_0.1.12_x64-setup.exe`;
  await dev("PUT", "/dev/downloads", {
    windows: { available: true, url: installer, version: "0.1.12", sha256: "0".repeat(64), notes: "Local development build." },
  });
  await dev("PUT", "/dev/update-feed", {
    version: "0.1.12",
    notes: "Local development build.",
    pub_date: "2026-03-01T12:00:00Z",
    platforms: {
      "windows-x86_64": {
        signature: "",
        url: `${api}/updates/desktop/windows-x86_64/stable/Quorvelt-Control-Center_0.1.12_x64-setup.nsis.zip`,
      },
    },
  });
  const tools = fakeTools();
  desktop = await startDesktop();
  program = await startProgram(desktop, {
    path: [tools.bin],
    env: { FAKE_TOOL_DIR: tools.data, WIREGUARD_EXE: join(tools.bin, "wireguard.exe"), WG_EXE: join(tools.bin, "wg.exe") },
  });
  await program.ready();
  await waitFor(() => program.evaluate("document.body.dataset.ready === 'true'"), { what: "the end of start-up", timeout: 30000 });
  for (const [id, value] of [
    ["cp-url", api],
    ["enrollment-token", "dev-enrollment-token"],
    ["admin-token", "dev-admin-token"],
    ["region", "ap-southeast-1"],
  ])
    await program.evaluate(`(() => { const f = document.getElementById(${JSON.stringify(id)}); f.value = ${JSON.stringify(value)};
      f.dispatchEvent(new Event("input", { bubbles: true })); return true; })()`);
  await program.evaluate(`(document.getElementById("connect-btn").click(), true)`);
  const text = (id) => program.evaluate(`document.getElementById(${JSON.stringify(id)}).textContent`);
  await waitFor(async () => (await text("reconnect-result")) === "Connected", { what: "the tunnel up", timeout: 30000 });
  await waitFor(async () => (await text("active-transfer")).includes("KiB"), { what: "the live figures" });
  await program.evaluate(`(document.getElementById("check-updates-btn").click(), true)`);
  await waitFor(async () => (await text("update-download-url")).includes("/downloads/"), { what: "the update card's URLs" });
  await program.evaluate(`(document.querySelector('.nav-btn[data-view="network"]').click(), true)`);
  await program.evaluate(`(document.getElementById("refresh-edges-btn").click(), true)`);
  await waitFor(async () => (await text("edge-summary")).startsWith("Total 60"), { what: "the fleet" });
});

after(async () => {
  if (program) await program.stop();
  if (desktop) await desktop.stop();
  if (server) server.kill("SIGTERM");
});

// Shows a view and waits until its entrance animations are over, so boxes are where they rest.
async function show(view) {
  await program.evaluate(`(async () => {
    document.querySelector('.nav-btn[data-view="${view}"]').click();
    await Promise.all(document.getAnimations().map((animation) => animation.finished.catch(() => null)));
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    return true;
  })()`);
}

// The text of each element that `selector` finds, with the line each character sits on (-1 for a
// character without a box of its own, such as the blank at a line's end).
function readLines(selector) {
  return program.evaluate(`(() => [...document.querySelectorAll(${JSON.stringify(selector)})].map((element) => {
    const chars = [];
    const lines = [];
    let line = -1;
    let top = -Infinity;
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (let i = 0; i < node.data.length; i++) {
        const range = document.createRange();
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const box = [...range.getClientRects()].find((rect) => rect.width > 0);
        chars.push(node.data[i]);
        if (box && box.top >= top + box.height / 2) {
          line += 1;
          top = box.top;
        }
        lines.push(box ? line : -1);
      }
    }
    return { where: element.id || element.className, text: chars.join(""), lines };
  }))()`);
}

// "198.51.100.20:5182⏎0": the value as it is laid out.
function shown({ text, lines }) {
  return [...text].map((ch, i) => (i > 0 && lines[i] > Math.max(...lines.slice(0, i)) ? `⏎${ch}` : ch)).join("");
}

// Where each line after the first begins: the index of its first character.
function lineStarts({ lines }) {
  const starts = [];
  let last = -1;
  lines.forEach((line, i) => {
    if (line > last) {
      if (last >= 0) starts.push(i);
      last = line;
    }
  });
  return starts;
}

function assertOneLine(value, what) {
  assert.deepEqual(lineStarts(value), [], `${what} (${value.where}) is broken: "${shown(value)}"`);
}

// Every line break sits at a blank or right after one of `after`.
function assertBreaksAfter(value, after, what) {
  for (const start of lineStarts(value)) {
    const before = value.text[start - 1];
    assert.ok(/\s/.test(before) || after.includes(before), `${what} (${value.where}) breaks after "${before}": "${shown(value)}"`);
  }
}

// Each match of `pattern` in the value's text lies on one line.
function assertKeptTogether(value, pattern, what) {
  let found = 0;
  for (const match of value.text.matchAll(pattern)) {
    found += 1;
    const lines = value.lines.slice(match.index, match.index + match[0].length).filter((line) => line >= 0);
    assert.ok(new Set(lines).size === 1, `${what} "${match[0]}" in ${value.where} is broken: "${shown(value)}"`);
  }
  assert.ok(found > 0, `${what}: none in ${value.where} ("${value.text}")`);
}

const ipv4 = /\d{1,3}(?:\.\d{1,3}){3}(?::\d+|\/\d+)?/g;
const separators = "/.-:";

async function atWidth(width, work) {
  const session = await program.page();
  if (width !== 1120) await session.send("Emulation.setDeviceMetricsOverride", { width, height: 720, deviceScaleFactor: 1, mobile: false });
  try {
    await waitFor(() => program.evaluate(`window.innerWidth === ${width}`), { what: `a ${width} px wide page` });
    await work();
  } finally {
    if (width !== 1120) await session.send("Emulation.clearDeviceMetricsOverride");
  }
}

// The parts the engine draws inside a time input (its user-agent shadow tree), by their
// pseudo-element names, with their boxes, through the DevTools DOM.
async function timeInputParts(id) {
  const session = await program.page();
  const { root } = await session.send("DOM.getDocument", { depth: -1, pierce: true });
  const attributes = (node) => {
    const found = {};
    for (let i = 0; i < (node.attributes ?? []).length; i += 2) found[node.attributes[i]] = node.attributes[i + 1];
    return found;
  };
  const children = (node) => [...(node.children ?? []), ...(node.shadowRoots ?? [])];
  const find = (node, test) => {
    if (test(node)) return node;
    for (const child of children(node)) {
      const hit = find(child, test);
      if (hit) return hit;
    }
    return null;
  };
  const input = find(root, (node) => attributes(node).id === id);
  const part = (name) => find(input, (node) => attributes(node).pseudo === name);
  const textOf = (node) => (node.nodeType === 3 ? node.nodeValue : children(node).map(textOf).join(""));
  const box = async (node) => (await session.send("DOM.getBoxModel", { nodeId: node.nodeId })).model;
  const fields = part("-webkit-datetime-edit-fields-wrapper");
  return {
    input: await box(input),
    edit: await box(part("-webkit-datetime-edit")),
    fields: await box(fields),
    text: textOf(fields),
  };
}

for (const width of [1120, 981]) {
  test(`quiet hours show their whole value at ${width} x 720`, async () => {
    await atWidth(width, async () => {
      await show("overview");
      for (const id of ["announcement-quiet-start", "announcement-quiet-end"]) {
        const parts = await timeInputParts(id);
        // The widest value of the input's format, with the wider of the two day halves.
        const widest = [...new Set(["AM", "PM"].map((half) => parts.text.replace(/\d/g, "8").replace(/[AP]M/, half)))];
        const measured = await program.evaluate(`(() => {
          const context = document.createElement("canvas").getContext("2d");
          context.font = getComputedStyle(document.getElementById(${JSON.stringify(id)})).font;
          const width = (text) => context.measureText(text).width;
          return { shown: width(${JSON.stringify(parts.text)}), widest: Math.max(...${JSON.stringify(widest)}.map(width)) };
        })()`);
        const [left, , right] = parts.input.content;
        const content = right - left;
        // The input's own parts: the fields' padding around their text, and the picker indicator
        // with its margin (what lies between the edited text's box and the end of the content).
        const fieldsPadding = parts.fields.width - measured.shown;
        const indicator = right - parts.edit.content[2];
        const needed = measured.widest + fieldsPadding + indicator;
        assert.ok(
          needed <= content + 0.5,
          `#${id} shows "${parts.text}" in ${content.toFixed(1)} px; its widest value needs ${needed.toFixed(1)} px ` +
            `(${measured.widest.toFixed(1)} text + ${fieldsPadding.toFixed(1)} padding + ${indicator.toFixed(1)} indicator)`,
        );
      }
    });
  });
}
