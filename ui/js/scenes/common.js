// What several scenes draw with.

export const TAU = Math.PI * 2;
export const sq = (x) => x * x;

export function line(g, pts, close = false) {
  g.beginPath();
  g.moveTo(pts[0], pts[1]);
  for (let i = 2; i < pts.length; i += 2) g.lineTo(pts[i], pts[i + 1]);
  if (close) g.closePath();
}

// Spectrum bands averaged down to n values 0..1.
export function bandsOf(spec, n, out) {
  const per = 256 / n;
  for (let i = 0; i < n; i++) {
    let s = 0;
    const a = Math.floor(i * per),
      b = Math.max(a + 1, Math.floor((i + 1) * per));
    for (let k = a; k < b; k++) s += spec[k];
    out[i] = s / (b - a) / 255;
  }
  return out;
}
