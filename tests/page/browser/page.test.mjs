// The page in Debian's headless Chromium against the fake bridge: the session,
// controls, presets, keys, recording, and a picture of every scene.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { openPage, chromiumMissing, repoRoot } from "../harness.mjs";
import { parseState, parsePreset } from "../../../ui/js/state.js";
import { SCENES } from "../../../ui/js/scenes.js";

const missing = chromiumMissing();
const shots = process.env.PRISMEL_SHOT_DIR || path.join(repoRoot, "build", "page-shots");
const opts = { skip: missing ? `skipped: ${missing}` : false, timeout: 120000 };

// Luma of the drawn picture at 64 x 40, straight from the canvas.
const sample = (page) =>
  page.evaluate(() => {
    const c = document.getElementById("view");
    const t = document.createElement("canvas");
    t.width = 64;
    t.height = 40;
    const g = t.getContext("2d");
    g.drawImage(c, 0, 0, 64, 40);
    const d = g.getImageData(0, 0, 64, 40).data;
    const out = [];
    for (let i = 0; i < d.length; i += 4) out.push((d[i] + d[i + 1] + d[i + 2]) / 3);
    return out;
  });
const mean = (a) => a.reduce((x, y) => x + y, 0) / a.length;
const diff = (a, b) => mean(a.map((v, i) => Math.abs(v - b[i])));
const lit = (a) => a.filter((v) => v > 30).length / a.length;

const showControls = (page, on) =>
  page.evaluate((on) => {
    if (document.body.classList.contains("hidden-chrome") === on) window.prismel.runKey("KeyH");
  }, on);
const params = (page, p) => page.evaluate((p) => window.__fake.emitToPage("prismel-params", JSON.stringify({ ...window.__fake.params, ...p })), p);
const calls = (page) => page.evaluate(() => window.__fake.calls.map((c) => [c.name, ...c.params]));
const events = (page) => page.evaluate(() => window.__fake.events.map((e) => [e.id, e.payload]));

let s;
before(async () => {
  if (missing) return;
  fs.mkdirSync(shots, { recursive: true });
  s = await openPage({ config: { standalone: true } });
  await s.page.waitForTimeout(500);
});
after(async () => {
  if (s) await s.close();
});

test("the session: hello, init, parameters in and out with gestures, the look kept", opts, async () => {
  const { page } = s;
  assert.ok((await calls(page)).some((c) => c[0] === "getInit"));
  assert.ok((await events(page)).some((e) => e[0] === "uiHello"));
  await params(page, { hue: 120, colour: 4 });
  await page.click("#btnPanel");
  assert.equal(await page.textContent("#ctl-hue output"), "120 °");
  await page.waitForSelector("#probeInfo div");
  assert.match(await page.textContent("#probeInfo"), /Saving to \/fake/);
  assert.equal(await page.inputValue("#ctl-colour select"), "4");

  // a drag on the React slider is one gesture around its values
  const box = await page.locator("#ctl-react input").boundingBox();
  await page.mouse.move(box.x + box.width * 0.2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.5, box.y + box.height / 2, { steps: 4 });
  await page.mouse.up();
  await page.waitForTimeout(100);
  const log = [...(await calls(page)).map((c) => ["call", ...c]), ...(await events(page)).map((e) => ["event", ...e])];
  const begin = (await calls(page)).findIndex((c) => c[0] === "beginGesture" && c[1] === "react");
  const end = (await calls(page)).findIndex((c) => c[0] === "endGesture" && c[1] === "react");
  assert.ok(begin >= 0 && end > begin, JSON.stringify(log.slice(-8)));
  const sets = (await events(page)).filter((e) => e[0] === "setParam" && e[1].id === "react");
  assert.ok(sets.length >= 1);
  const v = sets.at(-1)[1].v;
  assert.ok(v > 30 && v < 70 && Number.isInteger(v), `react ${v} in plain percent`);

  // the look is saved as the page's own text, and comes back through prismel-state
  await page.locator("#lookControls input").first().fill("0.2");
  await page.waitForTimeout(400);
  const saved = (await calls(page)).filter((c) => c[0] === "saveState").at(-1);
  assert.ok(saved, "saveState called");
  assert.equal(parseState(saved[1]).look.trails, 0.2);
  const st = parseState(saved[1]);
  st.controlsHidden = true;
  await page.evaluate(
    (t) => window.__fake.emitToPage("prismel-state", t),
    JSON.stringify({ kind: "prismel-page", v: 1, look: st.look, record: st.record, controlsHidden: true })
  );
  assert.equal(await page.evaluate(() => document.body.classList.contains("hidden-chrome")), true);
  await page.evaluate(() => window.prismel.runKey("KeyH"));
  assert.equal(await page.evaluate(() => document.body.classList.contains("hidden-chrome")), false);
});

