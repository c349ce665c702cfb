// The key table in headless Chromium, pressed as a user presses keys: after a
// panel is opened and closed, by its button or by Esc, the arrows still step
// the scenes and the hue; while it is open, its sliders and fields keep theirs.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { openPage, chromiumMissing } from "../harness.mjs";
import { SCENE_COUNT } from "../../../ui/js/scenes.js";

const missing = chromiumMissing();
const opts = { skip: missing ? `skipped: ${missing}` : false, timeout: 180000 };
const shown = { timeout: 30000 };

// small, so that the picture drawn in software leaves the page time for the keys
let s;
before(async () => {
  if (missing) return;
  s = await openPage({ config: { standalone: true }, width: 720, height: 480 });
  await s.page.waitForSelector("#sceneGrid button", { state: "attached", ...shown });
  // the scene and hue after each key, read once per case
  await s.page.evaluate(() => {
    window.__afterKeys = [];
    window.addEventListener("keyup", () => window.__afterKeys.push([window.prismel.params.scene, window.prismel.params.hue]));
  });
});
after(async () => {
  if (s) await s.close();
});

const scene = (page) => page.evaluate(() => window.prismel.params.scene);
const next = (n, by) => ((n - 1 + by + SCENE_COUNT) % SCENE_COUNT) + 1;

// Each arrow of the key table does its step, whatever had the page's focus.
async function arrowsWork(page, what) {
  const [n, h] = await page.evaluate(() => {
    window.__afterKeys.length = 0;
    return [window.prismel.params.scene, window.prismel.params.hue];
  });
  for (const key of ["ArrowRight", "ArrowLeft", "ArrowLeft", "ArrowUp", "ArrowDown"]) await page.keyboard.press(key);
  const seen = await page.evaluate(() => window.__afterKeys);
  const want = [
    [next(n, 1), h],
    [n, h],
    [next(n, -1), h],
    [next(n, -1), (h + 10) % 360],
    [next(n, -1), h],
  ];
  assert.deepEqual(seen, want, `${what}: → ← ← ↑ ↓ step the scene from ${n} and the hue from ${h}`);
}

const press = (key) => (page) => page.keyboard.press(key);
// a click where the thing is drawn, as a user clicks: on whatever lies on top there
const click = (selector) => async (page) => {
  const b = await page.locator(selector).boundingBox();
  await page.mouse.click(b.x + b.width / 2, b.y + b.height / 2);
};

// Inside the open panel: a slider takes the arrows, and a text field takes
// them and its first Esc.
async function sliderKeepsArrows(page) {
  const attack = () => page.evaluate(() => window.prismel.params.attack);
  await page.locator("#ctl-attack input[type=range]").focus();
  const [n, v] = [await scene(page), await attack()];
  await page.keyboard.press("ArrowRight");
  assert.ok((await attack()) > v, "→ on a slider moves it");
  assert.equal(await scene(page), n, "→ on a slider leaves the scene");
}
async function fieldKeepsArrows(page) {
  await page.click("#presetName");
  await page.keyboard.type("Night");
  const n = await scene(page);
  await page.keyboard.press("ArrowLeft");
  assert.equal(await page.evaluate(() => document.getElementById("presetName").selectionStart), 4, "← in a field moves its caret");
  assert.equal(await scene(page), n, "← in a field leaves the scene");
  await page.fill("#presetName", "");
  await page.keyboard.press("Escape");
  assert.equal(await page.isVisible("#panel"), true, "the first Esc leaves the field, not the panel");
}

const cases = [
  { what: "Controls by its button, closed by Esc", panel: "#panel", open: click("#btnPanel"), close: press("Escape") },
  { what: "Controls by its button, closed by it", panel: "#panel", open: click("#btnPanel"), close: click("#btnPanel") },
  { what: "Controls, a slider moved, closed by Esc", panel: "#panel", open: click("#btnPanel"), inside: sliderKeepsArrows, close: press("Escape") },
  { what: "Controls, a name typed, closed by Esc", panel: "#panel", open: click("#btnPanel"), inside: fieldKeepsArrows, close: press("Escape") },
  { what: "help by its button, closed by Esc", panel: "#help", open: click("#btnHelp"), close: press("Escape") },
  { what: "help by its button, closed by it", panel: "#help", open: click("#btnHelp"), close: click("#btnHelp") },
];

test("after a panel is opened and closed, by its button or by Esc, the arrows step the scenes and the hue again", opts, async () => {
  const { page } = s;
  // before any panel: the picture clicked, as a user starts
  await page.mouse.click(300, 300);
  await arrowsWork(page, "before any panel");
  for (const c of cases) {
    await c.open(page);
    await page.waitForSelector(c.panel, { state: "visible", ...shown });
    if (c.inside) await c.inside(page);
    await c.close(page);
    await page.waitForSelector(c.panel, { state: "hidden", ...shown });
    await arrowsWork(page, c.what);
  }
  assert.deepEqual(s.errors, []);
});
