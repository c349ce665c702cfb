// One of the scenes: see scenes.js for what it is given.
import { line } from "./common.js";

const scopes = {
  name: "Scopes",
  draw(g, f, e) {
    const rows = [
      [f.left, 0.22, 0.15],
      [f.mono, 0.5, 0.28],
      [f.right, 0.78, 0.15],
    ];
    g.lineJoin = "round";
    rows.forEach(([row, yc, amp], k) => {
      const pts = new Array(512);
      const a = e.h * amp * (0.6 + 0.6 * e.drive * (0.3 + f.punch));
      for (let i = 0; i < 256; i++) {
        pts[2 * i] = (i / 255) * e.w;
        pts[2 * i + 1] = e.h * yc + ((row[i] - 128) / 128) * a;
      }
      const weight = k === 1 ? 2.5 + f.rms * 8 * e.drive : 1.5 + f.rms * 3 * e.drive;
      g.strokeStyle = e.pal.color(k / 2, 0.5 + f.rms * 0.5, 0.35);
      g.lineWidth = weight * 3;
      line(g, pts);
      g.stroke();
      g.strokeStyle = e.pal.color(k / 2, 0.8 + f.onset * 0.2);
      g.lineWidth = weight;
      line(g, pts);
      g.stroke();
    });
  },
};

export default scopes;
