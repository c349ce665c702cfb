// The page's readouts and the faults seen in its look, in headless Chromium
// against the fake bridge: what it shows of the tempo, mirrored text, black
// scenes, line breaks, drop-down colours, the gear, the scene grid, presets.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { openPage, chromiumMissing } from "../harness.mjs";

const missing = chromiumMissing();
const opts = { skip: missing ? `skipped: ${missing}` : false, timeout: 120000 };

const DIR = "/home/listener/Videos/Halvorin Prismel/Recordings of the long evening/Second set";
const STILL = "/home/listener/Pictures/Halvorin Prismel/Stills of the long evening/PRISMEL-2026-12-15-1.png";

const params = (page, p) => page.evaluate((p) => window.__fake.emitToPage("prismel-params", JSON.stringify(Object.assign(window.__fake.params, p))), p);
const fake = (page, o) => page.evaluate((o) => Object.assign(window.__fake, o), o);
const calls = (page) => page.evaluate(() => window.__fake.calls.map((c) => [c.name, ...c.params]));
const look = (page, l) =>
  page.evaluate((l) => {
    const s = { kind: "prismel-page", v: 1, look: { ...window.prismel.state.look, ...l }, record: window.prismel.state.record, controlsHidden: true };
    window.__fake.emitToPage("prismel-state", JSON.stringify(s));
  }, l);

// Luma of a box of the drawn picture, in canvas pixels.
const lumaBox = (page, box) =>
  page.evaluate(([x, y, w, h]) => {
    const c = document.getElementById("view");
    const t = document.createElement("canvas");
    t.width = w;
    t.height = h;
    const g = t.getContext("2d");
    g.drawImage(c, x, y, w, h, 0, 0, w, h);
    const d = g.getImageData(0, 0, w, h).data;
    const out = [];
    for (let i = 0; i < d.length; i += 4) out.push((d[i] + d[i + 1] + d[i + 2]) / 3);
    return out;
  }, box);
const canvasSize = (page) => page.evaluate(() => [document.getElementById("view").width, document.getElementById("view").height]);
// Waits for the page to draw n more pictures.
const draws = (page, n) =>
  page.evaluate(
    (n) =>
      new Promise((done) => {
        const next = () => (n-- > 0 ? requestAnimationFrame(next) : done());
        next();
      }),
    n
  );
const mean = (a) => a.reduce((x, y) => x + y, 0) / a.length;

// Where an element's text wraps: the characters either side of each break.
const breaks = (page, selector) =>
  page.evaluate((selector) => {
    const el = document.querySelector(selector);
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    const chars = [];
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      for (let i = 0; i < n.length; i++) {
        const r = document.createRange();
        r.setStart(n, i);
        r.setEnd(n, i + 1);
        const rect = r.getClientRects()[0];
        chars.push({ c: n.data[i], top: rect ? rect.top : null });
      }
    }
    const out = [];
    let top = null,
      prev = "";
    for (const { c, top: t } of chars) {
      if (t === null) {
        prev = c;
        continue;
      }
      if (top !== null && t > top + 4) out.push(prev + "|" + c);
      if (top === null || t > top + 4) top = t;
      prev = c;
    }
    return out;
  }, selector);

let s;
before(async () => {
  if (missing) return;
  s = await openPage({ config: { standalone: true, dir: DIR, stillPath: STILL }, width: 1100, height: 680 });
  await s.page.waitForTimeout(400);
});
after(async () => {
  if (s) await s.close();
});

test("the tempo is shown only while the tracker has locked, or the host's transport runs", opts, async () => {
  const { page } = s;
  await params(page, { scene: 7, beatSource: 1 });
  // the texts the scene draws, to read Bar Ring's number
  await page.evaluate(() => {
    const fill = CanvasRenderingContext2D.prototype.fillText;
    window.__texts = [];
    CanvasRenderingContext2D.prototype.fillText = function (t, ...rest) {
      window.__texts.push(String(t));
      return fill.call(this, t, ...rest);
    };
  });
  const shown = async (conf, playing = 1) => {
    await fake(page, { conf, playing, bpm: 111 });
    await page.waitForFunction(
      ([conf, playing]) => {
        const f = window.prismel.frame;
        return Math.abs(f.beatConf - conf) < 1e-6 && f.playing === !!playing && f.bpm === 111;
      },
      [conf, playing]
    );
    await draws(page, 2);
    await page.evaluate(() => {
      window.__texts = [];
    });
    await draws(page, 2);
    return [await page.textContent("#hudText"), await page.evaluate(() => window.__texts[0])];
  };
  assert.deepEqual(await shown(0.9), ["111.0 BPM · 4/4 · ▶", "111"]);
  assert.deepEqual(await shown(0.4), ["111.0 BPM · 4/4 · ▶", "111"], "holds above the lower threshold");
  assert.deepEqual(await shown(0.1), ["– BPM · 4/4 · ▶", "–"], "no lock, no number");
  assert.deepEqual(await shown(0.4), ["– BPM · 4/4 · ▶", "–"], "needs the upper threshold again");
  await params(page, { beatSource: 0 });
  assert.deepEqual(await shown(0.1), ["111.0 BPM · 4/4 · ▶", "111"], "the host's tempo while it plays");
  assert.deepEqual(await shown(0.1, 0), ["– BPM · 4/4", "–"]);
  await params(page, { beatSource: 2 });
  await fake(page, { conf: 0.9, playing: 1, bpm: 120 });
});

