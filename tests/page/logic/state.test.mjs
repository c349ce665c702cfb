import { test } from "node:test";
import assert from "node:assert/strict";
import { defaultState, parseState, serializeState, presetText, parsePreset, cleanPresetName, parsePresetList, presetBase } from "../../../ui/js/state.js";
import { clampPlain, toSlider, fromSlider, formatParam, readParams, PARAMS } from "../../../ui/js/params.js";

test("the page state survives its own round trip", () => {
  const s = defaultState();
  s.look.trails = 0.8;
  s.look.showInfo = false;
  s.record.size = "1080p";
  s.record.fps = 60;
  s.controlsHidden = true;
  assert.deepEqual(parseState(serializeState(s)), s);
});

test("empty, foreign or damaged state texts give a whole default state", () => {
  for (const t of ["", "x", "null", "[]", '{"kind":"other"}', undefined, 42]) assert.deepEqual(parseState(t), defaultState());
  const odd = parseState(JSON.stringify({ kind: "prismel-page", v: 1, look: { trails: 9, glow: "lots", speed: 0.5 }, record: { size: "8k", fps: 60 } }));
  assert.equal(odd.look.trails, 0.95);
  assert.equal(odd.look.glow, defaultState().look.glow);
  assert.equal(odd.look.speed, 0.5);
  assert.equal(odd.record.size, "720p");
  assert.equal(odd.record.fps, 60);
});

test("a preset carries the look and the drawing parameters, nothing else", () => {
  const look = { ...defaultState().look, glow: 0.3 };
  const params = { scene: 12, hue: 90, hue2: 400, react: 50, colour: 4, sensitivity: 6 };
  const p = parsePreset(presetText(look, params));
  assert.equal(p.look.glow, 0.3);
  assert.deepEqual(p.params, { scene: 12, hue: 90, hue2: 360, react: 50, colour: 4 });
  for (const t of ["", "{}", "[1]", '{"kind":"prismel-page"}', "not json"]) assert.equal(parsePreset(t), null);
});

test("preset names and lists", () => {
  const names = [
    ["  Warm / Night ", "Warm  Night"],
    ["../x", "x"],
    ['a:b*c?"d"', "abcd"],
    ["ok", "ok"],
    ["", ""],
  ];
  for (const [raw, clean] of names) assert.equal(cleanPresetName(raw), clean);
  assert.deepEqual(parsePresetList('["a", "b", 3, ""]'), ["a", "b"]);
  assert.deepEqual(parsePresetList("nope"), []);
  // the program lists its folder unsorted
  assert.deepEqual(parsePresetList('["night", "Beat 10", "Ambient", "beat 9", "Beat 9"]'), ["Ambient", "Beat 9", "beat 9", "Beat 10", "night"]);
});

test("names that land in the same preset file", () => {
  const bases = [
    ["Night Drive", "Night Drive"],
    ["Night Drive.json", "Night Drive"],
    ["Night Drive.JSON.bak", "Night Drive"],
    ["Rock, loud; #1", "Rock loud 1"],
    ["a@b^c", "abc"],
    [".json", ""],
    ["x.js", "x.js"],
  ];
  for (const [name, base] of bases) assert.equal(presetBase(name), base, name);
});

test("plain values are clamped, snapped and shown in their units", () => {
  const cases = [
    ["react", 150, 100],
    ["sensitivity", -40, -24],
    ["sensitivity", 3.04, 3],
    ["scene", 3.6, 4],
    ["colour", 7, 4],
    ["autoPilot", 0.7, 1],
    ["hue", "90", 90],
    ["wBass", 1.234, 1.23],
    ["attack", 0, 1],
    ["release", NaN, 150],
  ];
  for (const [id, v, want] of cases) assert.equal(clampPlain(id, v), want, `${id} ${v}`);
  assert.ok(Math.abs(fromSlider("attack", 0.5) - 14.14) < 0.01);
  assert.ok(Math.abs(toSlider("release", 316) - 0.5) < 0.001);
  for (const p of PARAMS) assert.ok(Math.abs(fromSlider(p.id, toSlider(p.id, p.def)) - p.def) < 0.02, p.id);
  assert.equal(formatParam("hue", 90), "90 °");
  assert.equal(formatParam("sensitivity", -24), "-24.0 dB");
  assert.equal(formatParam("colour", 3), "Black & White");
  assert.equal(formatParam("wMid", 2), "2.00");
  const init = readParams({ scene: 5, hue: 12.5, autoPilot: 1, bogus: 3, react: "x" });
  assert.equal(init.scene, 5);
  assert.equal(init.react, 85);
  assert.equal("bogus" in init, false);
});
