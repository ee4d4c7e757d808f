// Values shown whole in the program's own engine at its window size (1120 x 720) and just above the
// one-column switch (981 x 720), with the fallback fonts. No box check sees a cut or broken value: a
// time input reports no overflow when it cuts its value, and a wrapped address overflows nothing.
// So the quiet-hours inputs are measured against their widest value in their own font, and values
// are read by the line boxes of their text (one box per character, from a Range): an address never
// breaks, a size keeps its number with its unit, a URL, an id or a path breaks only after a
// separator, a time of day keeps its AM or PM, an age stays whole, and a status, a stale flag or a
// token's mask stays on one line.
//
// The local control plane serves long but realistic values (a fleet with long names, regions,
// addresses and ids; update documents with long URLs), and stand-ins for WireGuard's tools let
// Connect bring the tunnel up, so that the sidebar shows the endpoint and the live figures.
import { test, before, after } from "../bounded_test.js";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { waitFor, buildDir } from "./harness.js";
import { startBeside, fakeTools, scRunning } from "./fixtures.js";

let app;
let desktop;
let program;
let api;
let dev;

// The tunnel service runs, and its dump reports a handshake and the transfer figures.
const dump =
  "interface: x\n  listening port: 51820\n\npeer: y\n  latest handshake: 1 minute, 12 seconds ago\n" +
  "  transfer: 1.21 KiB received, 3.40 KiB sent\n";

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
      // One edge reports a time ahead of the clock: its age reads "(in the future)".
      ...(i === 0 ? { last_seen: "2099-01-01T00:00:00Z" } : { last_seen_seconds_ago: i % 50 }),
    };
  });
}

