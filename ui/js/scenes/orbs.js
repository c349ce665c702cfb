// One of the scenes: see scenes.js for what it is given.
import { TAU, sq } from "./common.js";

const orbs = {
  name: "Orbs",
  draw(g, f, e) {
    const m = e.mem;
    if (!m.spin) m.spin = 0;
    const pos = [];
    for (let k = 0; k < 3; k++) {
      const a = f.barPhase * TAU + (k * TAU) / 3 + e.bars * 0.5;
      const orbit = e.r * (0.35 + 0.25 * f.stereo);
      const x = e.cx + Math.cos(a) * orbit,
        y = e.cy + Math.sin(a) * orbit * 0.8;
      const size = e.r * (0.08 + 0.22 * f.bands[k] * (0.4 + e.drive) + 0.08 * f.hits[k] * e.drive);
      pos.push([x, y, size]);
    }
    g.lineWidth = 1.5;
    for (let k = 0; k < 3; k++) {
      const [x1, y1] = pos[k],
        [x2, y2] = pos[(k + 1) % 3];
      g.strokeStyle = e.pal.color(k / 2, 0.4 + 0.4 * f.onset, 0.25 + 0.5 * f.onset);
      g.beginPath();
      g.moveTo(x1, y1);
      g.lineTo(x2, y2);
      g.stroke();
    }
    for (let k = 0; k < 3; k++) {
      const [x, y, size] = pos[k];
      const grad = g.createRadialGradient(x, y, 0, x, y, size * 2.2);
      grad.addColorStop(0, e.pal.color(k / 2, 1, 1));
      grad.addColorStop(0.35, e.pal.color(k / 2, 0.6 + 0.4 * f.hits[k], 0.7));
      grad.addColorStop(1, e.pal.color(k / 2, 0.2, 0));
      g.fillStyle = grad;
      g.beginPath();
      g.arc(x, y, size * 2.2, 0, TAU);
      g.fill();
    }
    // a ring on the beat that widens as the beat passes
    const br = e.r * (0.2 + 0.9 * sq(e.beat));
    g.strokeStyle = e.pal.color(0.5, 0.7, (1 - e.beat) * 0.6);
    g.lineWidth = 2 + 4 * f.kick * e.drive;
    g.beginPath();
    g.arc(e.cx, e.cy, br, 0, TAU);
    g.stroke();
  },
};

export default orbs;
