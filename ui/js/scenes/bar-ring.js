// One of the scenes: see scenes.js for what it is given.
import { TAU } from "./common.js";

const barRing = {
  name: "Bar Ring",
  draw(g, f, e) {
    const beats = Math.max(1, Math.min(16, f.tsNum));
    const R = e.r * 0.78,
      thick = e.r * (0.05 + 0.07 * f.beatConf);
    const cur = Math.min(beats - 1, Math.floor(f.barPhase * beats));
    const gap = 0.06;
    g.lineCap = "butt";
    for (let i = 0; i < beats; i++) {
      const a0 = -Math.PI / 2 + ((i + gap) / beats) * TAU,
        a1 = -Math.PI / 2 + ((i + 1 - gap) / beats) * TAU;
      const lit = i === cur ? 0.5 + 0.5 * (1 - e.beat) : i < cur ? 0.35 : 0.12;
      g.strokeStyle = e.pal.color(i / beats, lit, 0.3 + 0.7 * lit);
      g.lineWidth = thick * (i === cur ? 1 + 0.5 * f.kick * e.drive : 1);
      g.beginPath();
      g.arc(e.cx, e.cy, R, a0, a1);
      g.stroke();
    }
    // the sweep of the bar and, inside, of the beat
    const ab = -Math.PI / 2 + f.barPhase * TAU;
    g.strokeStyle = e.pal.color(0.5, 1);
    g.lineWidth = 3;
    g.beginPath();
    g.moveTo(e.cx + Math.cos(ab) * R * 0.62, e.cy + Math.sin(ab) * R * 0.62);
    g.lineTo(e.cx + Math.cos(ab) * (R + thick), e.cy + Math.sin(ab) * (R + thick));
    g.stroke();
    g.strokeStyle = e.pal.color(0.8, 0.7, 0.8);
    g.lineWidth = 4;
    g.beginPath();
    g.arc(e.cx, e.cy, R * 0.55, -Math.PI / 2, -Math.PI / 2 + e.beat * TAU);
    g.stroke();
    // hits as ticks around the outside
    for (let k = 0; k < 3; k++) {
      if (f.hits[k] < 0.05) continue;
      const a = -Math.PI / 2 + (k / 3 + e.bars * 0.1) * TAU;
      g.strokeStyle = e.pal.color(k / 2, 0.5 + f.hits[k] * 0.5, f.hits[k]);
      g.lineWidth = 2 + 6 * f.hits[k] * e.drive;
      g.beginPath();
      g.arc(e.cx, e.cy, R + thick * 1.6, a - 0.3, a + 0.3);
      g.stroke();
    }
    const dot = e.r * (0.05 + 0.1 * f.kick * e.drive);
    g.fillStyle = e.pal.color(0, 0.6 + 0.4 * f.kick);
    g.beginPath();
    g.arc(e.cx, e.cy, dot, 0, TAU);
    g.fill();
    // the numbers stay readable where the compositor mirrors the picture
    const tg = e.unfolded ? e.unfolded(e.cx - e.r * 0.45, e.cy - e.r * 0.36, e.r * 0.9, e.r * 0.64) : g;
    tg.fillStyle = e.pal.color(0.5, 0.85, 0.9);
    tg.font = `600 ${Math.round(e.r * 0.16)}px system-ui, sans-serif`;
    tg.textAlign = "center";
    tg.textBaseline = "middle";
    tg.fillText(e.bpmText(0), e.cx, e.cy - e.r * 0.22);
    tg.font = `500 ${Math.round(e.r * 0.06)}px system-ui, sans-serif`;
    tg.fillText(`BPM · ${f.tsNum}/${f.tsDen}`, e.cx, e.cy + e.r * 0.2);
  },
};

export default barRing;