test("presets: save, list, load and delete through the program", opts, async () => {
  const { page } = s;
  if (await page.isHidden("#panel")) await page.click("#btnPanel");
  await params(page, { scene: 7, hue: 33 });
  await page.fill("#presetName", "Night Drive");
  await page.press("#presetName", "Enter");
  await page.waitForSelector("#presetList li span:text('Night Drive')");
  const save = (await calls(page)).find((c) => c[0] === "savePresetFile");
  assert.equal(save[1], "Night Drive");
  const kept = parsePreset(save[2]).params;
  assert.equal(kept.scene, 7);
  assert.equal(kept.hue, 33);
  await params(page, { scene: 2, hue: 0 });
  await page.click("#presetList li span:text('Night Drive')");
  await page.waitForTimeout(200);
  const sets = (await events(page)).filter((e) => e[0] === "setParam");
  assert.ok(sets.some((e) => e[1].id === "scene" && e[1].v === 7));
  assert.ok(sets.some((e) => e[1].id === "hue" && e[1].v === 33));
  await page.click("#presetList li button:text('Delete')");
  await page.waitForSelector("#presetList li.empty");
  assert.ok((await calls(page)).some((c) => c[0] === "deletePresetFile" && c[1] === "Night Drive"));
});

test("presets: a save the program could not store is told as failed", opts, async () => {
  const { page } = s;
  if (await page.isHidden("#panel")) await page.click("#btnPanel");
  // the program's answer to savePresetFile; null is what it answered before it told the outcome
  const cases = [
    { reply: true, name: "Stored", toast: "Saved preset “Stored”", listed: true, field: "" },
    { reply: null, name: "Older", toast: "Saved preset “Older”", listed: true, field: "" },
    { reply: false, name: "Full Disk", toast: "Could not save preset “Full Disk”", listed: false, field: "Full Disk" },
  ];
  for (const c of cases) {
    await page.evaluate((r) => (window.__fake.presetSaveReply = r), c.reply);
    await page.fill("#presetName", c.name);
    await page.press("#presetName", "Enter");
    await page.waitForFunction((t) => document.getElementById("toast").textContent === t, c.toast, { timeout: 5000 });
    await page.waitForTimeout(200);
    const names = await page.$$eval("#presetList li span", (els) => els.map((e) => e.textContent));
    assert.equal(names.includes(c.name), c.listed, c.name);
    assert.equal(await page.inputValue("#presetName"), c.field, c.name);
  }
  await page.evaluate(() => {
    delete window.__fake.presetSaveReply;
    window.__fake.presets = {};
  });
  await page.fill("#presetName", "");
});

test("keys from the program", opts, async () => {
  const { page } = s;
  const key = (code) => page.evaluate((code) => window.__fake.emitToPage("prismel-key", { code }), code);
  await key("Digit3");
  await key("ArrowRight");
  await key("Slash");
  assert.equal(await page.isVisible("#help"), true);
  await key("Escape");
  assert.equal(await page.isVisible("#help"), false);
  await key("KeyS");
  await page.waitForFunction(() => window.__fake.stills.length > 0);
  const scenes = (await events(page)).filter((e) => e[0] === "setParam" && e[1].id === "scene").map((e) => e[1].v);
  assert.deepEqual(scenes.slice(-2), [3, 4]);
  const png = await page.evaluate(() => window.__fake.stills[0].slice(0, 8));
  assert.equal(png, "iVBORw0K", "a PNG in plain Base64");
  await key("KeyF");
  assert.ok((await calls(page)).some((c) => c[0] === "windowToggleMax"));
  await key("KeyF");
});

