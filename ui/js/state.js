// The page's own texts: the state it keeps with the plug-in ("saveState") and
// its preset texts. Both are JSON that this page alone reads.

import { clampPlain } from "./params.js";

export const LOOK_FIELDS = {
  trails: { min: 0, max: 0.95, def: 0.55 },
  glow: { min: 0, max: 1, def: 0.6 },
  density: { min: 0.25, max: 2, def: 1 },
  speed: { min: 0.25, max: 2, def: 1 },
  showInfo: { bool: true, def: true },
};

export const RECORD_FIELDS = {
  size: { choices: ["720p", "1080p", "window"], def: "720p" },
  fps: { choices: [30, 60], def: 30 },
  mbps: { min: 2, max: 40, def: 8 },
};

// The parameters a preset carries besides the page's look settings.
export const PRESET_PARAMS = ["scene", "hue", "hue2", "react", "colour"];

function readFields(spec, src) {
  const out = {};
  const obj = src && typeof src === "object" ? src : {};
  for (const [k, f] of Object.entries(spec)) {
    const v = obj[k];
    if (f.bool) out[k] = typeof v === "boolean" ? v : f.def;
    else if (f.choices) out[k] = f.choices.includes(v) ? v : f.def;
    else out[k] = typeof v === "number" && Number.isFinite(v) ? Math.min(f.max, Math.max(f.min, v)) : f.def;
  }
  return out;
}

export function defaultState() {
  return { look: readFields(LOOK_FIELDS, {}), record: readFields(RECORD_FIELDS, {}), controlsHidden: false };
}

export function serializeState(s) {
  return JSON.stringify({ kind: "prismel-page", v: 1, look: s.look, record: s.record, controlsHidden: !!s.controlsHidden });
}

// Any text (empty, foreign, damaged) gives a whole state; what can be read is kept.
export function parseState(text) {
  const s = defaultState();
  if (typeof text !== "string" || text === "") return s;
  let j;
  try {
    j = JSON.parse(text);
  } catch {
    return s;
  }
  if (!j || typeof j !== "object" || j.kind !== "prismel-page") return s;
  s.look = readFields(LOOK_FIELDS, j.look);
  s.record = readFields(RECORD_FIELDS, j.record);
  s.controlsHidden = j.controlsHidden === true;
  return s;
}

export function presetText(look, params) {
  const p = {};
  for (const id of PRESET_PARAMS) p[id] = clampPlain(id, params[id]);
  return JSON.stringify({ kind: "prismel-look", v: 1, look: readFields(LOOK_FIELDS, look), params: p });
}

// A preset gives its look and the parameters it holds; null when the text is no preset of ours.
export function parsePreset(text) {
  if (typeof text !== "string" || text === "") return null;
  let j;
  try {
    j = JSON.parse(text);
  } catch {
    return null;
  }
  if (!j || typeof j !== "object" || j.kind !== "prismel-look") return null;
  const params = {};
  if (j.params && typeof j.params === "object") {
    for (const id of PRESET_PARAMS) {
      if (typeof j.params[id] === "number" && Number.isFinite(j.params[id])) params[id] = clampPlain(id, j.params[id]);
    }
  }
  return { look: readFields(LOOK_FIELDS, j.look), params };
}

// The names a preset may have: what a file name keeps intact everywhere.
export function cleanPresetName(name) {
  return String(name ?? "")
    .replace(/[\\/:*?"<>|\u0000-\u001f]/g, "")
    .replace(/^[.\s]+/, "")
    .trim()
    .slice(0, 64);
}

// The file a name is stored under, without ".json", as the program derives it:
// the characters a file name may not hold go, and the name ends before ".json".
export function presetBase(name) {
  const legal = String(name ?? "").replace(/["#@,;:<>*^|?\\/]/g, "");
  const cut = legal.toLowerCase().indexOf(".json");
  return cut < 0 ? legal : legal.slice(0, cut);
}

// The program lists its folder as it comes; the page shows the names in order.
export function parsePresetList(text) {
  let j = text;
  if (typeof text === "string") {
    try {
      j = JSON.parse(text);
    } catch {
      return [];
    }
  }
  if (!Array.isArray(j)) return [];
  return j
    .filter((n) => typeof n === "string" && n !== "")
    .sort((a, b) => a.localeCompare(b, "en", { numeric: true, sensitivity: "base" }) || (a < b ? -1 : a > b ? 1 : 0));
}