before(async () => {
  const seed = async (controlPlane) => {
    ({ api, dev } = controlPlane);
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
  };
  const tools = fakeTools({ sc: [{ stdout: scRunning, exit: 0 }], "wireguard.exe": [{ exit: 0 }], "wg.exe": [{ stdout: dump, exit: 0 }] });
  app = await startBeside({ seed, program: { path: [tools.bin], env: tools.env } });
  ({ desktop, program } = app);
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

after(() => app?.stop());

// Screenshots as test output, beside those of the page's look.
const shots = join(buildDir, "screenshots");
async function shot(name) {
  mkdirSync(shots, { recursive: true });
  const { data } = await (await program.page()).send("Page.captureScreenshot", { format: "png" });
  writeFileSync(join(shots, `values-${name}-720.png`), Buffer.from(data, "base64"));
}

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

// The checks below add what they find to `problems`, so that one run lists every broken value.
function oneLine(problems, value, what) {
  if (lineStarts(value).length > 0) problems.push(`${what} (${value.where}) is broken: "${shown(value)}"`);
}

// Every line break sits at a blank or right after one of `after`.
function breaksAfter(problems, value, after, what) {
  for (const start of lineStarts(value)) {
    const before = value.text[start - 1];
    if (!/\s/.test(before) && !after.includes(before))
      problems.push(`${what} (${value.where}) breaks after "${before}": "${shown(value)}"`);
  }
}

// Each match of `pattern` in the value's text lies on one line.
function keptTogether(problems, value, pattern, what) {
  let found = 0;
  for (const match of value.text.matchAll(pattern)) {
    found += 1;
    const lines = value.lines.slice(match.index, match.index + match[0].length).filter((line) => line >= 0);
    if (new Set(lines).size !== 1) problems.push(`${what} "${match[0]}" in ${value.where} is broken: "${shown(value)}"`);
  }
  if (found === 0) problems.push(`${what}: none in ${value.where} ("${value.text}")`);
}

const ipv4 = /\d{1,3}(?:\.\d{1,3}){3}(?::\d+|\/\d+)?/g;
const separators = "/.-:";
// A file's path: the profile folder's, or a tool's (a Windows path has backslashes and blanks).
const pathSeparators = "/\\.-:";
// A time of day with its day period, whatever blank the locale puts between them, and an age as the
// page writes it.
const timeOfDay = /\d{1,2}:\d{2}(?::\d{2})?(?:[\s\u202f][AP]M)?/g;
const age = /\((?:\d+[smhd] ago|in \d+[smhd]|in the future)\)|\d+[smhd] ago/g;

// A date-time with its age ("12/16/2026, 10:54:08 PM (36s ago)"): it breaks only at blanks, never
// inside its time of day or its age.
function timeKept(problems, value, what) {
  breaksAfter(problems, value, "", what);
  keptTogether(problems, value, timeOfDay, `the time of day of ${what}`);
  if (/ago|in /.test(value.text)) keptTogether(problems, value, age, `the age of ${what}`);
}

// What the engine draws of each element's text lies inside its box: a part kept on one line may not
// stick out of a column narrower than it.
async function stickingOut(problems, selector, what) {
  const found = await program.evaluate(`(() => [...document.querySelectorAll(${JSON.stringify(selector)})].flatMap((element) => {
    const box = element.getBoundingClientRect();
    const style = getComputedStyle(element);
    const right = box.right - parseFloat(style.paddingRight) + 0.5;
    const range = document.createRange();
    range.selectNodeContents(element);
    const widest = Math.max(...[...range.getClientRects()].map((rect) => rect.right));
    return widest > right ? [element.id || element.className || element.tagName, element.textContent, (widest - right).toFixed(1)] : [];
  }))()`);
  for (let i = 0; i < found.length; i += 3)
    problems.push(`${what} (${found[i]}) sticks out of its box by ${found[i + 2]} px: "${found[i + 1]}"`);
}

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
      await program.evaluate(`(document.querySelector(".preferences-card").scrollIntoView(), true)`);
      await shot(`preferences-${width}`);
      await program.evaluate(`(window.scrollTo(0, 0), true)`);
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

// No line of the value ends with `mark` (blanks aside).
function noLineEndsWith(problems, value, mark, what) {
  for (const start of lineStarts(value))
    if (value.text.slice(0, start).trimEnd().endsWith(mark))
      problems.push(`${what} (${value.where}) ends a line with "${mark}": "${shown(value)}"`);
}

for (const width of [1120, 981]) {
  test(`addresses, sizes, URLs, ids, paths, times and ages break only where a reader expects at ${width} x 720`, async () => {
    const problems = [];
    await atWidth(width, async () => {
      await show("overview");
      await shot(`overview-${width}`);
      await program.evaluate(`(document.querySelector(".update-card").scrollIntoView(), true)`);
      await shot(`overview-updates-${width}`);
      await program.evaluate(`(window.scrollTo(0, 0), true)`);
      for (const value of await readLines("#active-endpoint, #active-ip")) oneLine(problems, value, "an address in the sidebar");
      const [transfer] = await readLines("#active-transfer");
      keptTogether(problems, transfer, /\d+(?:\.\d+)? [KMGT]?i?B\b/g, "a size");
      for (const value of await readLines("#update-download-url, #update-platform-url, #update-endpoints"))
        breaksAfter(problems, value, `${separators},`, "a URL");
      for (const value of await readLines("#profile-path, #wireguard-path")) breaksAfter(problems, value, pathSeparators, "a path");
      for (const value of await readLines("#reconnect-attempt")) timeKept(problems, value, "the reconnect attempt");

      await show("provision");
      for (const value of await readLines("#assigned-ip, #endpoint")) oneLine(problems, value, "an address of the session");
      for (const value of await readLines("#device-id")) breaksAfter(problems, value, separators, "the device id");
      for (const value of await readLines("#endpoint-candidates")) keptTogether(problems, value, ipv4, "an endpoint among the candidates");
      for (const value of await readLines("#token-expiry, #last-heartbeat")) timeKept(problems, value, "a time of the session");
      for (const value of await readLines("#config-token")) keptTogether(problems, value, /\u2022+/g, "the token's mask");

      await shot(`provision-${width}`);
      await show("network");
      await shot(`network-${width}`);
      const boxes = await program.evaluate(`(() => {
        const table = document.querySelector(".edge-table");
        const scroller = table.closest(".table-scroll");
        return { table: [table.scrollWidth, table.clientWidth], scroller: [scroller.scrollWidth, scroller.clientWidth] };
      })()`);
      assert.ok(boxes.table[0] <= boxes.table[1], `the table is wider than its box: ${JSON.stringify(boxes)}`);
      assert.ok(boxes.scroller[0] <= boxes.scroller[1], `the table's card scrolls sideways: ${JSON.stringify(boxes)}`);
      const cells = (column) => readLines(`#edge-table-body tr.edge-row td:nth-child(${column})`);
      const addresses = [...(await cells(4)), ...(await cells(5))];
      assert.ok(addresses.length >= 20, `rows were read: ${addresses.length / 2}`);
      for (const value of addresses) oneLine(problems, value, "an address in the edge table");
      for (const value of [...(await cells(1)), ...(await cells(2))]) breaksAfter(problems, value, "-", "a region or a name");
      for (const value of await readLines(".edge-table thead th")) breaksAfter(problems, value, "", "a column's header");
      for (const value of [...(await cells(3)), ...(await cells(7))]) oneLine(problems, value, "a status or a stale flag");
      for (const value of await cells(6)) timeKept(problems, value, "a last seen time");
      await stickingOut(problems, "#edge-table-body tr.edge-row td", "a cell of the edge table");
      for (const value of await readLines("#edge-last-refresh")) timeKept(problems, value, "the last refresh");

      await program.evaluate(`(document.querySelector("#edge-table-body tr.edge-row").click(), true)`);
      await waitFor(() => program.evaluate(`document.getElementById("edge-drawer").classList.contains("is-open")`), { what: "the drawer" });
      await program.evaluate(`new Promise((resolve) => setTimeout(() => requestAnimationFrame(() => resolve(true)), 300))`);
      try {
        for (const value of await readLines("#edge-detail-public-ip, #edge-detail-endpoint"))
          oneLine(problems, value, "an address in the drawer");
        for (const value of await readLines("#edge-detail-id")) breaksAfter(problems, value, separators, "the edge id");
        for (const value of await readLines("#edge-detail-created, #edge-detail-last-seen"))
          timeKept(problems, value, "a time in the drawer");
        const [subtitle] = await readLines("#edge-drawer-subtitle");
        noLineEndsWith(problems, subtitle, "|", "the drawer's subtitle");
        await shot(`drawer-${width}`);
        keptTogether(problems, subtitle, ipv4, "the endpoint in the drawer's subtitle");
      } finally {
        await program.evaluate(`(document.getElementById("edge-drawer-close").click(), true)`);
      }
    });
    assert.deepEqual(problems, []);
  });
}
