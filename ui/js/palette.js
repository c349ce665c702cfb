// Colours for the five colour modes. Scenes ask for a colour by position t (0..1
// across the picture or the spectrum) and intensity; the modes decide the rest.

import { PARAM_BY_ID } from "./params.js";

// The choices of the "colour" parameter, by index.
export const COLOUR_MODES = PARAM_BY_ID.colour.choices;

const wrap = (h) => ((h % 360) + 360) % 360;

// Shortest way round the colour circle from hue a to hue b.
function mixHue(a, b, t) {
  let d = wrap(b) - wrap(a);
  if (d > 180) d -= 360;
  if (d < -180) d += 360;
  return wrap(a + d * t);
}

export function makePalette(mode, hue, hue2, timbre = [0, 0, 0]) {
  const m = Math.min(COLOUR_MODES.length - 1, Math.max(0, Math.round(mode)));
  // Bright sounds lean warmer in the Colour mode, noisy ones lose a little saturation.
  const tilt = (timbre[0] - 0.35) * 30;
  const sat = 92 - timbre[2] * 30;
  return {
    mode: m,
    mono: m === 1 || m === 2 || m === 3,
    invert: m === 1,
    hard: m === 3,
    hueAt(t) {
      const u = Math.min(1, Math.max(0, t));
      if (m === 4) return wrap(hue + u * 300);
      // a little spread of its own, so one hue alone still has depth
      return wrap(mixHue(hue + tilt, hue2 + tilt, u) + (u - 0.5) * 24);
    },
    // CSS colour; intensity 0..1 drives lightness.
    color(t, intensity = 1, alpha = 1) {
      const i = Math.min(1, Math.max(0, intensity));
      if (m === 3) return `rgba(255,255,255,${alpha})`;
      if (m === 1 || m === 2) {
        const l = Math.round(m === 2 ? 35 + i * 65 : 55 + i * 45);
        return `hsla(0,0%,${l}%,${alpha})`;
      }
      return `hsla(${this.hueAt(t).toFixed(1)},${sat.toFixed(0)}%,${(38 + i * 34).toFixed(0)}%,${alpha})`;
    },
    // rgb triple 0..1 for the compositor's tint
    rgb(t, intensity = 1) {
      if (m >= 1 && m <= 3) return [1, 1, 1];
      return hslToRgb(this.hueAt(t) / 360, sat / 100, 0.38 + intensity * 0.34);
    },
  };
}

export function hslToRgb(h, s, l) {
  const k = (n) => (n + h * 12) % 12;
  const a = s * Math.min(l, 1 - l);
  const f = (n) => l - a * Math.max(-1, Math.min(k(n) - 3, Math.min(9 - k(n), 1)));
  return [f(0), f(8), f(4)];
}
