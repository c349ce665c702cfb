// The picture of every scene number, pinned: a fixed clock, fixed chance and
// the fake's fixed music, compared pixel by pixel with the pictures kept in
// tests/fixtures/page-scenes. PRISMEL_PIN_SCENES=1 writes them anew.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { openPage, chromiumMissing, repoRoot } from "../harness.mjs";

const missing = chromiumMissing();
const opts = { skip: missing ? `skipped: ${missing}` : false, timeout: 300000 };
const pinned = path.join(repoRoot, "tests", "fixtures", "page-scenes");
const rewrite = process.env.PRISMEL_PIN_SCENES === "1";
const COUNT = 34;

// The same chance on every run (the particles and the fake's hats use it):
// each timer and picture starts from a seed of its own time, so that what
// runs outside the clock (the recorder's warm-up) shifts nothing.
// Pictures on the clock's own timers, every 16 ms of its time from the
// page's start: the browser's frames keep an origin of their own.
const seededRandom = `(() => {
  const base = Date.now();
  performance.now = () => Date.now() - base;
  let a = 0;
  Math.random = () => {
    a = (a + 0x6d2b79f5) | 0;
    let t = Math.imul(a ^ (a >>> 15), 1 | a);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const seeded = (kind, fn) => function (...args) {
    a = (performance.now() * 31 + kind) | 0;
    return fn.apply(this, args);
  };
  const timeout = window.setTimeout.bind(window);
  const interval = window.setInterval.bind(window);
  window.setTimeout = (fn, ms, ...rest) => timeout(typeof fn === "function" ? seeded(3, fn) : fn, ms, ...rest);
  window.setInterval = (fn, ms, ...rest) => interval(seeded(2, fn), ms, ...rest);
  window.requestAnimationFrame = (fn) => timeout(seeded(1, () => fn(performance.now())), 16 - (performance.now() % 16));
})();`;

let s;
before(async () => {
  if (missing) return;
  s = await openPage({
    width: 320,
    height: 200,
    beforeLoad: async (page) => {
      // the clock stands still but where the test moves it
      await page.clock.install({ time: 0 });
      await page.clock.pauseAt(1000);
      await page.addInitScript({ content: seededRandom });
    },
  });
  await s.page.clock.runFor(500);
});
after(async () => {
  if (s) await s.close();
});

// The drawn picture's pixels as a PNG, and how far another PNG is from them.
const picture = (page) => page.evaluate(() => document.getElementById("view").toDataURL("image/png"));
const distance = (page, a, b) =>
  page.evaluate(
    async ([a, b]) => {
      const pixels = async (url) => {
        const img = new Image();
        img.src = url;
        await img.decode();
        const c = document.createElement("canvas");
        c.width = img.width;
        c.height = img.height;
        const g = c.getContext("2d");
        g.drawImage(img, 0, 0);
        return { w: img.width, h: img.height, d: g.getImageData(0, 0, img.width, img.height).data };
      };
      const [p, q] = [await pixels(a), await pixels(b)];
      if (p.w !== q.w || p.h !== q.h) return { size: `${p.w}x${p.h} against ${q.w}x${q.h}` };
      let sum = 0,
        off = 0;
      for (let i = 0; i < p.d.length; i += 4) {
        let worst = 0;
        for (let k = 0; k < 3; k++) {
          const d = Math.abs(p.d[i + k] - q.d[i + k]);
          sum += d;
          worst = Math.max(worst, d);
        }
        if (worst > 48) off++;
      }
      const n = p.d.length / 4;
      return { mean: sum / (n * 3), off: off / n };
    },
    [a, b]
  );

test("every scene number draws the picture it drew before", opts, async () => {
  const { page } = s;
  if (rewrite) fs.mkdirSync(pinned, { recursive: true });
  const namesFile = path.join(pinned, "names.json");
  const names = rewrite ? {} : JSON.parse(fs.readFileSync(namesFile, "utf8"));
  const failures = [];
  for (let n = 1; n <= COUNT; n++) {
    await page.evaluate(
      (n) => window.__fake.emitToPage("prismel-params", JSON.stringify({ ...window.__fake.params, scene: n, colour: 0, hue: 190, hue2: 310, autoPilot: 0 })),
      n
    );
    await page.clock.runFor(700);
    const shown = await page.textContent("#sceneName");
    const png = await picture(page);
    const file = path.join(pinned, `scene-${String(n).padStart(2, "0")}.png`);
    if (rewrite) {
      fs.writeFileSync(file, Buffer.from(png.split(",")[1], "base64"));
      names[n] = shown;
      continue;
    }
    if (shown !== names[n]) failures.push(`${n}: named "${shown}", was "${names[n]}"`);
    const d = await distance(page, png, "data:image/png;base64," + fs.readFileSync(file).toString("base64"));
    if (d.size || d.mean > 1.5 || d.off > 0.01)
      failures.push(`${n}: ${d.size || `mean difference ${d.mean.toFixed(3)}, ${(d.off * 100).toFixed(2)} % of pixels off`}`);
  }
  if (rewrite) fs.writeFileSync(namesFile, JSON.stringify(names, null, 2) + "\n");
  assert.deepEqual(failures, []);
});
