import { test } from "node:test";
import assert from "node:assert/strict";
import { CATALOGUE, SCENE_COUNT, sceneFor } from "../../../ui/js/scenes.js";
import { PARAM_BY_ID } from "../../../ui/js/params.js";

// What every stored preset, host automation and saved state means by a scene
// number: these never move. New entries go after the last.
const KEPT = [
  "Spectrum",
  "Scopes",
  "Vectorscope",
  "Tunnel",
  "Radial",
  "Particles",
  "Bar Ring",
  "Ridges",
  "Orbs",
  "Spectrum · Mirror",
  "Scopes · Mirror",
  "Vectorscope · Mirror",
  "Tunnel · Mirror",
  "Radial · Mirror",
  "Particles · Mirror",
  "Bar Ring · Mirror",
  "Ridges · Mirror",
  "Orbs · Mirror",
  "Spectrum · Kaleido",
  "Scopes · Kaleido",
  "Vectorscope · Kaleido",
  "Tunnel · Kaleido",
  "Radial · Kaleido",
  "Particles · Kaleido",
  "Bar Ring · Kaleido",
  "Ridges · Kaleido",
  "Orbs · Kaleido",
  "Spectrum · Drift",
  "Scopes · Drift",
  "Vectorscope · Drift",
  "Tunnel · Drift",
  "Radial · Drift",
  "Particles · Drift",
  "Bar Ring · Drift",
];

test("the numbers of the kept scenes never move", () => {
  assert.ok(SCENE_COUNT >= KEPT.length);
  KEPT.forEach((name, i) => {
    assert.equal(CATALOGUE[i].number, i + 1);
    assert.equal(sceneFor(i + 1).name, name, `scene ${i + 1}`);
  });
  assert.ok(Object.isFrozen(CATALOGUE) && Object.isFrozen(CATALOGUE[0]));
});

test("the catalogue is numbered 1 to its count without gaps, and the scene parameter spans it", () => {
  assert.deepEqual(
    CATALOGUE.map((c) => c.number),
    Array.from({ length: SCENE_COUNT }, (_, i) => i + 1)
  );
  assert.equal(new Set(CATALOGUE.map((c) => c.name)).size, SCENE_COUNT, "every number looks different");
  assert.equal(PARAM_BY_ID.scene.max, SCENE_COUNT);
  assert.equal(sceneFor(SCENE_COUNT + 5).number, SCENE_COUNT);
});

test("loud music keeps the spectrum's bars below the top bar, in every shape", async () => {
  const { default: spectrum, SPECTRUM_TOP } = await import("../../../ui/js/scenes/spectrum.js");
  for (const [w, h] of [
    [1280, 720],
    [1920, 1080],
    [320, 200],
    [400, 900],
  ]) {
    let highest = Infinity;
    const g = {
      fillStyle: "",
      globalAlpha: 1,
      fillRect: (x, y) => {
        highest = Math.min(highest, y);
      },
    };
    const e = { w, h, dt: 1 / 60, drive: 1, look: { density: 2 }, mem: {}, pal: { color: () => "#fff" } };
    const loud = { spectrum: new Uint8Array(256).fill(255), kick: 1 };
    for (let i = 0; i < 10; i++) spectrum.draw(g, loud, e);
    assert.ok(highest >= h * SPECTRUM_TOP - 1e-6, `${w}×${h}: a bar reaches y ${highest.toFixed(1)}`);
  }
});