test("F5 reloads the page where the web view keeps the keyboard", opts, async () => {
  const p = await openPage({});
  try {
    for (const r of ["1", "2"]) {
      await p.page.click("#stage");
      await p.page.keyboard.press("F5");
      await p.page.waitForFunction((r) => new URL(location.href).searchParams.get("r") === r, r, { timeout: 20000 });
      await p.page.waitForFunction(() => window.prismel && window.__fake);
      assert.equal(new URL(p.page.url()).searchParams.get("edition"), "lite");
    }
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test("auto pilot moves to another scene on a bar boundary", opts, async () => {
  const { page } = s;
  await page.evaluate(() => {
    window.__fake.bpm = 480;
  });
  await params(page, { scene: 1, autoPilot: 1 });
  await page.waitForFunction(() => document.getElementById("sceneName").textContent.includes("auto"), null, { timeout: 15000 });
  await params(page, { autoPilot: 0 });
  await page.evaluate(() => {
    window.__fake.bpm = 120;
  });
  assert.equal(await page.evaluate(() => document.getElementById("sceneName").textContent.includes("auto")), false);
});

test("every scene draws a lit, moving picture (screenshots in the build folder)", opts, async () => {
  const { page } = s;
  await showControls(page, false);
  const names = [];
  for (let n = 1; n <= SCENES.length; n++) {
    await params(page, { scene: n, colour: 0, hue: 190, hue2: 310, autoPilot: 0 });
    await page.waitForTimeout(1200);
    // A scene that builds its picture up over frames gets more time where
    // the machine draws few of them; the bounds below stay as they are.
    for (let t = Date.now(); lit(await sample(page)) <= 0.01 && Date.now() - t < 10000;) await page.waitForTimeout(200);
    const a = await sample(page);
    await page.waitForTimeout(350);
    const b = await sample(page);
    const file = `scene-${String(n).padStart(2, "0")}-${SCENES[n - 1].name.toLowerCase().replace(/\W+/g, "-")}.png`;
    await page.screenshot({ path: path.join(shots, file) });
    names.push(file);
    assert.ok(lit(b) > 0.01, `${file}: lit ${lit(b)}`);
    assert.ok(diff(a, b) > 0.3, `${file}: moves ${diff(a, b)}`);
  }
  // the variants of the higher numbers and the five colour modes
  for (const n of [10, 19, 28]) {
    await params(page, { scene: n });
    await page.waitForTimeout(900);
    await page.screenshot({ path: path.join(shots, `scene-${n}.png`) });
  }
  const modes = [];
  for (let c = 0; c < 5; c++) {
    await params(page, { scene: 1, colour: c });
    await page.waitForTimeout(900);
    modes.push(await sample(page));
    await page.screenshot({ path: path.join(shots, `colour-${c}.png`) });
  }
  assert.ok(mean(modes[1]) > mean(modes[0]) + 60, "Light B&W is light");
});

test("hue, react and silence act on the picture", opts, async () => {
  const { page } = s;
  await params(page, { scene: 5, colour: 0, hue: 0, hue2: 30, react: 100 });
  await page.waitForTimeout(900);
  const warm = await page.screenshot();
  await params(page, { hue: 180, hue2: 220 });
  await page.waitForTimeout(900);
  const cold = await page.screenshot();
  assert.notDeepEqual(warm, cold);
  const loud = mean(await sample(page));
  await page.evaluate(() => {
    window.__fake.silent = true;
  });
  await page.waitForTimeout(2000);
  const quiet = mean(await sample(page));
  assert.equal(await page.isVisible("#idleNote"), true);
  assert.equal(await page.textContent("#idleNote"), "Waiting for audio");
  await page.evaluate(() => {
    window.__fake.silent = false;
    window.__fake.noAudioDevice = true;
  });
  // the next time the note shows, the program is asked again: no device now
  await page.waitForSelector("#idleNote", { state: "hidden", timeout: 5000 });
  await page.evaluate(() => {
    window.__fake.silent = true;
  });
  await page.waitForSelector("#idleNote", { state: "visible", timeout: 5000 });
  await page.waitForFunction(() => /No audio device could be opened/.test(document.getElementById("idleNote").textContent), null, { timeout: 3000 });
  await page.evaluate(() => {
    window.__fake.silent = false;
    window.__fake.noAudioDevice = false;
  });
  assert.ok(quiet < loud * 0.5, `idle fades: ${loud} -> ${quiet}`);
});

test("a recording streams one playable fragmented MP4 through the bridge", opts, async () => {
  const { page } = s;
  await showControls(page, true);
  await params(page, { scene: 4 });
  await page.click("#btnRec");
  await page.waitForFunction(() => window.prismel.recorder.state === "recording", null, { timeout: 15000 });
  await page.waitForTimeout(2500);
  assert.match(await page.textContent("#recTime"), /^00:0[1-9]$/);
  // figures only: headless Chromium drawing in software on a busy machine
  // answers no faster than it draws (the program's web view is timed end to end)
  const delays = await page.evaluate(() => window.prismel.recorder.startDelays());
  console.log(`REC to armed audio ${delays.armMs.toFixed(1)} ms, to the first frame ${delays.firstFrameMs.toFixed(1)} ms`);
  await page.click("#btnRec");
  await page.waitForFunction(() => ["done", "failed"].includes(window.prismel.recorder.state), null, { timeout: 30000 });
  assert.equal(await page.evaluate(() => window.prismel.recorder.error), "");
  assert.match(await page.textContent("#recStatus"), /Saved \/fake\/PRISMEL-1-final\.mp4/);
  const all = (await calls(page)).filter((x) => x[0].startsWith("export") && x[0] !== "exportStill");
  const c = all.slice(all.map((x) => x[0]).lastIndexOf("exportAudioStart"));
  const appends = c.filter((x) => x[0] === "exportAppend");
  assert.deepEqual(
    c.slice(0, 3).map((x) => x[0]),
    ["exportAudioStart", "exportProbe", "exportAppend"]
  );
  assert.equal(c[2][1], c[0][1], "audio armed under the video's session");
  assert.ok(appends.every((x) => x[1] === c[0][1] && /^[A-Za-z0-9+/]*={0,2}$/.test(x[2])));
  assert.equal(c.at(-1)[0], "exportFinish");
  const bytes = Buffer.concat(await page.evaluate(() => window.__fake.video.map((u) => Array.from(u))).then((v) => v.map((a) => Buffer.from(a))));
  const file = path.join(shots, "recording.mp4");
  fs.writeFileSync(file, bytes);
  assert.equal(bytes.subarray(4, 8).toString(), "ftyp");
  if (fs.existsSync("/usr/bin/ffprobe")) {
    const out = execFileSync("/usr/bin/ffprobe", [
      "-v",
      "error",
      "-select_streams",
      "v:0",
      "-count_packets",
      "-show_entries",
      "stream=codec_name,width,height,nb_read_packets",
      "-of",
      "json",
      file,
    ]).toString();
    const st = JSON.parse(out).streams[0];
    assert.equal(st.codec_name, "h264");
    assert.equal(st.width, 1280);
    assert.ok(Number(st.nb_read_packets) >= 2, out);
  }
});

// The PNG's own width and height, from its header.
const pngSize = (b64) => {
  const b = Buffer.from(b64, "base64");
  return [b.readUInt32BE(16), b.readUInt32BE(20)];
};

test("slow, reduced drawing: the recording and the still keep the chosen size, the file its frame rate", opts, async () => {
  const p = await openPage({ width: 640, height: 400 });
  try {
    const { page } = p;
    await params(page, { scene: 1 });
    await page.click("#btnPanel");
    await page.selectOption("#recordControls select >> nth=0", "window");
    await page.click("#btnPanel");
    // a web view drawing in software: the drawing scale is down and the page
    // is busy most of the time, so it draws far fewer than 30 pictures a second
    await page.evaluate(() => {
      setInterval(() => {
        window.prismel.pace.scale = 0.75;
      }, 20);
      setInterval(() => {
        const end = performance.now() + 70;
        while (performance.now() < end);
      }, 100);
    });
    await page.waitForTimeout(600);
    assert.equal(await page.evaluate(() => document.getElementById("view").width), 480, "the drawing runs reduced");

    await page.evaluate(() => window.prismel.runKey("KeyS", true));
    await page.waitForFunction(() => window.__fake.stills.length > 0, null, { timeout: 15000 });
    assert.deepEqual(pngSize(await page.evaluate(() => window.__fake.stills[0])), [640, 400], "the still at the picture's full size");

    await page.click("#btnRec");
    await page.waitForFunction(() => window.prismel.recorder.state === "recording", null, { timeout: 15000 });
    await page.waitForTimeout(3000);
    await page.click("#btnRec");
    await page.waitForFunction(() => ["done", "failed"].includes(window.prismel.recorder.state), null, { timeout: 30000 });
    assert.equal(await page.evaluate(() => window.prismel.recorder.error), "");
    const status = await page.textContent("#recStatus");
    const left = Number((/cannot keep up: (\d+) frames left out/.exec(status) || [0, 0])[1]);
    assert.ok(left > 0 || /pictures are repeated/.test(status), `the page says it draws slower than the file's rate: ${status}`);
    const bytes = Buffer.concat((await page.evaluate(() => window.__fake.video.map((u) => Array.from(u)))).map((a) => Buffer.from(a)));
    const file = path.join(shots, "recording-slow.mp4");
    fs.writeFileSync(file, bytes);
    if (!fs.existsSync("/usr/bin/ffprobe")) return;
    const info = JSON.parse(
      execFileSync("/usr/bin/ffprobe", [
        "-v",
        "error",
        "-select_streams",
        "v:0",
        "-show_entries",
        "stream=width,height:packet=pts_time",
        "-of",
        "json",
        file,
      ]).toString()
    );
    assert.deepEqual([info.streams[0].width, info.streams[0].height], [640, 400], "as the window, not the drawing");
    // every frame on a step of 1/30 s, and a step without its frame only when the page said so
    const steps = info.packets.map((k) => Number(k.pts_time) * 30).sort((a, b) => a - b);
    steps.forEach((st) => assert.ok(Math.abs(st - Math.round(st)) < 0.05, `a frame off the 30 fps steps: ${st / 30} s`));
    const span = Math.round(steps.at(-1) - steps[0]) + 1;
    console.log(`slow drawing: ${steps.length} frames on ${span} steps of 1/30 s, ${left} left out as the page says`);
    assert.ok(span > 60, `${span} steps recorded`);
    assert.equal(steps.length, await page.evaluate(() => window.prismel.recorder.frames), "every frame taken is in the file");
    assert.ok(span - steps.length <= left, `${span - steps.length} steps without a frame, ${left} told`);
  } finally {
    await p.close();
  }
});

test("a 16:9 recording from a window of another shape is drawn in its own shape", opts, async () => {
  const { page } = s;
  await page.evaluate(() => {
    window.prismel.state.record.size = "720p";
  });
  await page.click("#btnRec");
  await page.waitForFunction(() => window.prismel.recorder.state === "recording", null, { timeout: 15000 });
  await page.waitForTimeout(300);
  const drawn = await page.evaluate(() => [
    document.getElementById("view").width,
    document.getElementById("view").height,
    getComputedStyle(document.getElementById("view")).objectFit,
  ]);
  await page.click("#btnRec");
  await page.waitForFunction(() => ["done", "failed"].includes(window.prismel.recorder.state), null, { timeout: 30000 });
  assert.deepEqual(drawn, [1280, 720, "contain"], "drawn at 1280 x 720 and shown whole");
});

test("the Canvas 2D fallback draws too", opts, async () => {
  const p = await openPage({ query: "?edition=lite&render=2d" });
  try {
    await params(p.page, { scene: 4 });
    await p.page.waitForTimeout(1200);
    assert.equal(await p.page.evaluate(() => document.body.dataset.renderer), "canvas2d");
    const a = await sample(p.page);
    assert.ok(lit(a) > 0.01);
    await p.page.screenshot({ path: path.join(shots, "fallback-2d.png") });
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test("no page errors", opts, async () => {
  assert.deepEqual(s.errors, []);
});

test("a lost WebGL context goes on drawing in 2D", opts, async () => {
  const p = await openPage({});
  try {
    await params(p.page, { scene: 1 });
    await p.page.waitForTimeout(500);
    const lost = await p.page.evaluate(() => {
      const gl = document.getElementById("view").getContext("webgl2");
      const ext = gl && gl.getExtension("WEBGL_lose_context");
      if (!ext) return false;
      ext.loseContext();
      return true;
    });
    if (!lost) return;
    await p.page.waitForFunction(() => document.body.dataset.renderer === "canvas2d");
    await p.page.waitForTimeout(800);
    assert.ok(lit(await sample(p.page)) > 0.01);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});
