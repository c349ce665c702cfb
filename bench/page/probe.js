// Loaded into the page before its own scripts by bench/page/run.mjs: takes the
// frames from a recorded stream instead of the program's, steps through the
// scenes it is told, and sends what it measured back to the runner.
(() => {
  const cfg = window.__benchConfig;
  const post = async (what, body) => {
    const r = await fetch(`${cfg.base}/${what}`, { method: "POST", body: JSON.stringify(body || {}) });
    return r.json();
  };
  const be = window.__JUCE__ && window.__JUCE__.backend;
  let deliver = null;
  const captured = [];
  if (be) {
    const add = be.addEventListener.bind(be);
    be.addEventListener = (id, fn) => {
      if (id !== "prismel-frame") return add(id, fn);
      if (cfg.mode === "capture") return add(id, (t) => { captured.push(typeof t === "string" ? t : JSON.stringify(t)); fn(t); });
      deliver = fn;
      return add(id, () => {});
    };
  }

  // The page's own drawing callback, timed: the main thread's work per picture.
  const work = [];
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (cb) => raf((t) => {
    const a = performance.now();
    cb(t);
    work.push(performance.now() - a);
  });
  // where the page's work goes: the scene's texture upload and the GL passes
  const spent = { upload: 0, passes: 0 };
  const G = window.WebGL2RenderingContext && WebGL2RenderingContext.prototype;
  if (G) {
    for (const [name, key] of [["texImage2D", "upload"], ["texSubImage2D", "upload"], ["drawArrays", "passes"]]) {
      const orig = G[name];
      G[name] = function (...a) { const t = performance.now(); const r = orig.apply(this, a); spent[key] += performance.now() - t; return r; };
    }
  }
  const shown = [];
  const tick = (t) => { shown.push(t); raf(tick); };
  raf(tick);

  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const pct = (a, p) => { const s = [...a].sort((x, y) => x - y); return s.length ? s[Math.min(s.length - 1, Math.floor(p * s.length))] : 0; };
  const mean = (a) => (a.length ? a.reduce((x, y) => x + y, 0) / a.length : 0);

  async function feed(frames) {
    // every 8 ms, as the program sends them; the stream loops
    let i = 0;
    setInterval(() => { if (deliver) deliver(frames[i]); i = (i + 1) % frames.length; }, 8);
  }

  async function measure(seconds) {
    shown.length = 0; work.length = 0;
    spent.upload = 0; spent.passes = 0;
    await sleep(seconds * 1000);
    const n = Math.max(1, work.length);
    const gaps = [];
    for (let i = 1; i < shown.length; i++) gaps.push(shown[i] - shown[i - 1]);
    const span = shown.length > 1 ? (shown[shown.length - 1] - shown[0]) / 1000 : seconds;
    return { fps: gaps.length / span, mean: mean(gaps), p99: pct(gaps, 0.99), work: mean(work), workP99: pct(work, 0.99), upload: spent.upload / n, passes: spent.passes / n };
  }

  // the picture at 160 x 90, RGB: for comparing the look of two runs
  function thumb(c) {
    const t = document.createElement("canvas");
    t.width = 160; t.height = 90;
    const g = t.getContext("2d");
    g.drawImage(c, 0, 0, 160, 90);
    const d = g.getImageData(0, 0, 160, 90).data;
    const out = [];
    for (let i = 0; i < d.length; i += 4) out.push(d[i], d[i + 1], d[i + 2]);
    return out;
  }

  async function run() {
    while (!window.prismel || !document.body.dataset.renderer) await sleep(100);
    const app = window.prismel;
    // full drawing size throughout: the measure is of the page as it looks
    if (app.pace && !cfg.freeScale) Object.defineProperty(app.pace, "scale", { get: () => 1, set: () => {} });
    if (cfg.mode === "capture") {
      await sleep(cfg.seconds * 1000);
      await post("captured", { frames: captured });
      return;
    }
    const frames = (await (await fetch(`${cfg.base}/fixture`)).json()).frames;
    feed(frames);
    for (;;) {
      const step = await post("next", {});
      if (step.done) return;
      if (step.scene) {
        app.pilotScene = step.scene;
        await sleep(step.warm * 1000);
        const c = document.getElementById("view") || document.querySelector("#stage canvas");
        await post("begin", {});
        const m = await measure(step.seconds);
        await post("result", { ...m, scene: step.scene, w: c.width, h: c.height, renderer: document.body.dataset.renderer, thumb: thumb(c) });
      } else if (step.record) {
        app.pilotScene = step.record.scene;
        app.state.record = { ...app.state.record, size: step.record.size, fps: step.record.fps };
        await sleep(2500); // the recorder gets ready for these settings
        const rec = app.recorder;
        document.getElementById("btnRec").click();
        await sleep(step.record.seconds * 1000);
        const pace = rec.state === "recording" ? rec.pace() : null;
        const was = rec.state;
        if (rec.state === "recording") document.getElementById("btnRec").click();
        while (rec.state === "finishing" || rec.state === "starting") await sleep(200);
        await post("recorded", { pace, was, state: rec.state, error: rec.error || null, result: rec.result || null });
      } else if (step.size) {
        // the window's pixels, not the drawing's: the page may draw smaller
        const c = document.getElementById("view");
        const dpr = Math.min(window.devicePixelRatio || 1, 2);
        await post("size", { w: Math.round(c.clientWidth * dpr), h: Math.round(c.clientHeight * dpr) });
      }
    }
  }
  run().catch((e) => post("error", { error: String(e && e.stack || e) }));
})();
