// The scenes. Each draws one picture onto a transparent 2D canvas from the newest
// frame; the compositor adds trails, glow, mirroring and the colour mode's grade.
// e: w, h, cx, cy, r (half the shorter side), t (seconds), dt, drive (react 0..1),
// pal, look, mem (the scene's own memory), beats and bars (running counts),
// beat (0 on a beat, or on an onset while no tempo is locked, rising to 1) and
// bpmText(decimals) (the tempo, or a dash while none is locked), fold (null,
// "mirror" or "kaleido": how the compositor folds the picture) and, while it
// folds, unfolded(x, y, w, h): a context for drawing that box as it is.

const TAU = Math.PI * 2;
const sq = (x) => x * x;

function line(g, pts, close = false) {
  g.beginPath();
  g.moveTo(pts[0], pts[1]);
  for (let i = 2; i < pts.length; i += 2) g.lineTo(pts[i], pts[i + 1]);
  if (close) g.closePath();
}

// Spectrum bands averaged down to n values 0..1.
function bandsOf(spec, n, out) {
  const per = 256 / n;
  for (let i = 0; i < n; i++) {
    let s = 0;
    const a = Math.floor(i * per), b = Math.max(a + 1, Math.floor((i + 1) * per));
    for (let k = a; k < b; k++) s += spec[k];
    out[i] = s / (b - a) / 255;
  }
  return out;
}

const spectrumBars = {
  name: "Spectrum",
  draw(g, f, e) {
    const n = Math.round(64 * Math.min(2, e.look.density)) + 32;
    const m = e.mem;
    if (!m.v || m.v.length !== n) { m.v = new Float32Array(n); m.caps = new Float32Array(n); }
    bandsOf(f.spectrum, n, m.v);
    const base = e.h * 0.62;
    const maxH = e.h * 0.55 * (0.55 + 0.45 * e.drive + 0.25 * f.kick * e.drive);
    const half = e.w / 2, bw = half / n;
    for (let i = 0; i < n; i++) {
      const v = m.v[i];
      m.caps[i] = Math.max(v, m.caps[i] - e.dt * 0.6);
      const hgt = Math.max(2, v * maxH);
      const col = e.pal.color(i / n, 0.35 + v * 0.65);
      g.fillStyle = col;
      for (const side of [-1, 1]) {
        const x = half + side * (i + 0.1) * bw - (side < 0 ? bw * 0.8 : 0);
        g.fillRect(x, base - hgt, bw * 0.8, hgt);
        g.globalAlpha = 0.25;
        g.fillRect(x, base + 2, bw * 0.8, hgt * 0.35);
        g.globalAlpha = 1;
        g.fillRect(x, base - m.caps[i] * maxH - 4, bw * 0.8, 2);
      }
    }
    g.fillStyle = e.pal.color(0.5, 0.6 + f.kick * 0.4, 0.4 + 0.6 * f.kick * e.drive);
    g.fillRect(0, base - 1, e.w, 2 + f.kick * 6 * e.drive);
  },
};

const scopes = {
  name: "Scopes",
  draw(g, f, e) {
    const rows = [[f.left, 0.22, 0.15], [f.mono, 0.5, 0.28], [f.right, 0.78, 0.15]];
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
      line(g, pts); g.stroke();
      g.strokeStyle = e.pal.color(k / 2, 0.8 + f.onset * 0.2);
      g.lineWidth = weight;
      line(g, pts); g.stroke();
    });
  },
};

