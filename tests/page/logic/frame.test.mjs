import { test } from "node:test";
import assert from "node:assert/strict";
import { decodeBase64Into, encodeBase64, parseFrame, newFrame } from "../../../ui/js/frame.js";

const frameText = (bytes, extra = {}) =>
  JSON.stringify({
    v: 3,
    rows: 4,
    b: Buffer.from(bytes).toString("base64"),
    rms: 0.5,
    peak: 0.7,
    onset: 0.1,
    bands: [0.1, 0.2, 0.3],
    stereo: 0.4,
    idle: 0,
    beatPhase: 0.25,
    barPhase: 0.75,
    bpm: 128,
    playing: 1,
    punch: 0.2,
    kick: 0.9,
    note: 60,
    vel: 0.5039,
    noteCount: 3,
    loud: 0.6,
    hits: [1, 0, 0.5],
    timbre: [0.3, 0.6, 0.1],
    ts: [0.4, 0.6],
    beatConf: 0.8,
    tsNum: 3,
    tsDen: 4,
    ...extra,
  }).replace(/\s/g, "");

test("Base64 rows decode exactly as the program encodes them", () => {
  const out = new Uint8Array(1024);
  assert.equal(decodeBase64Into("A".repeat(1366) + "==", out), 1024);
  assert.ok(out.every((b) => b === 0));
  for (const n of [0, 1, 2, 3, 4, 255, 256, 1024]) {
    const bytes = Uint8Array.from({ length: n }, (_, i) => (i * 37 + n) & 255);
    const text = Buffer.from(bytes).toString("base64");
    const into = new Uint8Array(Math.max(1, n));
    assert.equal(decodeBase64Into(text, into), n, `length ${n}`);
    assert.deepEqual(into.subarray(0, n), bytes);
    assert.equal(encodeBase64(bytes), text, `encode ${n}`);
  }
});

test("text that is not standard Base64 is refused", () => {
  const out = new Uint8Array(64);
  for (const bad of ["A", "AAA", "AA=A", "A===", "AA==AAAA", "AA AA", "AA\nAAA=", "data:AAAA", "AAA-", "AAÄA"]) {
    assert.equal(decodeBase64Into(bad, out), -1, JSON.stringify(bad));
  }
  assert.equal(decodeBase64Into("AAAAAAAA", new Uint8Array(5)), -1, "does not write past the end");
});

test("a frame parses into its measures and rows, and a broken one changes nothing", () => {
  const bytes = Uint8Array.from({ length: 1024 }, (_, i) => i & 255);
  const f = newFrame();
  assert.equal(parseFrame(frameText(bytes), f), true);
  assert.equal(f.spectrum[10], 10);
  assert.equal(f.mono[0], 0);
  assert.equal(f.right[255], 255);
  assert.equal(f.bpm, 128);
  assert.equal(f.playing, true);
  assert.deepEqual(f.hits, [1, 0, 0.5]);
  assert.equal(f.tsNum, 3);
  assert.equal(f.note, 60);

  const before = JSON.stringify({ ...f, rows: Array.from(f.rows) });
  for (const bad of ["", "{", "null", '{"b":"AAAA"}', frameText(bytes).replace(/"b":"[^"]+"/, '"b":"@@@@"')]) {
    assert.equal(parseFrame(bad, f), false, bad.slice(0, 20));
  }
  assert.equal(JSON.stringify({ ...f, rows: Array.from(f.rows) }), before);
});

test("out-of-range measures are held to their ranges", () => {
  const f = newFrame();
  assert.equal(parseFrame(frameText(new Uint8Array(1024), { rms: 7, kick: -2, bpm: 0, tsNum: 0, hits: [2] }), f), true);
  assert.equal(f.rms, 1);
  assert.equal(f.kick, 0);
  assert.equal(f.bpm, 120);
  assert.equal(f.tsNum, 1);
  assert.deepEqual(f.hits, [1, 0, 0]);
});
