// The edge filter's selection alone, in Node (not run by ./test.sh): the benchmark's six filter
// texts typed key by key into a sorted list of the local control plane's seeded fleet, each key
// selected after the one before it (as the page does, so that a text that narrows the last looks
// among the last one's edges), against the same keys each selected with no selection before it,
// the two interleaved round by round. Per side: the median over the rounds of a pass's wall and
// CPU time, and the slowest key's median.
// Usage: node tests/bench/edge_select_bench.mjs [edge counts, 50000 100000] (QVLT_BENCH_ROUNDS, 11)
import { cpuUsage } from "node:process";
import { selectEdges, sortedEdgeIndex } from "../../src/features/edge_index.js";

const rounds = Number(process.env.QVLT_BENCH_ROUNDS ?? 11);
const counts = process.argv.length > 2 ? process.argv.slice(2).map(Number) : [50000, 100000];
const texts = ["region:eu", "status:down", "stale", "ip:198.18.1", "edge", "west"];
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// The fleet that POST /dev/edges/seed makes (backend/dev_control_plane/service.cpp).
function seededFleet(count) {
  const regions = ["us-east-1", "us-west-2", "eu-west-1", "eu-central-1", "ap-southeast-1", "ap-northeast-1", "sa-east-1", "af-south-1"];
  const now = Date.now();
  return Array.from({ length: count }, (_, i) => {
    const ip = `198.${18 + Math.floor(i / 65536)}.${Math.floor(i / 256) % 256}.${i % 256}`;
    const seenAgo = i % 13 === 7 ? 3600 : i % 97;
    return {
      id: `edge-${String(i + 1).padStart(6, "0")}`,
      name: `Edge ${regions[i % 8]} ${Math.floor(i / 8) + 1}`,
      region: regions[i % 8],
      public_ip: ip,
      endpoint: `${ip}:51820`,
      status: i % 29 === 5 ? "down" : i % 17 === 3 ? "draining" : "active",
      last_seen: new Date(now - seenAgo * 1000).toISOString(),
      stale: seenAgo > 300,
    };
  });
}

// One pass of every key; `fresh`: no selection before each key. Returns wall and CPU ms and each
// key's wall ms.
function pass(index, fresh) {
  const keys = [];
  const cpu = cpuUsage();
  const start = performance.now();
  for (const text of texts) {
    index.selection = null;
    selectEdges(index, "");
    for (let at = 1; at <= text.length; at++) {
      if (fresh) index.selection = null;
      const before = performance.now();
      selectEdges(index, text.slice(0, at));
      keys.push(performance.now() - before);
    }
  }
  const wall = performance.now() - start;
  const used = cpuUsage(cpu);
  return { wall, cpu: (used.user + used.system) / 1000, slowest: Math.max(...keys) };
}

for (const count of counts) {
  const index = sortedEdgeIndex(seededFleet(count));
  const sides = { typed: [], fresh: [] };
  for (let round = 0; round <= rounds; round++) {
    const order = round % 2 === 0 ? ["typed", "fresh"] : ["fresh", "typed"];
    for (const side of order) {
      const figures = pass(index, side === "fresh");
      if (round > 0) sides[side].push(figures); // the first round warms the engine up
    }
  }
  const line = (side) => {
    const runs = sides[side];
    return `wall ${median(runs.map((r) => r.wall)).toFixed(1)} ms, CPU ${median(runs.map((r) => r.cpu)).toFixed(1)} ms, slowest key ${median(runs.map((r) => r.slowest)).toFixed(2)} ms`;
  };
  const ratio = median(sides.typed.map((r) => r.wall)) / median(sides.fresh.map((r) => r.wall));
  console.log(`${count} edges, ${texts.join("").length} keys a pass, median of ${rounds} rounds:`);
  console.log(`  typed on from the last key: ${line("typed")}`);
  console.log(`  each key selected afresh:   ${line("fresh")}`);
  console.log(`  ratio of the walls ${ratio.toFixed(2)}`);
}
