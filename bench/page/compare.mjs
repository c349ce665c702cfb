// Compares the scenes' pictures of two benchmark runs (--shots): per scene the
// mean difference of the 160 x 90 pictures (0..255 a channel) and of their
// brightness. Scenes move, so two runs of the same page differ too: compare
// a run against the page's own repeat to know what a difference means.
//   node bench/page/compare.mjs before.json after.json
import fs from "node:fs";

const [a, b] = process.argv.slice(2).map((f) => JSON.parse(fs.readFileSync(f, "utf8")));
const mean = (v) => v.reduce((x, y) => x + y, 0) / v.length;
const rows = [];
for (const key of Object.keys(a)) {
  if (!b[key]) continue;
  const p = a[key], q = b[key];
  const d = mean(p.map((v, i) => Math.abs(v - q[i])));
  const la = mean(p), lb = mean(q);
  rows.push({ key, d, la, lb });
  console.log(`${key.padEnd(24)} diff ${d.toFixed(1).padStart(5)}  mean ${la.toFixed(1).padStart(5)} -> ${lb.toFixed(1).padStart(5)}`);
}
console.log(`mean diff ${mean(rows.map((r) => r.d)).toFixed(2)}, largest ${Math.max(...rows.map((r) => r.d)).toFixed(1)}, mean brightness ${mean(rows.map((r) => r.la)).toFixed(1)} -> ${mean(rows.map((r) => r.lb)).toFixed(1)}`);