test("Bar Ring's numbers read the same in its mirrored variants as in the plain one", opts, async () => {
  const { page } = s;
  assert.equal(await page.evaluate(() => document.body.dataset.renderer), "webgl2");
  await look(page, { trails: 0, glow: 0 });
  await fake(page, { hold: 2300, bpm: 123 });
  const pictureOf = async (scene) => {
    await params(page, { scene, colour: 0, hue: 190, hue2: 310 });
    await page.waitForTimeout(1000);
    const [w, h] = await canvasSize(page);
    const r = Math.min(w, h) / 2;
    const box = [Math.round(w / 2 - r * 0.25), Math.round(h / 2 - r * 0.33), Math.round(r * 0.5), Math.round(r * 0.22)];
    return { px: await lumaBox(page, box), size: `${w}x${h}` };
  };
  // the drawing size follows the frame rate: compare pictures of one size
  let plain, folded;
  for (const scene of [16, 25]) {
    for (let tries = 0; tries < 3; tries++) {
      plain = await pictureOf(7);
      folded = await pictureOf(scene);
      if (plain.size === folded.size) break;
    }
    const lit = plain.px.map((v, i) => v > 60 || folded.px[i] > 60);
    assert.ok(lit.filter(Boolean).length / lit.length > 0.04, "the number is drawn");
    const d = mean(plain.px.map((v, i) => Math.abs(v - folded.px[i])).filter((_, i) => lit[i]));
    assert.ok(d < 12, `scene ${scene}: the number differs from the plain scene's by ${d.toFixed(1)}`);
  }
  await fake(page, { hold: null, bpm: 120 });
  await look(page, { trails: 0.55, glow: 0.6 });
});

test("Ridges in the kaleidoscope is never black while music plays", opts, async () => {
  const { page } = s;
  assert.equal(await page.evaluate(() => document.body.dataset.renderer), "webgl2", "the kaleidoscope is WebGL's");
  await params(page, { scene: 26, colour: 0, hue: 190, hue2: 310, react: 85 });
  await page.waitForTimeout(1200);
  for (let i = 0; i < 4; i++) {
    const lit = await page.evaluate(() => {
      const t = document.createElement("canvas");
      t.width = 160;
      t.height = 100;
      const g = t.getContext("2d");
      g.drawImage(document.getElementById("view"), 0, 0, 160, 100);
      const d = g.getImageData(0, 0, 160, 100).data;
      let n = 0;
      for (let k = 0; k < d.length; k += 4) if ((d[k] + d[k + 1] + d[k + 2]) / 3 > 24) n++;
      return n / (160 * 100);
    });
    assert.ok(lit > 0.1, `lit share ${lit.toFixed(3)}`);
    await page.waitForTimeout(300);
  }
});

test("folder paths wrap between folders (or at a hyphen), not inside names", opts, async () => {
  const { page } = s;
  await page.evaluate(() => {
    if (document.body.classList.contains("hidden-chrome")) window.prismel.runKey("KeyH");
  });
  if (await page.isHidden("#panel")) await page.click("#btnPanel");
  await page.waitForSelector("#probeInfo div");
  const inPanel = await breaks(page, "#probeInfo div");
  assert.ok(inPanel.length >= 1, "the path is long enough to wrap");
  for (const b of inPanel) assert.match(b, /^([/-]|.\| )|^ \|/, `panel breaks at ${b}`);
  await page.setViewportSize({ width: 520, height: 680 });
  await page.evaluate(() => window.prismel.runKey("KeyS", true));
  await page.waitForFunction(() => document.getElementById("toast").textContent.includes("Stills of"));
  const inToast = await breaks(page, "#toast");
  await page.setViewportSize({ width: 1100, height: 680 });
  assert.ok(inToast.length >= 1, "the toast wraps");
  for (const b of inToast) assert.match(b, /^([/-]|.\| )|^ \|/, `toast breaks at ${b}`);
  // a copied path is the path: no invisible characters in it
  assert.ok((await page.textContent("#toast")).includes(STILL));
});