const vectorscope = {
  name: "Vectorscope",
  draw(g, f, e) {
    const m = e.mem;
    if (!m.hist) { m.hist = []; m.gain = 1; }
    // the figure fills the picture whatever the level; react lets the level show through
    let peak = 0.02;
    for (let i = 0; i < 256; i++) peak = Math.max(peak, Math.abs(f.left[i] - 128) / 128, Math.abs(f.right[i] - 128) / 128);
    m.gain += (1 / peak - m.gain) * Math.min(1, e.dt * 4);
    const g0 = Math.min(m.gain, 12) * (1 - 0.5 * e.drive) + 0.5 * e.drive * Math.min(m.gain, 12) * (0.6 + f.rms);
    const spread = e.r * 0.62 * (0.75 + 0.45 * f.stereo) * g0;
    const rot = (e.bars % 4) / 4 * TAU;
    const c = Math.cos(rot + Math.PI / 4), s = Math.sin(rot + Math.PI / 4);
    const pts = new Array(512);
    for (let i = 0; i < 256; i++) {
      const l = (f.left[i] - 128) / 128, r = (f.right[i] - 128) / 128;
      const x = l * spread, y = r * spread;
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
      line(g, m.hist[k], true); g.stroke();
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

const tunnel = {
  name: "Tunnel",
  draw(g, f, e) {
    const n = Math.round(14 * e.look.density) + 6;
    const seg = 72;
    const m = e.mem;
    if (!m.bands) m.bands = new Float32Array(seg / 2);
    bandsOf(f.spectrum, seg / 2, m.bands);
    const sway = (f.stereo - 0.2) * e.r * 0.4 * e.drive;
    const ox = e.cx + Math.sin(e.bars * TAU / 8) * sway, oy = e.cy + Math.cos(e.bars * TAU / 8) * sway * 0.5;
    const travel = e.beats % 1;
    for (let k = n - 1; k >= 0; k--) {
      const z = (k + 1 - travel) / n;
      const rad = e.r * 0.12 / (z * z + 0.02) * (1 + f.kick * 0.12 * e.drive);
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
      line(g, pts, true); g.stroke();
    }
  },
};

const radial = {
  name: "Radial",
  draw(g, f, e) {
    const n = Math.round(90 * e.look.density) + 30;
    const m = e.mem;
    if (!m.v || m.v.length !== n) m.v = new Float32Array(n);
    bandsOf(f.spectrum, n, m.v);
    const r0 = e.r * (0.22 + 0.1 * f.kick * e.drive);
    const len = e.r * 0.72 * (0.5 + 0.5 * e.drive);
    const rot = (e.bars % 4) / 4 * TAU;
    g.lineCap = "round";
    for (let i = 0; i < n; i++) {
      const v = m.v[i];
      for (const side of [1, -1]) {
        const a = rot + side * (i + 0.5) / n * Math.PI - Math.PI / 2;
        const c = Math.cos(a), s = Math.sin(a);
        g.strokeStyle = e.pal.color(i / n, 0.3 + v * 0.7);
        g.lineWidth = Math.max(1.5, (TAU * r0) / (n * 2) * 0.6);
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
    g.beginPath(); g.arc(e.cx, e.cy, r0 * (0.5 + 0.5 * f.bands[0] * e.drive), 0, TAU); g.fill();
  },
};

const particles = {
  name: "Particles",
  draw(g, f, e) {
    const m = e.mem;
    if (!m.p) { m.p = []; m.prevHits = [0, 0, 0]; m.prevKick = 0; }
    const cap = Math.round(1600 * e.look.density);
    const emit = (count, x, y, speed, hueT, spread = TAU, dir = 0) => {
      for (let i = 0; i < count && m.p.length < cap; i++) {
        const a = dir + (Math.random() - 0.5) * spread;
        const v = speed * (0.3 + Math.random() * 0.7);
        m.p.push({ x, y, vx: Math.cos(a) * v, vy: Math.sin(a) * v, life: 1, t: hueT + (Math.random() - 0.5) * 0.15 });
      }
    };
    // a hit is a rise of its envelope: low, mid and high burst from their own places
    const places = [[e.cx, e.h * 0.85, -Math.PI / 2, 1.2], [e.cx, e.cy, 0, TAU], [e.cx, e.h * 0.15, Math.PI / 2, 1.2]];
    for (let k = 0; k < 3; k++) {
      const rise = f.hits[k] - m.prevHits[k];
      if (rise > 0.08) {
        const [x, y, dir, spread] = places[k];
        const sx = x + (k === 2 ? (Math.random() - 0.5) * e.w * 0.6 : 0);
        emit(Math.round((20 + 120 * f.hits[k]) * e.look.density * (0.3 + e.drive)), sx, y,
             e.r * (0.6 + 1.6 * f.punch * e.drive + 0.6), k / 2 * 0.8 + f.timbre[0] * 0.2, spread, dir);
      }
      m.prevHits[k] = f.hits[k];
    }
    if (f.kick - m.prevKick > 0.15)
      emit(Math.round(160 * e.look.density * (0.3 + e.drive)), e.cx, e.cy, e.r * (1.2 + 2 * f.kick * e.drive), 0.0);
    m.prevKick = f.kick;
    emit(Math.round(f.rms * 6 * e.look.density), e.cx, e.cy, e.r * 0.3, f.timbre[1]);
    const drag = Math.pow(0.25, e.dt), grav = e.r * 0.25 * e.dt;
    const alive = [];
    for (const p of m.p) {
      p.life -= e.dt / 1.8;
      if (p.life <= 0) continue;
      p.vx *= drag; p.vy = p.vy * drag + grav;
      p.x += p.vx * e.dt; p.y += p.vy * e.dt;
      if (p.x < -20 || p.x > e.w + 20 || p.y < -20 || p.y > e.h + 20) continue;
      alive.push(p);
      const s = 1.5 + p.life * 3.5;
      g.fillStyle = e.pal.color(p.t, 0.4 + p.life * 0.6, Math.min(1, p.life * 1.5));
      g.fillRect(p.x - s / 2, p.y - s / 2, s, s);
    }
    m.p = alive;
  },
};

const barRing = {
  name: "Bar Ring",
  draw(g, f, e) {
    const beats = Math.max(1, Math.min(16, f.tsNum));
    const R = e.r * 0.78, thick = e.r * (0.05 + 0.07 * f.beatConf);
    const cur = Math.min(beats - 1, Math.floor(f.barPhase * beats));
    const gap = 0.06;
    g.lineCap = "butt";
    for (let i = 0; i < beats; i++) {
      const a0 = -Math.PI / 2 + (i + gap) / beats * TAU, a1 = -Math.PI / 2 + (i + 1 - gap) / beats * TAU;
      const lit = i === cur ? 0.5 + 0.5 * (1 - e.beat) : i < cur ? 0.35 : 0.12;
      g.strokeStyle = e.pal.color(i / beats, lit, 0.3 + 0.7 * lit);
      g.lineWidth = thick * (i === cur ? 1 + 0.5 * f.kick * e.drive : 1);
      g.beginPath(); g.arc(e.cx, e.cy, R, a0, a1); g.stroke();
    }
    // the sweep of the bar and, inside, of the beat
    const ab = -Math.PI / 2 + f.barPhase * TAU;
    g.strokeStyle = e.pal.color(0.5, 1);
    g.lineWidth = 3;
    g.beginPath(); g.moveTo(e.cx + Math.cos(ab) * R * 0.62, e.cy + Math.sin(ab) * R * 0.62);
    g.lineTo(e.cx + Math.cos(ab) * (R + thick), e.cy + Math.sin(ab) * (R + thick)); g.stroke();
    g.strokeStyle = e.pal.color(0.8, 0.7, 0.8);
    g.lineWidth = 4;
    g.beginPath(); g.arc(e.cx, e.cy, R * 0.55, -Math.PI / 2, -Math.PI / 2 + e.beat * TAU); g.stroke();
    // hits as ticks around the outside
    for (let k = 0; k < 3; k++) {
      if (f.hits[k] < 0.05) continue;
      const a = -Math.PI / 2 + (k / 3 + e.bars * 0.1) * TAU;
      g.strokeStyle = e.pal.color(k / 2, 0.5 + f.hits[k] * 0.5, f.hits[k]);
      g.lineWidth = 2 + 6 * f.hits[k] * e.drive;
      g.beginPath(); g.arc(e.cx, e.cy, R + thick * 1.6, a - 0.3, a + 0.3); g.stroke();
    }
    const dot = e.r * (0.05 + 0.1 * f.kick * e.drive);
    g.fillStyle = e.pal.color(0, 0.6 + 0.4 * f.kick);
    g.beginPath(); g.arc(e.cx, e.cy, dot, 0, TAU); g.fill();
    // the numbers stay readable where the compositor mirrors the picture
    const tg = e.unfolded ? e.unfolded(e.cx - e.r * 0.45, e.cy - e.r * 0.36, e.r * 0.9, e.r * 0.64) : g;
    tg.fillStyle = e.pal.color(0.5, 0.85, 0.9);
    tg.font = `600 ${Math.round(e.r * 0.16)}px system-ui, sans-serif`;
    tg.textAlign = "center"; tg.textBaseline = "middle";
    tg.fillText(e.bpmText(0), e.cx, e.cy - e.r * 0.22);
    tg.font = `500 ${Math.round(e.r * 0.06)}px system-ui, sans-serif`;
    tg.fillText(`BPM · ${f.tsNum}/${f.tsDen}`, e.cx, e.cy + e.r * 0.2);
  },
};

const ridges = {
  name: "Ridges",
  draw(g, f, e) {
    const cols = 64, depth = Math.round(28 * Math.min(1.5, e.look.density)) + 8;
    const m = e.mem;
    if (!m.hist || m.depth !== depth) { m.hist = []; m.acc = 0; m.depth = depth; }
    m.acc += e.dt;
    if (m.acc > 1 / 24 || m.hist.length === 0) {
      m.acc = 0;
      m.hist.unshift(bandsOf(f.spectrum, cols, new Float32Array(cols)));
      if (m.hist.length > depth) m.hist.length = depth;
    }
    // the kaleidoscope shows a wedge below the centre, where loud ridges leave
    // only their black fill: turned over, it shows the crests and the glow
    if (e.fold === "kaleido") { g.translate(e.w, e.h); g.scale(-1, -1); }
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
      g.lineTo(pts[pts.length - 2], e.h); g.lineTo(pts[0], e.h); g.closePath(); g.fill();
      g.strokeStyle = e.pal.color(d / depth, 0.3 + 0.6 * (1 - z) * (0.4 + f.loud), 1 - z * 0.7);
      g.lineWidth = 1 + (1 - z) * 2;
      line(g, pts); g.stroke();
    }
  },
};

const orbs = {
  name: "Orbs",
  draw(g, f, e) {
    const m = e.mem;
    if (!m.spin) m.spin = 0;
    const pos = [];
    for (let k = 0; k < 3; k++) {
      const a = f.barPhase * TAU + k * TAU / 3 + e.bars * 0.5;
      const orbit = e.r * (0.35 + 0.25 * f.stereo);
      const x = e.cx + Math.cos(a) * orbit, y = e.cy + Math.sin(a) * orbit * 0.8;
      const size = e.r * (0.08 + 0.22 * f.bands[k] * (0.4 + e.drive) + 0.08 * f.hits[k] * e.drive);
      pos.push([x, y, size]);
    }
    g.lineWidth = 1.5;
    for (let k = 0; k < 3; k++) {
      const [x1, y1] = pos[k], [x2, y2] = pos[(k + 1) % 3];
      g.strokeStyle = e.pal.color(k / 2, 0.4 + 0.4 * f.onset, 0.25 + 0.5 * f.onset);
      g.beginPath(); g.moveTo(x1, y1); g.lineTo(x2, y2); g.stroke();
    }
    for (let k = 0; k < 3; k++) {
      const [x, y, size] = pos[k];
      const grad = g.createRadialGradient(x, y, 0, x, y, size * 2.2);
      grad.addColorStop(0, e.pal.color(k / 2, 1, 1));
      grad.addColorStop(0.35, e.pal.color(k / 2, 0.6 + 0.4 * f.hits[k], 0.7));
      grad.addColorStop(1, e.pal.color(k / 2, 0.2, 0));
      g.fillStyle = grad;
      g.beginPath(); g.arc(x, y, size * 2.2, 0, TAU); g.fill();
    }
    // a ring on the beat that widens as the beat passes
    const br = e.r * (0.2 + 0.9 * sq(e.beat));
    g.strokeStyle = e.pal.color(0.5, 0.7, (1 - e.beat) * 0.6);
    g.lineWidth = 2 + 4 * f.kick * e.drive;
    g.beginPath(); g.arc(e.cx, e.cy, br, 0, TAU); g.stroke();
  },
};

export const SCENES = [spectrumBars, scopes, vectorscope, tunnel, radial, particles, barRing, ridges, orbs];

export const VARIANTS = ["", "Mirror", "Kaleido", "Drift"];

// Scene numbers 1..34 run through the scenes in order, then again with a
// variant of the compositor: 1-9 plain, 10-18 mirrored, 19-27 kaleidoscope,
// 28-34 drifting (the first seven scenes).
export function sceneFor(number) {
  const n = Math.min(34, Math.max(1, Math.round(Number(number) || 1)));
  const index = (n - 1) % SCENES.length;
  const variant = Math.floor((n - 1) / SCENES.length);
  return { number: n, index, variant, name: SCENES[index].name + (variant ? " · " + VARIANTS[variant] : "") };
}
