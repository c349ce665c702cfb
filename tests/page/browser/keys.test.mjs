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

let s;
before(async () => {
  if (missing) return;
  s = await openPage({ config: { standalone: true } });
  await s.page.waitForSelector("#sceneGrid button", { state: "attached", ...shown });
});
after(async () => {
  if (s) await s.close();
});

const scene = (page) => page.evaluate(() => window.prismel.params.scene);
const hue = (page) => page.evaluate(() => window.prismel.params.hue);
const next = (n, by) => ((n - 1 + by + SCENE_COUNT) % SCENE_COUNT) + 1;

// Each arrow of the key table does its step, whatever has the page's focus.
async function arrowsWork(page, what) {
  const n = await scene(page);
  await page.keyboard.press("ArrowRight");
  assert.equal(await scene(page), next(n, 1), `${what}: → steps to the next scene`);
  await page.keyboard.press("ArrowLeft");
  await page.keyboard.press("ArrowLeft");
  assert.equal(await scene(page), next(n, -1), `${what}: ← steps back`);
  const h = await hue(page);
  await page.keyboard.press("ArrowUp");
  assert.equal(await hue(page), (h + 10) % 360, `${what}: ↑ shifts the hue`);
  await page.keyboard.press("ArrowDown");
  assert.equal(await hue(page), h, `${what}: ↓ shifts it back`);
  await page.keyboard.press("Digit3");
  assert.equal(await scene(page), 3, `${what}: 3 picks the third scene`);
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
  { what: "Controls by Enter, closed by its button", panel: "#panel", open: press("Enter"), close: click("#btnPanel") },
  { what: "Controls, a slider moved, closed by Esc", panel: "#panel", open: click("#btnPanel"), inside: sliderKeepsArrows, close: press("Escape") },
  { what: "Controls, a name typed, closed by Esc", panel: "#panel", open: click("#btnPanel"), inside: fieldKeepsArrows, close: press("Escape") },
  {
    what: "Controls, a scene picked, closed by Esc",
    panel: "#panel",
    open: click("#btnPanel"),
    inside: click("#sceneGrid button >> nth=4"),
    close: press("Escape"),
  },
  { what: "help by its button, closed by Esc", panel: "#help", open: click("#btnHelp"), close: press("Escape") },
  { what: "help by its button, closed by it", panel: "#help", open: click("#btnHelp"), close: click("#btnHelp") },
  { what: "help by /, closed by a click on it", panel: "#help", open: press("Slash"), close: click(".help-card") },
];

test("after a panel is opened and closed, by its button or by Esc, the arrows step the scenes and the hue again", opts, async () => {
  const { page } = s;
  // before any panel: the picture clicked, as a user starts
  await page.mouse.click(500, 400);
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
