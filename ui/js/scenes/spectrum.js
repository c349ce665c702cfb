// One of the scenes: see scenes.js for what it is given.
import { bandsOf } from "./common.js";

// The top of the bars, as a share of the picture's height.
export const SPECTRUM_TOP = 0.08;

const spectrumBars = {
  name: "Spectrum",
  draw(g, f, e) {
    const n = Math.round(64 * Math.min(2, e.look.density)) + 32;
    const m = e.mem;
    if (!m.v || m.v.length !== n) {
      m.v = new Float32Array(n);
      m.caps = new Float32Array(n);
    }
    bandsOf(f.spectrum, n, m.v);
    const base = e.h * 0.62;
    const maxH = e.h * 0.55 * (0.55 + 0.45 * e.drive + 0.25 * f.kick * e.drive);
    // loud music stops the bars below the page's top bar, so a recording,
    // which has no bar over its top rows, shows what the screen shows
    const top = e.h * SPECTRUM_TOP;
    const half = e.w / 2,
      bw = half / n;
    for (let i = 0; i < n; i++) {
      const v = m.v[i];
      m.caps[i] = Math.max(v, m.caps[i] - e.dt * 0.6);
      const hgt = Math.min(base - top, Math.max(2, v * maxH));
      const col = e.pal.color(i / n, 0.35 + v * 0.65);
      g.fillStyle = col;
      for (const side of [-1, 1]) {
        const x = half + side * (i + 0.1) * bw - (side < 0 ? bw * 0.8 : 0);
        g.fillRect(x, base - hgt, bw * 0.8, hgt);
        g.globalAlpha = 0.25;
        g.fillRect(x, base + 2, bw * 0.8, hgt * 0.35);
        g.globalAlpha = 1;
        g.fillRect(x, Math.max(top, base - m.caps[i] * maxH - 4), bw * 0.8, 2);
      }
    }
    g.fillStyle = e.pal.color(0.5, 0.6 + f.kick * 0.4, 0.4 + 0.6 * f.kick * e.drive);
    g.fillRect(0, base - 1, e.w, 2 + f.kick * 6 * e.drive);
  },
};

export default spectrumBars;
