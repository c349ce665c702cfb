// One of the scenes: see scenes.js for what it is given.
import { TAU, line, bandsOf } from "./common.js";

const tunnel = {
  name: "Tunnel",
  draw(g, f, e) {
    const n = Math.round(14 * e.look.density) + 6;
    const seg = 72;
    const m = e.mem;
    if (!m.bands) m.bands = new Float32Array(seg / 2);
    bandsOf(f.spectrum, seg / 2, m.bands);
    const sway = (f.stereo - 0.2) * e.r * 0.4 * e.drive;
    const ox = e.cx + Math.sin((e.bars * TAU) / 8) * sway,
      oy = e.cy + Math.cos((e.bars * TAU) / 8) * sway * 0.5;
    const travel = e.beats % 1;
    for (let k = n - 1; k >= 0; k--) {
      const z = (k + 1 - travel) / n;
      const rad = ((e.r * 0.12) / (z * z + 0.02)) * (1 + f.kick * 0.12 * e.drive);
      if (rad > e.r * 4) continue;
      const pts = new Array(seg * 2);
      for (let i = 0; i < seg; i++) {
        const a = (i / seg) * TAU + e.bars * 0.25;
        const b = m.bands[i < seg / 2 ? i : seg - 1 - i];
        const rr = rad * (1 + 0.35 * e.drive * b);
        pts[2 * i] = ox + Math.cos(a) * rr;
        pts[2 * i + 1] = oy + Math.sin(a) * rr;
      }
      const flash = Math.max(f.hits[k % 3], 0);
      g.strokeStyle = e.pal.color(k / n, 0.35 + 0.5 * (1 - z) + 0.3 * flash * e.drive, Math.min(1, 1.2 - z));
      g.lineWidth = 1 + (1 - z) * 5 + flash * 4 * e.drive;
      line(g, pts, true);
      g.stroke();
    }
  },
};

export default tunnel;
