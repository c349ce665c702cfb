// One of the scenes: see scenes.js for what it is given.
import { line, bandsOf } from "./common.js";

const ridges = {
  name: "Ridges",
  draw(g, f, e) {
    const cols = 64,
      depth = Math.round(28 * Math.min(1.5, e.look.density)) + 8;
    const m = e.mem;
    if (!m.hist || m.depth !== depth) {
      m.hist = [];
      m.acc = 0;
      m.depth = depth;
    }
    m.acc += e.dt;
    if (m.acc > 1 / 24 || m.hist.length === 0) {
      m.acc = 0;
      m.hist.unshift(bandsOf(f.spectrum, cols, new Float32Array(cols)));
      if (m.hist.length > depth) m.hist.length = depth;
    }
    // the kaleidoscope shows a wedge below the centre, where loud ridges leave
    // only their black fill: turned over, it shows the crests and the glow
    if (e.fold === "kaleido") {
      g.translate(e.w, e.h);
      g.scale(-1, -1);
    }
    const horizon = e.h * 0.3;
    const glow = g.createLinearGradient(0, horizon - e.h * 0.2, 0, horizon + e.h * 0.05);
    glow.addColorStop(0, e.pal.color(0.1, 0.2, 0));
    glow.addColorStop(1, e.pal.color(0.1, 0.5 + 0.5 * f.bands[0], 0.25 + 0.5 * f.loud * e.drive));
    g.fillStyle = glow;
    g.fillRect(0, horizon - e.h * 0.2, e.w, e.h * 0.25);
    for (let d = m.hist.length - 1; d >= 0; d--) {
      const z = (d + 1) / depth;
      const persp = 1 / (0.35 + z * 1.6);
      const y0 = horizon + (e.h - horizon) * (1 - z) * 0.95;
      const width = e.w * 1.1 * persp;
      const amp = e.h * 0.3 * persp * (0.4 + 0.6 * e.drive) * (0.5 + f.loud);
      const row = m.hist[d];
      const pts = [];
      for (let i = 0; i < cols; i++) {
        const x = e.cx - width / 2 + (i / (cols - 1)) * width;
        const fold = Math.sin((i / (cols - 1)) * Math.PI);
        pts.push(x, y0 - row[i] * amp * fold);
      }
      g.fillStyle = "rgba(0,0,0,0.92)";
      line(g, pts);
      g.lineTo(pts[pts.length - 2], e.h);
      g.lineTo(pts[0], e.h);
      g.closePath();
      g.fill();
      g.strokeStyle = e.pal.color(d / depth, 0.3 + 0.6 * (1 - z) * (0.4 + f.loud), 1 - z * 0.7);
      g.lineWidth = 1 + (1 - z) * 2;
      line(g, pts);
      g.stroke();
    }
  },
};

export default ridges;
