// The page as a user meets it in headless Chromium against the fake bridge: the
// record button under a changing label, text selection, the hint after H and
// the waiting note.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { execFileSync } from "node:child_process";
import { openPage, chromiumMissing } from "../harness.mjs";

const missing = chromiumMissing();
const opts = { skip: missing ? `skipped: ${missing}` : false, timeout: 180000 };
const state = (page) => page.evaluate(() => window.prismel.recorder.state);
const until = (page, states) => page.waitForFunction((s) => s.includes(window.prismel.recorder.state), states, { timeout: 30000 });

let s;
before(async () => {
  if (missing) return;
  s = await openPage({ config: { standalone: true } });
  await s.page.waitForTimeout(500);
});
after(async () => {
  if (s) await s.close();
});

test("every press and release on the record button starts or stops the recording, whatever its label shows meanwhile", opts, async () => {
  const { page } = s;
  await page.evaluate(() => {
    const b = document.getElementById("btnRec");
    window.__presses = [];
    b.addEventListener("pointerdown", (e) => window.__presses.push({ down: e.target.id || e.target.className }));
    b.addEventListener("click", () => window.__presses.at(-1) && (window.__presses.at(-1).click = true));
  });
  const box = await page.locator("#btnRec").boundingBox();
  const dot = await page.locator("#btnRec .dot").boundingBox();
  const label = await page.locator("#recLabel").boundingBox();
  const points = {
    dot: [dot.x + dot.width / 2, dot.y + dot.height / 2],
    label: [label.x + label.width / 2, label.y + label.height / 2],
    edge: [box.x + box.width - 3, box.y + box.height / 2],
  };
  // between press and release: nothing, the page's own redraw of the label
  // (forced), or a wait over the loop's once-a-second rewrite
  const between = {
    none: async () => {},
    forced: () => page.evaluate(() => window.prismel.recorder.onChange(window.prismel.recorder)),
    second: () => page.waitForTimeout(1200),
  };
  const cases = [
    ["label", "none"],
    ["label", "forced"],
    ["label", "second"],
    ["dot", "forced"],
    ["edge", "second"],
  ];
  for (const [where, name] of cases) {
    const [x, y] = points[where],
      act = between[name];
    const what = `${where}, ${name}`;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.up();
    await until(page, ["recording", "failed"]);
    assert.equal(await state(page), "recording", `${what}: REC starts`);
    const node = await page.evaluate(() => {
      window.__labelNode = document.getElementById("recLabel").firstChild;
      return document.getElementById("recLabel").textContent;
    });
    assert.equal(node, "STOP");
    await page.waitForTimeout(200);
    await page.mouse.down();
    await act();
    const kept = await page.evaluate(() => document.getElementById("recLabel").firstChild === window.__labelNode);
    await page.mouse.up();
    await page.waitForTimeout(50);
    assert.notEqual(await state(page), "recording", `${what}: STOP stops`);
    await until(page, ["done", "failed"]);
    const presses = await page.evaluate(() => window.__presses.splice(0));
    // the press lands on the button itself, never on the label's parts a
    // redraw could take away between press and release
    assert.deepEqual(
      presses.map((p) => [p.down, !!p.click]),
      [
        ["btnRec", true],
        ["btnRec", true],
      ],
      what
    );
    assert.ok(kept, `${what}: the label's text node under the pointer stayed`);
  }
  assert.equal(await page.evaluate(() => window.prismel.recorder.error), "");
});

// WCAG contrast of two relative luminances.
const contrast = (a, b) => (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);

test("no page-wide text selection from keys or drags outside the text fields", opts, async () => {
  const { page } = s;
  const selected = () => page.evaluate(() => window.getSelection().toString());
  // select-all and a drag over words outside the fields select nothing
  await page.mouse.click(500, 400);
  await page.evaluate(() => {
    window.addEventListener("keydown", (e) => {
      if (e.code === "KeyA") window.__selectAllRefused = e.defaultPrevented;
    });
  });
  await page.keyboard.press("Control+a");
  assert.equal(await selected(), "", "Ctrl+A on the picture");
  // refused by the page itself, not left to the engine's reading of the style
  assert.equal(await page.evaluate(() => window.__selectAllRefused), true, "Ctrl+A refused");
  await page.click("#btnHelp");
  const card = await page.locator(".help-card").boundingBox();
  await page.mouse.move(card.x + 10, card.y + 10);
  await page.mouse.down();
  await page.mouse.move(card.x + card.width - 10, card.y + card.height - 10, { steps: 6 });
  await page.mouse.up();
  assert.equal(await selected(), "", "a drag over the help");
  await page.keyboard.press("Escape");
  if (await page.isHidden("#panel")) await page.click("#btnPanel");
  await page.fill("#presetName", "Kept words");
  await page.focus("#presetName");
  await page.keyboard.press("Control+a");
  assert.equal(await page.evaluate(() => document.activeElement.selectionEnd - document.activeElement.selectionStart), 10, "Ctrl+A in a field");
  await page.fill("#presetName", "");
  await page.locator("#presetName").blur();
});

test("H hides the controls and says how to bring them back", opts, async () => {
  const { page } = s;
  await page.evaluate(() => window.prismel.runKey("KeyH"));
  assert.equal(await page.evaluate(() => document.body.classList.contains("hidden-chrome")), true);
  assert.equal(await page.isVisible("#toast"), true);
  assert.match(await page.textContent("#toast"), /Press H to show the controls/);
  await page.evaluate(() => window.prismel.runKey("KeyH"));
});

test("the waiting note is readable against the picture behind it", opts, async () => {
  const { page } = s;
  // at the faintest of its breath
  await page.evaluate(() => {
    window.__fake.silent = true;
  });
  await page.waitForSelector("#idleNote", { state: "visible", timeout: 10000 });
  await page.waitForTimeout(1500);
  await page.evaluate(() => {
    for (const a of document.getElementById("idleNote").getAnimations()) {
      a.pause();
      a.currentTime = 1500;
    }
  });
  const note = await page.locator("#idleNote").boundingBox();
  const png = await page.screenshot({ clip: { x: note.x - 12, y: note.y - 12, width: note.width + 24, height: note.height + 24 } });
  await page.evaluate(() => {
    window.__fake.silent = false;
  });
  if (!fs.existsSync("/usr/bin/ffmpeg")) return;
  const rgb = execFileSync("/usr/bin/ffmpeg", ["-v", "error", "-i", "pipe:0", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], { input: png });
  const lin = (v) => (v <= 10.31475 ? v / 3294.6 : ((v / 255 + 0.055) / 1.055) ** 2.4);
  const lum = [];
  for (let i = 0; i + 2 < rgb.length; i += 3) lum.push(0.2126 * lin(rgb[i]) + 0.7152 * lin(rgb[i + 1]) + 0.0722 * lin(rgb[i + 2]));
  lum.sort((a, b) => a - b);
  // the text's own strokes against the darkest that lies round them
  const text = lum.at(-1 - Math.floor(lum.length * 0.002));
  const back = Math.max(...lum.slice(0, Math.floor(lum.length * 0.5)));
  const ratio = contrast(text, back);
  console.log(`waiting note: contrast ${ratio.toFixed(2)} : 1`);
  assert.ok(ratio >= 4.5, `waiting note contrast ${ratio.toFixed(2)} : 1`);
  assert.deepEqual(s.errors, []);
});