test("the drop-down lists open dark", opts, async () => {
  const { page } = s;
  const st = await page.evaluate(() => {
    const sel = document.querySelector("#ctl-colour select");
    const o = getComputedStyle(sel.options[0]);
    return { scheme: getComputedStyle(sel).colorScheme, bg: o.backgroundColor, fg: o.color, selBg: getComputedStyle(sel).backgroundColor };
  });
  const rgba = (c) => (c.match(/[\d.]+/g) || []).map(Number);
  const luma = ([r, g, b]) => (r + g + b) / 3;
  assert.match(st.scheme, /dark/);
  for (const bg of [st.bg, st.selBg]) {
    const [r, g, b, a = 1] = rgba(bg);
    assert.ok(a === 1 && luma([r, g, b]) < 50, `an opaque dark background, not ${bg}`);
  }
  assert.ok(luma(rgba(st.fg)) > 180, `light text, not ${st.fg}`);
});

test("the gear hands the keyboard to the program before its menu opens, and its hint keeps off the menu", opts, async () => {
  const { page } = s;
  assert.equal(await page.getAttribute("#btnOptions", "title"), null, "no native tooltip, which sits over the menu");
  await page.hover("#btnOptions");
  await page.waitForFunction(() => getComputedStyle(document.getElementById("btnOptions"), "::after").opacity === "1");
  const hint = () =>
    page.evaluate(() => {
      const b = document.getElementById("btnOptions");
      const st = getComputedStyle(b, "::after");
      return { opacity: Number(st.opacity), text: st.content, right: b.getBoundingClientRect().width + parseFloat(st.right) };
    });
  const shown = await hint();
  assert.equal(shown.opacity, 1);
  assert.match(shown.text, /Audio settings/);
  assert.ok(shown.right > 0, "beside the button, left of the pointer");
  // a drop-down was used: the page has the keyboard
  await page.focus("#ctl-colour select");
  const since = (await calls(page)).length;
  await page.click("#btnOptions");
  await page.waitForFunction(() => window.__fake.calls.some((c) => c.name === "windowOptions"));
  const names = (await calls(page)).slice(since).map((c) => c[0]);
  assert.deepEqual(
    names.filter((n) => n === "hostFocus" || n === "windowOptions"),
    ["hostFocus", "windowOptions"]
  );
  assert.equal((await hint()).opacity, 0, "no hint once pressed");
});

test("the scene buttons hold their names on one line", opts, async () => {
  const { page } = s;
  if (await page.isHidden("#panel")) await page.click("#btnPanel");
  const boxes = await page.evaluate(() =>
    [...document.querySelectorAll("#sceneGrid button")].map((b) => ({
      text: b.textContent,
      h: b.getBoundingClientRect().height,
      fits: b.scrollWidth <= b.clientWidth,
    }))
  );
  for (const b of boxes) {
    assert.ok(b.fits, `${b.text} is cut`);
    assert.ok(Math.abs(b.h - boxes[0].h) < 1, `${b.text}: ${b.h} high, not ${boxes[0].h}`);
  }
});

test("presets are listed in order, and a name whose file exists is replaced only when asked", opts, async () => {
  const { page } = s;
  if (await page.isHidden("#panel")) await page.click("#btnPanel");
  const saves = () => page.evaluate(() => window.__fake.calls.filter((c) => c.name === "savePresetFile").length);
  const listed = () => page.locator("#presetList li span").allTextContents();
  const type = async (name) => {
    await page.fill("#presetName", name);
    await page.press("#presetName", "Enter");
  };
  for (const n of ["night", "Beat 10", "Ambient", "Beat 9"]) {
    await type(n);
    await page.waitForFunction((n) => [...document.querySelectorAll("#presetList li span")].some((e) => e.textContent === n), n);
  }
  assert.deepEqual(await listed(), ["Ambient", "Beat 9", "Beat 10", "night"]);
  const before = await saves();
  // the same file under another spelling
  await type("Beat 9.json");
  await page.waitForSelector("#presetAsk", { state: "visible" });
  assert.match(await page.textContent("#presetAsk"), /“Beat 9” exists/);
  assert.equal(await saves(), before);
  await page.click("#presetKeep");
  assert.equal(await page.isVisible("#presetAsk"), false);
  assert.equal(await saves(), before);
  await type("Beat: 9");
  await page.waitForSelector("#presetAsk", { state: "visible" });
  await page.click("#presetReplace");
  await page.waitForFunction((n) => window.__fake.calls.filter((c) => c.name === "savePresetFile").length === n, before + 1);
  assert.equal(await page.isVisible("#presetAsk"), false);
  await type("Beat 11");
  await page.waitForFunction((n) => window.__fake.calls.filter((c) => c.name === "savePresetFile").length === n, before + 2);
  assert.equal(await page.isVisible("#presetAsk"), false, "a new name saves at once");
  assert.deepEqual(await listed(), ["Ambient", "Beat 9", "Beat 10", "Beat 11", "night"]);
});

test("no page errors", opts, () => {
  assert.deepEqual(s.errors, []);
});
