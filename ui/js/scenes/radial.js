// One of the scenes: see scenes.js for what it is given.
import { TAU, bandsOf } from "./common.js";

const radial = {
  name: "Radial",
  draw(g, f, e) {
    const n = Math.round(90 * e.look.density) + 30;
    const m = e.mem;
    if (!m.v || m.v.length !== n) m.v = new Float32Array(n);
    bandsOf(f.spectrum, n, m.v);
    const r0 = e.r * (0.22 + 0.1 * f.kick * e.drive);
    const len = e.r * 0.72 * (0.5 + 0.5 * e.drive);
    const rot = ((e.bars % 4) / 4) * TAU;
    g.lineCap = "round";
    for (let i = 0; i < n; i++) {
      const v = m.v[i];
      for (const side of [1, -1]) {
        const a = rot + ((side * (i + 0.5)) / n) * Math.PI - Math.PI / 2;
        const c = Math.cos(a),
          s = Math.sin(a);
        g.strokeStyle = e.pal.color(i / n, 0.3 + v * 0.7);
        g.lineWidth = Math.max(1.5, ((TAU * r0) / (n * 2)) * 0.6);
        g.beginPath();
        g.moveTo(e.cx + c * r0, e.cy + s * r0);
        g.lineTo(e.cx + c * (r0 + 3 + v * len), e.cy + s * (r0 + 3 + v * len));
        g.stroke();
      }
    }
    const grad = g.createRadialGradient(e.cx, e.cy, 0, e.cx, e.cy, r0 * 0.9);
    grad.addColorStop(0, e.pal.color(0, 0.5 + f.bands[0] * 0.5, 0.9));
    grad.addColorStop(1, e.pal.color(0, 0.2, 0));
    g.fillStyle = grad;
    g.beginPath();
    g.arc(e.cx, e.cy, r0 * (0.5 + 0.5 * f.bands[0] * e.drive), 0, TAU);
    g.fill();
  },
};

export default radial;
