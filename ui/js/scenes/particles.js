// One of the scenes: see scenes.js for what it is given.
import { TAU } from "./common.js";

const particles = {
  name: "Particles",
  draw(g, f, e) {
    const m = e.mem;
    if (!m.p) {
      m.p = [];
      m.prevHits = [0, 0, 0];
      m.prevKick = 0;
    }
    const cap = Math.round(1600 * e.look.density);
    const emit = (count, x, y, speed, hueT, spread = TAU, dir = 0) => {
      for (let i = 0; i < count && m.p.length < cap; i++) {
        const a = dir + (Math.random() - 0.5) * spread;
        const v = speed * (0.3 + Math.random() * 0.7);
        m.p.push({ x, y, vx: Math.cos(a) * v, vy: Math.sin(a) * v, life: 1, t: hueT + (Math.random() - 0.5) * 0.15 });
      }
    };
    // a hit is a rise of its envelope: low, mid and high burst from their own places
    const places = [
      [e.cx, e.h * 0.85, -Math.PI / 2, 1.2],
      [e.cx, e.cy, 0, TAU],
      [e.cx, e.h * 0.15, Math.PI / 2, 1.2],
    ];
    for (let k = 0; k < 3; k++) {
      const rise = f.hits[k] - m.prevHits[k];
      if (rise > 0.08) {
        const [x, y, dir, spread] = places[k];
        const sx = x + (k === 2 ? (Math.random() - 0.5) * e.w * 0.6 : 0);
        emit(
          Math.round((20 + 120 * f.hits[k]) * e.look.density * (0.3 + e.drive)),
          sx,
          y,
          e.r * (0.6 + 1.6 * f.punch * e.drive + 0.6),
          (k / 2) * 0.8 + f.timbre[0] * 0.2,
          spread,
          dir
        );
      }
      m.prevHits[k] = f.hits[k];
    }
    if (f.kick - m.prevKick > 0.15) emit(Math.round(160 * e.look.density * (0.3 + e.drive)), e.cx, e.cy, e.r * (1.2 + 2 * f.kick * e.drive), 0.0);
    m.prevKick = f.kick;
    emit(Math.round(f.rms * 6 * e.look.density), e.cx, e.cy, e.r * 0.3, f.timbre[1]);
    const drag = Math.pow(0.25, e.dt),
      grav = e.r * 0.25 * e.dt;
    const alive = [];
    for (const p of m.p) {
      p.life -= e.dt / 1.8;
      if (p.life <= 0) continue;
      p.vx *= drag;
      p.vy = p.vy * drag + grav;
      p.x += p.vx * e.dt;
      p.y += p.vy * e.dt;
      if (p.x < -20 || p.x > e.w + 20 || p.y < -20 || p.y > e.h + 20) continue;
      alive.push(p);
      const s = 1.5 + p.life * 3.5;
      g.fillStyle = e.pal.color(p.t, 0.4 + p.life * 0.6, Math.min(1, p.life * 1.5));
      g.fillRect(p.x - s / 2, p.y - s / 2, s, s);
    }
    m.p = alive;
  },
};

export default particles;
