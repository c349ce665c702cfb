// The WebGL compositor's picture against its arithmetic, in headless Chromium:
// the glow's ring of taps around a thin line as the shader sums it at every
// pixel, and a drawing that changes size.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { openPage, chromiumMissing } from "../harness.mjs";

const missing = chromiumMissing();
const opts = { skip: missing ? `skipped: ${missing}` : false, timeout: 120000 };
let session = null;
after(async () => {
  if (session) await session.close();
});

// A white line two pixels wide at x = lineX, composed with the glow at full
// strength and no trails; the middle row of the picture, 0..255.
const composeLine = (page, w, h, lineX, sizes) =>
  page.evaluate(
    async ([w, h, lineX, sizes]) => {
      const { makeCompositor } = await import("./js/render.js");
      const view = document.createElement("canvas");
      document.body.append(view);
      const comp = makeCompositor(view);
      const scene = document.createElement("canvas");
      const fx = { trails: 0, zoom: 0, angle: 0, variant: 0, glow: 1, fade: 1, flash: 0, mono: false, hard: false, invert: false, label: null };
      const rows = [];
      for (const [sw, sh, sx] of [...sizes, [w, h, lineX]]) {
        view.width = scene.width = sw;
        view.height = scene.height = sh;
        const g = scene.getContext("2d");
        g.clearRect(0, 0, sw, sh);
        g.fillStyle = "#fff";
        g.fillRect(sx, 0, 2, sh);
        for (let i = 0; i < 3; i++) comp.compose(scene, fx);
        const t = document.createElement("canvas");
        t.width = sw;
        t.height = 1;
        const tg = t.getContext("2d");
        tg.drawImage(view, 0, sh >> 1, sw, 1, 0, 0, sw, 1);
        const d = tg.getImageData(0, 0, sw, 1).data;
        const row = [];
        for (let i = 0; i < d.length; i += 4) row.push(d[i]);
        rows.push({ row, error: comp.gl ? comp.gl.getError() : 0, kind: comp.kind });
      }
      view.remove();
      return rows;
    },
    [w, h, lineX, sizes]
  );

// What the glow's sum gives at each pixel of the middle row: twelve taps at 6
// and twelve at 14 pixels, linearly filtered, then the vignette.
function expectedRow(w, h, lineX) {
  const lit = (x) => (x >= lineX && x < lineX + 2 ? 1 : 0);
  const sample = (px) => {
    const x = px - 0.5,
      x0 = Math.floor(x),
      f = x - x0;
    return lit(x0) * (1 - f) + lit(x0 + 1) * f;
  };
  const out = [];
  for (let x = 0; x < w; x++) {
    let b = 0;
    for (let i = 0; i < 12; i++) {
      const c = Math.cos(i * 0.5235988);
      b += sample(x + 0.5 + c * 6) + sample(x + 0.5 + c * 14) * 0.6;
    }
    const v = (x + 0.5) / w - 0.5;
    const col = Math.min(1, (lit(x) + (b / 19.2) * 0.9) * (1 - v * v * 0.55));
    out.push(col * 255);
  }
  return out;
}

test("the glow around a thin line is the shader's ring of taps, within a few levels", opts, async () => {
  session = session || (await openPage({ width: 640, height: 400 }));
  const [w, h, x0] = [320, 180, 160];
  const [{ row, error, kind }] = await composeLine(session.page, w, h, x0, []);
  assert.equal(kind, "webgl2");
  assert.equal(error, 0);
  const want = expectedRow(w, h, x0);
  const diffs = row.map((v, i) => Math.abs(v - want[i]));
  const worst = Math.max(...diffs),
    mean = diffs.reduce((a, b) => a + b, 0) / w;
  // the halo reaches out to 15 pixels and no further
  assert.ok(want[x0 - 6] > 20 && row[x0 - 6] > 20, `halo at 6 px: ${row[x0 - 6]} (want ${want[x0 - 6].toFixed(0)})`);
  assert.ok(row[x0 - 30] < 3 && row[x0 + 32] < 3, `nothing at 30 px: ${row[x0 - 30]}, ${row[x0 + 32]}`);
  if (process.env.SHOW) console.log("worst", worst, "mean", mean);
  assert.ok(
    worst <= 24 && mean <= 1,
    `row off by ${worst} at most, ${mean.toFixed(2)} on average:\n${row.slice(x0 - 20, x0 + 22).join(" ")}\n${want
      .slice(x0 - 20, x0 + 22)
      .map((v) => v.toFixed(0))
      .join(" ")}`
  );
});

test("the compositor follows the drawing to a new size", opts, async () => {
  session = session || (await openPage({ width: 640, height: 400 }));
  const rows = await composeLine(session.page, 200, 120, 100, [
    [320, 180, 40],
    [96, 54, 20],
  ]);
  for (const { error } of rows) assert.equal(error, 0);
  const [a, b, c] = rows.map((r) => r.row);
  assert.equal(a.length, 320);
  assert.equal(b.length, 96);
  assert.equal(c.length, 200);
  assert.ok(a[40] > 200 && b[20] > 200 && c[100] > 200, "the line shows at each size");
  assert.ok(c[40] < 3, "nothing left of the first size's line");
});
