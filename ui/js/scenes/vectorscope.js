// One of the scenes: see scenes.js for what it is given.
import { TAU, line } from "./common.js";

const vectorscope = {
  name: "Vectorscope",
  draw(g, f, e) {
    const m = e.mem;
    if (!m.hist) {
      m.hist = [];
      m.gain = 1;
    }
    // the figure fills the picture whatever the level; react lets the level show through
    let peak = 0.02;
    for (let i = 0; i < 256; i++) peak = Math.max(peak, Math.abs(f.left[i] - 128) / 128, Math.abs(f.right[i] - 128) / 128);
    m.gain += (1 / peak - m.gain) * Math.min(1, e.dt * 4);
    const g0 = Math.min(m.gain, 12) * (1 - 0.5 * e.drive) + 0.5 * e.drive * Math.min(m.gain, 12) * (0.6 + f.rms);
    const spread = e.r * 0.62 * (0.75 + 0.45 * f.stereo) * g0;
    const rot = ((e.bars % 4) / 4) * TAU;
    const c = Math.cos(rot + Math.PI / 4),
      s = Math.sin(rot + Math.PI / 4);
    const pts = new Array(512);
    for (let i = 0; i < 256; i++) {
      const l = (f.left[i] - 128) / 128,
        r = (f.right[i] - 128) / 128;
      const x = l * spread,
        y = r * spread;
      pts[2 * i] = e.cx + x * c - y * s;
      pts[2 * i + 1] = e.cy + x * s + y * c;
    }
    m.hist.unshift(pts);
    if (m.hist.length > 8) m.hist.length = 8;
    g.lineJoin = "round";
    for (let k = m.hist.length - 1; k >= 0; k--) {
      const a = 1 - k / m.hist.length;
      g.strokeStyle = e.pal.color(f.timbre[0] + k * 0.04, 0.4 + 0.5 * a, a * 0.8);
      g.lineWidth = (k === 0 ? 2.5 : 1.5) + f.rms * 5 * e.drive * a;
      line(g, m.hist[k], true);
      g.stroke();
    }
    g.fillStyle = e.pal.color(1 - f.timbre[0], 0.95);
    const dot = 2 + f.kick * 4 * e.drive;
    for (let i = 0; i < 256; i += 3) g.fillRect(pts[2 * i] - dot / 2, pts[2 * i + 1] - dot / 2, dot, dot);
    // the axes, faint, so the width of the stereo image reads
    g.strokeStyle = e.pal.color(0.5, 0.3, 0.2);
    g.lineWidth = 1;
    g.beginPath();
    for (const a of [rot, rot + Math.PI / 2]) {
      g.moveTo(e.cx - Math.cos(a) * e.r, e.cy - Math.sin(a) * e.r);
      g.lineTo(e.cx + Math.cos(a) * e.r, e.cy + Math.sin(a) * e.r);
    }
    g.stroke();
  },
};

export default vectorscope;
