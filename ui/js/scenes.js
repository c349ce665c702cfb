// The scenes. Each draws one picture onto a transparent 2D canvas from the newest
// frame; the compositor adds trails, glow, mirroring and the colour mode's grade.
// e: w, h, cx, cy, r (half the shorter side), t (seconds), dt, drive (react 0..1),
// pal, look, mem (the scene's own memory), beats and bars (running counts),
// beat (0 on a beat, or on an onset while no tempo is locked, rising to 1) and
// bpmText(decimals) (the tempo, or a dash while none is locked), fold (null,
// "mirror" or "kaleido": how the compositor folds the picture) and, while it
// folds, unfolded(x, y, w, h): a context for drawing that box as it is.

import spectrum from "./scenes/spectrum.js";
import scopes from "./scenes/scopes.js";
import vectorscope from "./scenes/vectorscope.js";
import tunnel from "./scenes/tunnel.js";
import radial from "./scenes/radial.js";
import particles from "./scenes/particles.js";
import barRing from "./scenes/bar-ring.js";
import ridges from "./scenes/ridges.js";
import orbs from "./scenes/orbs.js";

export const SCENES = [spectrum, scopes, vectorscope, tunnel, radial, particles, barRing, ridges, orbs];

// What each variant asks of the compositor: the fold the scene is told of
// (kaleido needs WebGL2, 2D mirrors instead), the fold the compositor makes,
// and its feedback (trails gain, zoom and turn).
const PLAIN = { index: 0, name: "", fold: () => null, shaderFold: 0, trailsGain: 1, zoom: 0.002, angle: () => 0 };
const MIRROR = { index: 1, name: "Mirror", fold: () => "mirror", shaderFold: 1, trailsGain: 1, zoom: 0.002, angle: () => 0 };
const KALEIDO = {
  index: 2,
  name: "Kaleido",
  fold: (kind) => (kind === "webgl2" ? "kaleido" : "mirror"),
  shaderFold: 2,
  trailsGain: 1,
  zoom: 0.002,
  angle: () => 0,
};
const DRIFT = { index: 3, name: "Drift", fold: () => null, shaderFold: 0, trailsGain: 1.05, zoom: 0.012, angle: (f) => 0.006 + f.stereo * 0.01 };

export const VARIANTS = Object.freeze([PLAIN, MIRROR, KALEIDO, DRIFT].map((v) => Object.freeze(v)));

// The scene numbers. Presets, host automation and saved states keep these
// numbers: an entry never moves, a new scene or variant goes on at the end.
const ENTRIES = [
  [1, spectrum, PLAIN],
  [2, scopes, PLAIN],
  [3, vectorscope, PLAIN],
  [4, tunnel, PLAIN],
  [5, radial, PLAIN],
  [6, particles, PLAIN],
  [7, barRing, PLAIN],
  [8, ridges, PLAIN],
  [9, orbs, PLAIN],
  [10, spectrum, MIRROR],
  [11, scopes, MIRROR],
  [12, vectorscope, MIRROR],
  [13, tunnel, MIRROR],
  [14, radial, MIRROR],
  [15, particles, MIRROR],
  [16, barRing, MIRROR],
  [17, ridges, MIRROR],
  [18, orbs, MIRROR],
  [19, spectrum, KALEIDO],
  [20, scopes, KALEIDO],
  [21, vectorscope, KALEIDO],
  [22, tunnel, KALEIDO],
  [23, radial, KALEIDO],
  [24, particles, KALEIDO],
  [25, barRing, KALEIDO],
  [26, ridges, KALEIDO],
  [27, orbs, KALEIDO],
  [28, spectrum, DRIFT],
  [29, scopes, DRIFT],
  [30, vectorscope, DRIFT],
  [31, tunnel, DRIFT],
  [32, radial, DRIFT],
  [33, particles, DRIFT],
  [34, barRing, DRIFT],
];

export const CATALOGUE = Object.freeze(
  ENTRIES.map(([number, scene, variant]) =>
    Object.freeze({ number, index: SCENES.indexOf(scene), variant: variant.index, name: scene.name + (variant.index ? " · " + variant.name : "") })
  )
);

export const SCENE_COUNT = CATALOGUE.length;

export function sceneFor(number) {
  const n = Math.min(SCENE_COUNT, Math.max(1, Math.round(Number(number) || 1)));
  const { index, variant, name } = CATALOGUE[n - 1];
  return { number: n, index, variant, name };
}
