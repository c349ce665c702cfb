// Frames from "prismel-frame": JSON text with four rows of 256 bytes in Base64
// (spectrum, mono, left and right traces) and the measures of the moment.

const LOOKUP = (() => {
  const t = new Int16Array(256).fill(-1);
  const abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (let i = 0; i < abc.length; i++) t[abc.charCodeAt(i)] = i;
  return t;
})();

// Standard Base64 with "=" padding into out; returns the number of bytes,
// or -1 for text that is not Base64 or does not fit.
export function decodeBase64Into(text, out) {
  const n = text.length;
  if (n % 4 !== 0) return -1;
  let o = 0;
  for (let i = 0; i < n; i += 4) {
    const a = LOOKUP[text.charCodeAt(i) & 255];
    const b = LOOKUP[text.charCodeAt(i + 1) & 255];
    const c3 = text.charCodeAt(i + 2),
      c4 = text.charCodeAt(i + 3);
    if (a < 0 || b < 0 || text.charCodeAt(i) > 255 || text.charCodeAt(i + 1) > 255) return -1;
    const last = i + 4 === n;
    if (c3 === 61) {
      if (!last || c4 !== 61) return -1;
      if (o + 1 > out.length) return -1;
      out[o++] = (a << 2) | (b >> 4);
      break;
    }
    const c = c3 > 255 ? -1 : LOOKUP[c3];
    if (c < 0) return -1;
    if (c4 === 61) {
      if (!last) return -1;
      if (o + 2 > out.length) return -1;
      out[o++] = (a << 2) | (b >> 4);
      out[o++] = ((b & 15) << 4) | (c >> 2);
      break;
    }
    const d = c4 > 255 ? -1 : LOOKUP[c4];
    if (d < 0) return -1;
    if (o + 3 > out.length) return -1;
    out[o++] = (a << 2) | (b >> 4);
    out[o++] = ((b & 15) << 4) | (c >> 2);
    out[o++] = ((c & 3) << 6) | d;
  }
  return o;
}

const ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Standard Base64 of bytes, no line breaks: what the program's decoder accepts.
export function encodeBase64(bytes) {
  let s = "";
  const parts = [];
  let i = 0;
  for (; i + 2 < bytes.length; i += 3) {
    const v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    s += ALPHABET[v >> 18] + ALPHABET[(v >> 12) & 63] + ALPHABET[(v >> 6) & 63] + ALPHABET[v & 63];
    if (s.length >= 16384) {
      parts.push(s);
      s = "";
    }
  }
  const rest = bytes.length - i;
  if (rest === 1) {
    const v = bytes[i] << 16;
    s += ALPHABET[v >> 18] + ALPHABET[(v >> 12) & 63] + "==";
  } else if (rest === 2) {
    const v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    s += ALPHABET[v >> 18] + ALPHABET[(v >> 12) & 63] + ALPHABET[(v >> 6) & 63] + "=";
  }
  parts.push(s);
  return parts.join("");
}

const num = (v, d = 0) => (typeof v === "number" && Number.isFinite(v) ? v : d);
const clamp01 = (v) => (v < 0 ? 0 : v > 1 ? 1 : v);
const triple = (a) => [0, 1, 2].map((i) => clamp01(num(Array.isArray(a) ? a[i] : 0)));

// A frame as the scenes see it; the rows stay valid until the next parse.
export function emptyFrame() {
  return {
    rows: new Uint8Array(1024),
    spectrum: null,
    mono: null,
    left: null,
    right: null,
    rms: 0,
    peak: 0,
    onset: 0,
    bands: [0, 0, 0],
    stereo: 0,
    idle: 1,
    beatPhase: 0,
    barPhase: 0,
    bpm: 120,
    playing: false,
    punch: 0,
    kick: 0,
    note: -1,
    vel: 0,
    noteCount: 0,
    loud: 0,
    hits: [0, 0, 0],
    timbre: [0, 0, 0],
    ts: [0, 0],
    beatConf: 0,
    tsNum: 4,
    tsDen: 4,
    seq: 0,
  };
}

function linkRows(f) {
  f.spectrum = f.rows.subarray(0, 256);
  f.mono = f.rows.subarray(256, 512);
  f.left = f.rows.subarray(512, 768);
  f.right = f.rows.subarray(768, 1024);
  return f;
}

// Parses one frame text into target (reused, so no garbage per tick).
// Returns false and leaves target as it was for text that is not a frame.
export function parseFrame(text, target) {
  let j;
  try {
    j = typeof text === "string" ? JSON.parse(text) : text;
  } catch {
    return false;
  }
  if (!j || typeof j !== "object" || typeof j.b !== "string") return false;
  const scratch = parseFrame.scratch || (parseFrame.scratch = new Uint8Array(1024));
  if (decodeBase64Into(j.b, scratch) !== 1024) return false;
  if (!target.spectrum) linkRows(target);
  target.rows.set(scratch);
  target.rms = clamp01(num(j.rms));
  target.peak = clamp01(num(j.peak));
  target.onset = clamp01(num(j.onset));
  target.bands = triple(j.bands);
  target.stereo = clamp01(num(j.stereo));
  target.idle = clamp01(num(j.idle, 1));
  target.beatPhase = clamp01(num(j.beatPhase));
  target.barPhase = clamp01(num(j.barPhase));
  target.bpm = num(j.bpm, 120) > 0 ? num(j.bpm, 120) : 120;
  target.playing = num(j.playing) !== 0;
  target.punch = clamp01(num(j.punch));
  target.kick = clamp01(num(j.kick));
  target.note = Math.trunc(num(j.note, -1));
  target.vel = clamp01(num(j.vel));
  target.noteCount = Math.trunc(num(j.noteCount));
  target.loud = clamp01(num(j.loud));
  target.hits = triple(j.hits);
  target.timbre = triple(j.timbre);
  target.ts = [clamp01(num(j.ts && j.ts[0])), clamp01(num(j.ts && j.ts[1]))];
  target.beatConf = clamp01(num(j.beatConf));
  target.tsNum = Math.max(1, Math.trunc(num(j.tsNum, 4)));
  target.tsDen = Math.max(1, Math.trunc(num(j.tsDen, 4)));
  target.seq++;
  return true;
}

export function newFrame() {
  return linkRows(emptyFrame());
}
