// Screenshots of the real program's four views at the window's own 1120 x 720, for checking that
// a change meant for memory or speed leaves the look untouched, pixel for pixel: take a set before
// the change, another after, and compare them. Not run by ./test.sh.
//
// Usage: QVLT_BUILD_DIR=build/test node tests/bench/view_screenshots.mjs OUT_DIR [BEFORE_DIR]
//   Writes OUT_DIR/VIEW.png and OUT_DIR/VIEW-scrolled.png; with BEFORE_DIR, compares each with the
//   file of the same name there and exits 1 when any pixel differs.
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { inflateSync } from "node:zlib";
import { startDesktop, startProgram, waitFor } from "../e2e/harness.js";

const [out, before] = process.argv.slice(2);
if (!out) {
  console.error("usage: view_screenshots.mjs OUT_DIR [BEFORE_DIR]");
  process.exit(2);
}
const views = ["overview", "provision", "network", "logs"];
const fixed = Date.UTC(2026, 0, 15, 9, 30);

// The pixels of an 8-bit RGB or RGBA PNG without interlacing, as Chromium writes them.
export function decodePng(bytes) {
  let offset = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const data = [];
  while (offset < bytes.length) {
    const length = bytes.readUInt32BE(offset);
    const type = bytes.toString("latin1", offset + 4, offset + 8);
    const body = bytes.subarray(offset + 8, offset + 8 + length);
    if (type === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      const depth = body[8];
      const colour = body[9];
      if (depth !== 8 || (colour !== 2 && colour !== 6) || body[12] !== 0) throw new Error("unsupported PNG");
      channels = colour === 6 ? 4 : 3;
    } else if (type === "IDAT") {
      data.push(body);
    }
    offset += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const left = x >= channels ? pixels[y * stride + x - channels] : 0;
      const up = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const upLeft = x >= channels && y > 0 ? pixels[(y - 1) * stride + x - channels] : 0;
      let value = line[x];
      if (filter === 1) value += left;
      else if (filter === 2) value += up;
      else if (filter === 3) value += (left + up) >> 1;
      else if (filter === 4) {
        const p = left + up - upLeft;
        const pa = Math.abs(p - left);
        const pb = Math.abs(p - up);
        const pc = Math.abs(p - upLeft);
        value += pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft;
      }
      pixels[y * stride + x] = value & 0xff;
    }
  }
  return { width, height, channels, pixels };
}

function differingPixels(a, b) {
  if (a.width !== b.width || a.height !== b.height) return a.width * a.height;
  let count = 0;
  for (let i = 0; i < a.width * a.height; i++)
    for (let c = 0; c < 3; c++)
      if (a.pixels[i * a.channels + c] !== b.pixels[i * b.channels + c]) {
        count++;
        break;
      }
  return count;
}

mkdirSync(out, { recursive: true });
const desktop = await startDesktop();
let failed = false;
try {
  const program = await startProgram(desktop);
  try {
    await program.ready();
    // The page shows times of day: it starts again with the clock held still, so that two sets
    // taken minutes apart show the same text.
    const session = await program.page();
    await session.send("Page.enable");
    await session.send("Page.addScriptToEvaluateOnNewDocument", {
      source: `(() => {
        const fixed = ${fixed};
        const RealDate = Date;
        window.Date = class extends RealDate {
          constructor(...args) { if (args.length) super(...args); else super(fixed); }
          static now() { return fixed; }
        };
      })();`,
    });
    await session.send("Page.reload");
    await waitFor(() => program.evaluate(`Date.now() === ${fixed} && document.body.dataset.ready === 'true'`), {
      what: "the end of start-up",
      timeout: 30000,
    });
    for (const view of views) {
      // The view's entrance animations end before the picture is taken.
      await program.evaluate(`(async () => {
        document.querySelector('.nav-btn[data-view="${view}"]').click();
        await Promise.all(document.getAnimations().map((animation) => animation.finished.catch(() => null)));
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        return true;
      })()`);
      // At the top, and scrolled to the end, where the fixed backdrop stays and the rest moves.
      for (const [name, scroll] of [
        [view, 0],
        [`${view}-scrolled`, 1e6],
      ]) {
        await program.evaluate(`(async () => {
          scrollTo(0, ${scroll});
          await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
          return true;
        })()`);
        const { data } = await session.send("Page.captureScreenshot", { format: "png" });
        const png = Buffer.from(data, "base64");
        writeFileSync(join(out, `${name}.png`), png);
        if (before) {
          const differing = differingPixels(decodePng(readFileSync(join(before, `${name}.png`))), decodePng(png));
          console.log(`${name}: ${differing === 0 ? "identical" : `${differing} pixels differ`}`);
          if (differing) failed = true;
        } else {
          console.log(`${name}: ${join(out, `${name}.png`)}`);
        }
      }
    }
  } finally {
    await program.stop();
  }
} finally {
  await desktop.stop();
}
process.exit(failed ? 1 : 0);
