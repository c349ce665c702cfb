// The program's 13 parameters in plain units, as "getInit" and "prismel-params" carry them.

export const PARAMS = [
  { id: "scene", name: "Scene", min: 1, max: 34, step: 1, def: 1, kind: "int" },
  { id: "hue", name: "Hue", min: 0, max: 360, step: 1, def: 0, unit: "°" },
  { id: "hue2", name: "Hue 2", min: 0, max: 360, step: 1, def: 0, unit: "°" },
  { id: "react", name: "React", min: 0, max: 100, step: 1, def: 85, unit: "%" },
  { id: "colour", name: "Colour Mode", kind: "choice", def: 0, choices: ["Colour", "Light B&W", "Body B&W", "Black & White", "Spectrum"] },
  { id: "autoPilot", name: "Auto Pilot", kind: "bool", def: 0 },
  { id: "sensitivity", name: "Sensitivity", min: -24, max: 24, step: 0.1, def: 0, unit: "dB", decimals: 1 },
  { id: "attack", name: "React Attack", min: 1, max: 200, step: 0, def: 10, unit: "ms", centre: 14.14 },
  { id: "release", name: "React Release", min: 50, max: 2000, step: 0, def: 150, unit: "ms", centre: 316 },
  { id: "wBass", name: "Bass Weight", min: 0, max: 2, step: 0.01, def: 1, decimals: 2 },
  { id: "wMid", name: "Mid Weight", min: 0, max: 2, step: 0.01, def: 1, decimals: 2 },
  { id: "wHigh", name: "High Weight", min: 0, max: 2, step: 0.01, def: 1, decimals: 2 },
  { id: "beatSource", name: "Beat Source", kind: "choice", def: 2, choices: ["Host", "Auto", "Hybrid"] },
];

export const PARAM_BY_ID = Object.fromEntries(PARAMS.map((p) => [p.id, p]));

for (const p of PARAMS) {
  if (p.kind === "choice") {
    p.min = 0;
    p.max = p.choices.length - 1;
    p.step = 1;
  }
  if (p.kind === "bool") {
    p.min = 0;
    p.max = 1;
    p.step = 1;
  }
  // The skew that puts the centre value at the middle of a slider, as the program's range does.
  p.skew = p.centre ? Math.log(0.5) / Math.log((p.centre - p.min) / (p.max - p.min)) : 1;
}

export function defaults() {
  return Object.fromEntries(PARAMS.map((p) => [p.id, p.def]));
}

// Clamped and snapped plain value; what the page sends and shows.
export function clampPlain(id, v) {
  const p = PARAM_BY_ID[id];
  if (!p) return 0;
  let x = Number(v);
  if (!Number.isFinite(x)) x = p.def;
  x = Math.min(p.max, Math.max(p.min, x));
  if (p.step > 0) x = p.min + Math.round((x - p.min) / p.step) * p.step;
  if (p.kind === "int" || p.kind === "choice" || p.kind === "bool") x = Math.round(x);
  return +x.toFixed(6);
}

// Slider position 0..1 and back, with the skew of the parameter's range.
export function toSlider(id, v) {
  const p = PARAM_BY_ID[id];
  const t = (clampPlain(id, v) - p.min) / (p.max - p.min);
  return Math.pow(Math.min(1, Math.max(0, t)), p.skew);
}

export function fromSlider(id, s) {
  const p = PARAM_BY_ID[id];
  const t = Math.pow(Math.min(1, Math.max(0, s)), 1 / p.skew);
  return clampPlain(id, p.min + t * (p.max - p.min));
}

export function formatParam(id, v) {
  const p = PARAM_BY_ID[id];
  if (!p) return String(v);
  if (p.kind === "choice") return p.choices[clampPlain(id, v)];
  if (p.kind === "bool") return v >= 0.5 ? "On" : "Off";
  if (p.kind === "int") return String(clampPlain(id, v));
  const text = p.decimals ? Number(v).toFixed(p.decimals) : String(Math.round(v));
  return p.unit ? `${text} ${p.unit}` : text;
}

// Reads the params object of "getInit" or the text of "prismel-params"; unknown keys are dropped.
export function readParams(source, into = defaults()) {
  let obj = source;
  if (typeof source === "string") {
    try {
      obj = JSON.parse(source);
    } catch {
      return into;
    }
  }
  if (!obj || typeof obj !== "object") return into;
  for (const p of PARAMS) {
    if (typeof obj[p.id] === "number" && Number.isFinite(obj[p.id])) into[p.id] = p.kind === "bool" ? (obj[p.id] >= 0.5 ? 1 : 0) : obj[p.id];
  }
  return into;
}
