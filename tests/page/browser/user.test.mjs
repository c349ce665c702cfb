// The page as a user meets it in headless Chromium against the fake bridge: the
// record button under a changing label, a loud picture as recorded and as
// shown, text selection, the hint after H and the waiting note.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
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

// A frame of loud music: every band near full, a kick.
const LOUD = () => {
  const orig = window.__fake.frameAt;
  window.__fake.frameAt = (ms) => {
    const f = JSON.parse(orig(ms));
    const bytes = Uint8Array.from(atob(f.b), (c) => c.charCodeAt(0));
    for (let i = 0; i < 256; i++) bytes[i] = 255 - (i >> 2);
    let t = "";
    for (const b of bytes) t += String.fromCharCode(b);
    return JSON.stringify({ ...f, b: btoa(t), kick: Math.max(f.kick, 0.9), loud: 1 });
  };
};

// Share of lit pixels in the top twentieth of the drawn picture.
const topLit = (page) =>
  page.evaluate(() => {
    const c = document.getElementById("view");
    const t = document.createElement("canvas");
    t.width = c.width;
    t.height = Math.round(c.height * 0.05);
    const g = t.getContext("2d");
    g.drawImage(c, 0, 0, t.width, t.height, 0, 0, t.width, t.height);
    const d = g.getImageData(0, 0, t.width, t.height).data;
    let lit = 0;
    for (let i = 0; i < d.length; i += 4) if ((d[i] + d[i + 1] + d[i + 2]) / 3 > 60) lit++;
    return lit / (d.length / 4);
  });

test("loud music: the spectrum stays below the top band, on screen and in the recording alike", opts, async () => {
  const p = await openPage({ width: 1100, height: 680 });
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "prismel-loud-"));
  try {
    const { page } = p;
    await page.evaluate(LOUD);
    await page.evaluate(() => window.__fake.emitToPage("prismel-params", JSON.stringify({ ...window.__fake.params, scene: 1, react: 100 })));
    await page.waitForTimeout(1200);
    const screen = [];
    for (let i = 0; i < 5; i++) screen.push(await topLit(page));
    await page.evaluate(() => {
      window.prismel.state.record.size = "720p";
    });
    await page.click("#btnRec");
    await until(page, ["recording", "failed"]);
    const shown = [];
    for (let i = 0; i < 5; i++) shown.push(await topLit(page));
    await page.click("#btnRec");
    await until(page, ["done", "failed"]);
    assert.equal(await page.evaluate(() => window.prismel.recorder.error), "");
    if (!fs.existsSync("/usr/bin/ffmpeg")) return;
    const file = path.join(dir, "loud.mp4");
    fs.writeFileSync(file, Buffer.concat((await page.evaluate(() => window.__fake.video.map((u) => Array.from(u)))).map((a) => Buffer.from(a))));
    // the recorded frames' top rows, 36 of 720
    const raw = execFileSync("/usr/bin/ffmpeg", ["-v", "error", "-i", file, "-vf", "crop=1280:36:0:0,format=gray", "-f", "rawvideo", "-"], {
      maxBuffer: 256 << 20,
    });
    const per = 1280 * 36;
    const recorded = [];
    for (let o = 0; o + per <= raw.length; o += per) {
      let lit = 0;
      for (let i = o; i < o + per; i++) if (raw[i] > 60) lit++;
      recorded.push(lit / per);
    }
    const worst = (v) => Math.max(...v).toFixed(3);
    console.log(`top rows lit: screen ${worst(screen)}, shown while recording ${worst(shown)}, recorded ${worst(recorded)} of ${recorded.length} frames`);
    assert.ok(recorded.length > 10, `${recorded.length} frames recorded`);
    for (const [what, v] of Object.entries({ screen, shown, recorded })) assert.ok(Math.max(...v) < 0.02, `${what}: top rows lit ${worst(v)}`);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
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
