import { test } from "node:test";
import assert from "node:assert/strict";
import { keyAction, reloadHref } from "../../../ui/js/keys.js";
import { AutoPilot, PhaseClock } from "../../../ui/js/pilot.js";
import { sceneFor, SCENES } from "../../../ui/js/scenes.js";

test("the keys the program forwards", () => {
  const table = [
    ["Digit1", { type: "scene", index: 0 }],
    ["Numpad9", { type: "scene", index: 8 }],
    ["Digit0", null],
    ["Numpad0", null],
    ["ArrowRight", { type: "sceneStep", by: 1 }],
    ["ArrowLeft", { type: "sceneStep", by: -1 }],
    ["ArrowUp", { type: "hueStep", by: 10 }],
    ["ArrowDown", { type: "hueStep", by: -10 }],
    ["KeyA", { type: "autoPilot" }],
    ["KeyF", { type: "fullScreen" }],
    ["KeyH", { type: "hideControls" }],
    ["KeyR", { type: "randomLook" }],
    ["Slash", { type: "help" }],
    ["Enter", { type: "confirm" }],
    ["Escape", { type: "escape" }],
    ["KeyB", null],
    ["KeyQ", null],
    [undefined, null],
  ];
  for (const [code, want] of table) assert.deepEqual(keyAction(code), want, String(code));
  assert.equal(keyAction("KeyS", false), null);
  assert.deepEqual(keyAction("KeyS", true), { type: "still" });
});

test("auto pilot changes scene on every fourth bar boundary, to another scene", () => {
  const pilot = new AutoPilot({
    random: (() => {
      let i = 0;
      const seq = [0, 0, 0.5];
      return () => seq[i++ % seq.length];
    })(),
  });
  const switches = [];
  for (let i = 0; i < 16 * 50; i++) if (pilot.step((i % 50) / 50)) switches.push(i);
  assert.deepEqual(switches, [200, 400, 600]);
  assert.equal(pilot.pick(1), 18, "skips the current scene");
  assert.equal(pilot.step(0.99), false);
});

test("the phase clock only runs forward", () => {
  const c = new PhaseClock();
  for (const p of [0.1, 0.4, 0.9, 0.05, 0.3, 0.2]) c.step(p, p / 4);
  assert.ok(Math.abs(c.beats - (0.8 + 0.15 + 0.25)) < 1e-9);
});

test("the 34 scene numbers map onto the scenes in a fixed way", () => {
  assert.ok(SCENES.length >= 8);
  const seen = new Set();
  for (let n = 1; n <= 34; n++) {
    const s = sceneFor(n);
    assert.equal(s.index, (n - 1) % SCENES.length);
    assert.equal(s.variant, Math.floor((n - 1) / SCENES.length));
    seen.add(s.name);
  }
  assert.equal(seen.size, 34, "every number looks different");
  assert.equal(sceneFor(0).number, 1);
  assert.equal(sceneFor(99).number, 34);
});

test("F5 loads the page again with the next reload counter", () => {
  const table = [
    ["http://x/index.html?edition=lite", "http://x/index.html?edition=lite&r=1"],
    ["http://x/?edition=lite&r=1", "http://x/?edition=lite&r=2"],
    ["http://x/?edition=lite&r=41#a", "http://x/?edition=lite&r=42#a"],
    ["http://x/?edition=lite&r=junk", "http://x/?edition=lite&r=1"],
    ["http://x/?edition=lite&r=-3", "http://x/?edition=lite&r=1"],
    ["file:///ui/index.html", "file:///ui/index.html?r=1"],
  ];
  for (const [from, want] of table) assert.equal(reloadHref(from), want, from);
});
