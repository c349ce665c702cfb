// The page: takes the program's frames and draws them, edits the parameters,
// keeps its look, its presets and its recordings.

import { Bridge } from "./bridge.js";
import { newFrame, parseFrame, encodeBase64 } from "./frame.js";
import { PARAMS, PARAM_BY_ID, defaults, clampPlain, toSlider, fromSlider, formatParam, readParams } from "./params.js";
import { LOOK_FIELDS, defaultState, parseState, serializeState, presetText, parsePreset, cleanPresetName, parsePresetList, presetBase } from "./state.js";
import { keyAction } from "./keys.js";
import { makePalette } from "./palette.js";
import { SCENES, sceneFor } from "./scenes.js";
import { makeCompositor } from "./render.js";
import { Recorder, recordSize, formatElapsed } from "./recorder.js";
import { createEncoder, createMuxer, prepareRecording } from "./media.js";
import { AutoPilot, PhaseClock } from "./pilot.js";
import { TempoLock } from "./tempo.js";

const $ = (id) => document.getElementById(id);
const query = new URLSearchParams(location.search);
const bridge = new Bridge(window);

const app = {
  params: defaults(),
  state: defaultState(),
  frame: newFrame(),
  frameText: null,
  framesSeen: 0,
  dragging: new Set(),
  pilotScene: null,
  canDrag: false,
  fullScreen: false,
  presets: [],
  mems: SCENES.map(() => ({})),
  lastScene: -1,
};
window.prismel = app; // for the tests and for a look from the web inspector

const pilot = new AutoPilot();
const clock = new PhaseClock();
const tempo = new TempoLock();
app.tempo = tempo;

// ---------- parameters ----------

function sendParam(id, v) {
  const value = clampPlain(id, v);
  app.params[id] = value;
  bridge.emit("setParam", { id, v: value });
  refreshControl(id);
}

const controls = {};

function buildParamControl(p) {
  const host = $(`ctl-${p.id}`);
  if (!host) return;
  const wrap = document.createElement("div");
  wrap.className = "ctl";
  const label = document.createElement("label");
  label.textContent = p.name;
  wrap.append(label);
  let input;
  if (p.kind === "choice") {
    input = document.createElement("select");
    p.choices.forEach((c, i) => input.add(new Option(c, String(i))));
    input.addEventListener("change", () => sendParam(p.id, Number(input.value)));
    wrap.append(input);
  } else if (p.kind === "bool") {
    input = document.createElement("button");
    input.className = "toggle";
    input.addEventListener("click", () => sendParam(p.id, app.params[p.id] >= 0.5 ? 0 : 1));
    wrap.append(input);
  } else {
    input = document.createElement("input");
    input.type = "range";
    input.min = "0"; input.max = "1000"; input.step = "1";
    const out = document.createElement("output");
    // a drag is one gesture for the host
    input.addEventListener("pointerdown", () => {
      if (!app.dragging.has(p.id)) { app.dragging.add(p.id); bridge.tryCall("beginGesture", p.id); }
    });
    const end = () => {
      if (app.dragging.delete(p.id)) bridge.tryCall("endGesture", p.id);
    };
    input.addEventListener("pointerup", end);
    input.addEventListener("pointercancel", end);
    input.addEventListener("lostpointercapture", end);
    input.addEventListener("change", end);
    input.addEventListener("input", () => sendParam(p.id, fromSlider(p.id, Number(input.value) / 1000)));
    input.addEventListener("dblclick", () => sendParam(p.id, p.def));
    wrap.append(input, out);
    controls[p.id] = { input, out };
    host.append(wrap);
    return;
  }
  controls[p.id] = { input };
  host.append(wrap);
}

function refreshControl(id) {
  const c = controls[id];
  if (!c) return;
  const p = PARAM_BY_ID[id], v = app.params[id];
  if (p.kind === "choice") c.input.value = String(clampPlain(id, v));
  else if (p.kind === "bool") { c.input.textContent = v >= 0.5 ? "On" : "Off"; c.input.classList.toggle("on", v >= 0.5); }
  else {
    if (!app.dragging.has(id)) c.input.value = String(Math.round(toSlider(id, v) * 1000));
    c.out.textContent = formatParam(id, v);
  }
  if (id === "scene" || id === "autoPilot") refreshSceneUi();
}

function refreshAll() {
  for (const p of PARAMS) refreshControl(p.id);
}

function takeParams(obj) {
  const next = readParams(obj, { ...app.params });
  for (const p of PARAMS) {
    if (app.dragging.has(p.id)) continue; // the user's hand wins while it drags
    app.params[p.id] = next[p.id];
  }
  if (app.params.autoPilot < 0.5) app.pilotScene = null;
  refreshAll();
}

// ---------- scenes ----------

function currentSceneNumber() {
  return app.pilotScene ?? clampPlain("scene", app.params.scene);
}

function refreshSceneUi() {
  const s = sceneFor(currentSceneNumber());
  $("sceneName").textContent = `${s.number} · ${s.name}${app.pilotScene !== null ? " · auto" : ""}`;
  document.querySelectorAll("#sceneGrid button").forEach((b, i) => b.classList.toggle("on", i === s.index));
}

function buildSceneGrid() {
  SCENES.forEach((sc, i) => {
    const b = document.createElement("button");
    b.textContent = `${i + 1} ${sc.name}`;
    b.addEventListener("click", () => pickScene(i + 1));
    $("sceneGrid").append(b);
  });
}

function pickScene(n) {
  app.pilotScene = null;
  sendParam("scene", n);
}

function stepScene(by) {
  const n = ((currentSceneNumber() - 1 + by + 34) % 34) + 1;
  pickScene(n);
}

function randomLook() {
  const r = Math.random;
  pickScene(1 + Math.floor(r() * 34));
  const hue = Math.floor(r() * 360);
  sendParam("hue", hue);
  sendParam("hue2", (hue + 60 + Math.floor(r() * 180)) % 360);
  sendParam("colour", r() < 0.7 ? (r() < 0.6 ? 0 : 4) : 1 + Math.floor(r() * 3));
  const look = app.state.look;
  look.trails = +(0.2 + r() * 0.7).toFixed(2);
  look.glow = +(0.2 + r() * 0.8).toFixed(2);
  refreshLookControls();
  saveStateSoon();
}

// ---------- the page's look and state ----------

const lookControls = {};
const LOOK_NAMES = { trails: "Trails", glow: "Glow", density: "Density", speed: "Speed", showInfo: "Info" };

function buildLookControls() {
  for (const [key, f] of Object.entries(LOOK_FIELDS)) {
    const wrap = document.createElement("div");
    wrap.className = "ctl";
    const label = document.createElement("label");
    label.textContent = LOOK_NAMES[key];
    wrap.append(label);
    if (f.bool) {
      const b = document.createElement("button");
      b.className = "toggle";
      b.addEventListener("click", () => { app.state.look[key] = !app.state.look[key]; refreshLookControls(); saveStateSoon(); });
      wrap.append(b);
      lookControls[key] = { b };
    } else {
      const input = document.createElement("input");
      input.type = "range"; input.min = String(f.min); input.max = String(f.max); input.step = "0.01";
      const out = document.createElement("output");
      input.addEventListener("input", () => { app.state.look[key] = Number(input.value); refreshLookControls(); saveStateSoon(); });
      wrap.append(input, out);
      lookControls[key] = { input, out };
    }
    $("lookControls").append(wrap);
  }
  const rec = $("recordControls");
  const sel = (key, values, label) => {
    const wrap = document.createElement("div");
    wrap.className = "ctl";
    const l = document.createElement("label");
    l.textContent = label;
    const s = document.createElement("select");
    values.forEach(([v, text]) => s.add(new Option(text, String(v))));
    s.addEventListener("change", () => {
      const v = values.find(([x]) => String(x) === s.value)[0];
      app.state.record[key] = v;
      saveStateSoon();
    });
    wrap.append(l, s);
    rec.append(wrap);
    lookControls["rec-" + key] = { s };
  };
  sel("size", [["720p", "1280 × 720"], ["1080p", "1920 × 1080"], ["window", "As the window"]], "Size");
  sel("fps", [[30, "30 fps"], [60, "60 fps"]], "Frame rate");
  sel("mbps", [[4, "4 Mbit/s"], [8, "8 Mbit/s"], [16, "16 Mbit/s"], [32, "32 Mbit/s"]], "Quality");
}

function refreshLookControls() {
  const look = app.state.look;
  for (const [key, c] of Object.entries(lookControls)) {
    if (key.startsWith("rec-")) {
      const v = app.state.record[key.slice(4)];
      c.s.value = String(v);
      if (c.s.value !== String(v)) c.s.selectedIndex = -1;
    } else if (c.b) {
      c.b.textContent = look[key] ? "On" : "Off";
      c.b.classList.toggle("on", !!look[key]);
    } else {
      c.input.value = String(look[key]);
      c.out.textContent = look[key].toFixed(2);
    }
  }
  document.body.classList.toggle("hidden-chrome", app.state.controlsHidden);
  $("hud").style.visibility = look.showInfo ? "" : "hidden";
}

let saveTimer = 0;
function saveStateSoon() {
  clearTimeout(saveTimer);
  saveTimer = setTimeout(() => bridge.tryCall("saveState", serializeState(app.state)), 250);
}

function takeState(text) {
  app.state = parseState(text);
  refreshLookControls();
}

// ---------- presets ----------

async function refreshPresets() {
  const list = parsePresetList(await bridge.tryCall("listUserPresets"));
  app.presets = list;
  const ul = $("presetList");
  ul.replaceChildren();
  if (list.length === 0) {
    const li = document.createElement("li");
    li.className = "empty";
    li.textContent = bridge.has("listUserPresets") ? "No presets yet" : "Presets need the program";
    ul.append(li);
  }
  for (const name of list) {
    const li = document.createElement("li");
    const span = document.createElement("span");
    span.textContent = name;
    span.title = "Load";
    span.addEventListener("click", () => loadPreset(name));
    const del = document.createElement("button");
    del.textContent = "Delete";
    del.addEventListener("click", async () => {
      const ok = await bridge.tryCall("deletePresetFile", name);
      toast(ok ? `Deleted “${name}”` : `Could not delete “${name}”`);
      refreshPresets();
    });
    li.append(span, del);
    ul.append(li);
  }
}

// A name whose file exists already is saved over only once the user says so.
async function savePreset(replace = false) {
  const name = cleanPresetName($("presetName").value);
  const base = presetBase(name);
  askReplace(null);
  if (!base) { toast("Give the preset a name"); return; }
  if (!replace) {
    const existing = parsePresetList(await bridge.tryCall("listUserPresets"));
    if (existing.includes(base)) { askReplace(base); return; }
  }
  await bridge.tryCall("savePresetFile", name, presetText(app.state.look, app.params));
  $("presetName").value = "";
  toast(`Saved preset “${base}”`);
  refreshPresets();
}

function askReplace(base) {
  $("presetAsk").hidden = base === null;
  if (base !== null) $("presetAskText").textContent = `“${base}” exists. Replace it?`;
}

async function loadPreset(name) {
  const p = parsePreset(await bridge.tryCall("loadUserPreset", name));
  if (!p) { toast(`“${name}” is not a preset this page can read`); return; }
  app.state.look = p.look;
  for (const [id, v] of Object.entries(p.params)) sendParam(id, v);
  app.pilotScene = null;
  refreshLookControls();
  saveStateSoon();
  toast(`Loaded “${name}”`);
}

// ---------- recording and stills ----------

const recorder = new Recorder({ bridge, createEncoder, createMuxer, prepare: prepareRecording, onChange: () => refreshRecordUi() });
app.recorder = recorder;

function refreshRecordUi() {
  const on = recorder.busy;
  $("btnRec").classList.toggle("on", on);
  $("recLabel").textContent = recorder.state === "finishing" ? "SAVING" : on ? "STOP" : "REC";
  $("recBadge").hidden = !on;
  const box = $("recStatus");
  box.replaceChildren();
  const lines = recorder.summary();
  if (recorder.state === "starting") lines.unshift({ kind: "info", text: "Starting…" });
  if (recorder.state === "finishing") lines.unshift({ kind: "info", text: "Finishing and muxing…" });
  for (const l of lines) {
    const d = document.createElement("div");
    d.className = l.kind;
    setBreakable(d, l.text);
    box.append(d);
  }
  if ((recorder.state === "done" || recorder.state === "failed") && lines.length) toast(lines[0].text, 6000);
}

// Where recordings go and whether they can be muxed, as the program sees it.
async function refreshProbe() {
  const box = $("probeInfo");
  const text = await bridge.tryCall("exportProbe");
  box.replaceChildren();
  if (typeof text !== "string") return;
  let p;
  try { p = JSON.parse(text); } catch { return; }
  const line = (kind, t) => { const d = document.createElement("div"); d.className = kind; setBreakable(d, t); box.append(d); };
  if (p.dir) line("info", `Saving to ${p.dir}`);
  if (p.ffmpeg === false) line("warn", "No ffmpeg found: video and audio will be kept as separate files");
}

// The window's size in device pixels: the picture at full size.
function viewPixels() {
  const c = compositor.canvas;
  const dpr = Math.min(window.devicePixelRatio || 1, 2);
  return [Math.max(2, Math.round(c.clientWidth * dpr)), Math.max(2, Math.round(c.clientHeight * dpr))];
}

function recordSettings() {
  const [w, h] = viewPixels();
  const [width, height] = recordSize(app.state.record.size, w, h);
  return { width, height, fps: app.state.record.fps, mbps: app.state.record.mbps };
}

// The encoder and the muxer are made ready for the chosen settings before REC.
let preparedFor = "";
function prepareRecorder() {
  if (recorder.busy || !bridge.has("exportAppend")) return;
  const r = recordSettings();
  const key = JSON.stringify(r);
  if (key === preparedFor) return;
  preparedFor = key;
  recorder.prepare(r);
}

async function toggleRecording(e) {
  if (recorder.state === "recording") return recorder.stop();
  if (recorder.busy) return;
  if (!bridge.has("exportAppend")) { toast("Recording needs the program"); return; }
  // the event's own time: the page may have been busy drawing when it came
  const at = e && typeof e.timeStamp === "number" && e.timeStamp > 0 ? Math.min(e.timeStamp, performance.now()) : performance.now();
  await recorder.start({ ...recordSettings(), at });
}

function canvasPngBase64(canvas) {
  return new Promise((resolve, reject) => {
    canvas.toBlob(async (blob) => {
      if (!blob) { reject(new Error("no picture")); return; }
      resolve(encodeBase64(new Uint8Array(await blob.arrayBuffer())));
    }, "image/png");
  });
}

// A still is the picture at the window's full size: when the drawing runs
// reduced, a few pictures are drawn at full size first (the trails build up again).
const STILL_FRAMES = 4;
let stillWanted = null;

function fullSizePicture() {
  return new Promise((resolve, reject) => {
    if (recorder.busy) { canvasPngBase64(compositor.canvas).then(resolve, reject); return; }
    stillWanted = { frames: 0, resolve, reject };
  });
}

function takeStillIfDue() {
  if (!stillWanted) return;
  const c = compositor.canvas;
  const [w, h] = fullDrawingSize();
  if (c.width !== w || c.height !== h) { stillWanted.frames = 0; return; }
  if (++stillWanted.frames < STILL_FRAMES) return;
  const { resolve, reject } = stillWanted;
  stillWanted = null;
  canvasPngBase64(c).then(resolve, reject);
}

async function takeStill() {
  if (!bridge.has("exportStill")) { toast("Stills need the program"); return; }
  try {
    const reply = JSON.parse((await bridge.call("exportStill", await fullSizePicture())) || "{}");
    toast(reply.ok ? `Still saved: ${reply.path}` : `Still not saved: ${reply.err || "unknown error"}`, 5000);
  } catch (e) {
    toast(`Still not saved: ${e.message || e}`, 5000);
  }
}

// ---------- window, keys, overlays ----------

// Text with folder paths: lines may break after a "/" rather than inside a
// name. <wbr> rather than an invisible character, so a copied path stays whole.
function setBreakable(el, text) {
  el.replaceChildren();
  String(text).split(/(?<=\/)/).forEach((part, i) => {
    if (i) el.append(document.createElement("wbr"));
    el.append(part);
  });
}

let toastTimer = 0;
function toast(text, ms = 2500) {
  const t = $("toast");
  setBreakable(t, text);
  t.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => { t.hidden = true; }, ms);
}

function setControlsHidden(h) {
  app.state.controlsHidden = h;
  if (h) { $("panel").hidden = true; $("help").hidden = true; }
  refreshLookControls();
  saveStateSoon();
}

function togglePanel(show = $("panel").hidden) {
  if (show && app.state.controlsHidden) setControlsHidden(false);
  $("panel").hidden = !show;
  $("btnPanel").classList.toggle("on", show);
  if (show) { refreshPresets(); if (!recorder.busy) refreshProbe(); }
}

function toggleFullScreen() {
  if (app.canDrag) {
    bridge.tryCall("windowToggleMax");
    app.fullScreen = !app.fullScreen;
  } else if (document.fullscreenElement) {
    document.exitFullscreen?.();
  } else {
    document.documentElement.requestFullscreen?.().catch(() => toast("Full screen is up to the host here"));
  }
}

function runKey(code, shift) {
  const a = keyAction(code, shift);
  if (!a) return false;
  switch (a.type) {
    case "scene": pickScene(a.index + 1); break;
    case "sceneStep": stepScene(a.by); break;
    case "hueStep": sendParam("hue", (app.params.hue + a.by + 360) % 360); break;
    case "autoPilot": sendParam("autoPilot", app.params.autoPilot >= 0.5 ? 0 : 1); toast(app.params.autoPilot >= 0.5 ? "Auto pilot on" : "Auto pilot off"); break;
    case "fullScreen": toggleFullScreen(); break;
    case "hideControls": setControlsHidden(!app.state.controlsHidden); break;
    case "randomLook": randomLook(); break;
    case "still": takeStill(); break;
    case "help": $("help").hidden = !$("help").hidden; break;
    case "confirm":
      if (!$("help").hidden) $("help").hidden = true;
      else togglePanel(true);
      break;
    case "escape":
      if (!$("help").hidden) $("help").hidden = true;
      else if (!$("panel").hidden) togglePanel(false);
      else if (app.state.controlsHidden) setControlsHidden(false);
      else if (app.fullScreen) toggleFullScreen();
      break;
  }
  return true;
}
app.runKey = runKey;

function wireDom() {
  $("btnRec").addEventListener("click", toggleRecording);
  $("btnStill").addEventListener("click", takeStill);
  $("btnPanel").addEventListener("click", () => togglePanel());
  $("btnHelp").addEventListener("click", () => { $("help").hidden = !$("help").hidden; });
  $("help").addEventListener("click", () => { $("help").hidden = true; });
  $("btnFull").addEventListener("click", toggleFullScreen);
  // The options menu closes at once when no part of the program has the
  // keyboard, as after a drop-down list of the page took it: hand it back first.
  $("btnOptions").addEventListener("click", async () => {
    $("btnOptions").classList.add("pressed");
    await bridge.tryCall("hostFocus");
    bridge.tryCall("windowOptions");
  });
  $("btnOptions").addEventListener("pointerleave", () => $("btnOptions").classList.remove("pressed"));
  $("btnClose").addEventListener("click", () => bridge.tryCall("windowClose"));
  $("presetForm").addEventListener("submit", (e) => { e.preventDefault(); savePreset(); });
  $("presetReplace").addEventListener("click", () => savePreset(true));
  $("presetKeep").addEventListener("click", () => askReplace(null));
  $("presetName").addEventListener("input", () => askReplace(null));
  // a click on the picture hands the keyboard to the program, which passes on
  // the keys the page does not use (to the host, in a plug-in)
  $("stage").addEventListener("pointerdown", () => {
    if (!$("panel").hidden) togglePanel(false);
    bridge.tryCall("hostFocus");
  });
  window.addEventListener("keydown", (e) => {
    const t = e.target;
    if (t && (t.tagName === "INPUT" && t.type === "text")) {
      if (e.key === "Escape") t.blur();
      return;
    }
    // a focused control keeps its own keys
    if (t && /^(INPUT|SELECT|BUTTON)$/.test(t.tagName) && /^(Enter|NumpadEnter|Arrow\w+)$/.test(e.code)) return;
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    if (runKey(e.code, e.shiftKey)) e.preventDefault();
  });

  // Moving the frameless window: offsets from where the drag began.
  const drag = $("drag");
  let start = null;
  drag.addEventListener("pointerdown", (e) => {
    if (!app.canDrag || e.button !== 0) return;
    start = { x: e.screenX, y: e.screenY };
    drag.setPointerCapture(e.pointerId);
    bridge.tryCall("windowDragStart");
  });
  let pendingMove = null, moving = false;
  const flushMove = async () => {
    if (moving || !pendingMove) return;
    moving = true;
    const m = pendingMove;
    pendingMove = null;
    await bridge.tryCall("windowDragTo", m.dx, m.dy);
    moving = false;
    flushMove();
  };
  drag.addEventListener("pointermove", (e) => {
    if (!start) return;
    pendingMove = { dx: Math.round(e.screenX - start.x), dy: Math.round(e.screenY - start.y) };
    flushMove();
  });
  const endDrag = () => {
    if (!start) return;
    start = null;
    bridge.tryCall("windowDragEnd");
  };
  drag.addEventListener("pointerup", endDrag);
  drag.addEventListener("pointercancel", endDrag);
  drag.addEventListener("dblclick", () => { if (app.canDrag) toggleFullScreen(); });
}

// ---------- drawing ----------

let compositor;
const sceneCanvas = document.createElement("canvas");
const sceneG = sceneCanvas.getContext("2d");
// What a scene draws through e.unfolded: composited after the fold.
const label = { canvas: document.createElement("canvas"), x: 0, y: 0, used: false };
const labelG = label.canvas.getContext("2d");
function unfolded(x, y, w, h) {
  label.x = Math.floor(x); label.y = Math.floor(y);
  const lw = Math.max(1, Math.ceil(w)), lh = Math.max(1, Math.ceil(h));
  if (label.canvas.width !== lw || label.canvas.height !== lh) { label.canvas.width = lw; label.canvas.height = lh; }
  labelG.setTransform(1, 0, 0, 1, 0, 0);
  labelG.clearRect(0, 0, lw, lh);
  labelG.setTransform(1, 0, 0, 1, -label.x, -label.y);
  label.used = true;
  return labelG;
}
let lastT = performance.now();
let time = 0;

// Drawing resolution follows the frame rate: a web view that renders in
// software draws fewer pixels rather than fewer pictures.
const pace = { scale: 1, frames: 0, since: 0 };
app.pace = pace;

function adaptScale(now) {
  if (!pace.since) pace.since = now;
  pace.frames++;
  const span = now - pace.since;
  if (span < 2000) return;
  const fps = (pace.frames * 1000) / span;
  pace.frames = 0;
  pace.since = now;
  if (fps < 40 && pace.scale > 0.75) pace.scale = Math.max(0.75, pace.scale - 0.125);
  else if (fps > 57 && pace.scale < 1) pace.scale = Math.min(1, pace.scale + 0.125);
  app.fps = fps;
}

// The drawing's size at full scale: the window's pixels, within 1920 x 1200.
function fullDrawingSize(scale = 1) {
  const [w, h] = viewPixels();
  const s = Math.min(scale, 1920 / w, 1200 / h);
  return [Math.max(2, Math.round(w * s)), Math.max(2, Math.round(h * s))];
}

function fitCanvas() {
  const c = compositor.canvas;
  // a recording draws at its own size and shape, whatever the drawing scale
  const rec = recorder.state === "starting" || recorder.state === "recording" ? recorder.size : null;
  const [w, h] = rec || fullDrawingSize(stillWanted ? 1 : pace.scale);
  document.body.classList.toggle("recording-shape", !!rec);
  if (c.width !== w || c.height !== h) { c.width = w; c.height = h; }
  if (sceneCanvas.width !== w || sceneCanvas.height !== h) { sceneCanvas.width = w; sceneCanvas.height = h; }
}

function draw(now) {
  requestAnimationFrame(draw);
  const dt = Math.min(0.1, Math.max(0.001, (now - lastT) / 1000));
  lastT = now;
  if (app.frameText !== null) {
    parseFrame(app.frameText, app.frame);
    app.frameText = null;
    app.shownAt = app.frameAt;
  }
  const f = app.frame;
  const look = app.state.look;
  time += dt * look.speed;
  clock.step(f.beatPhase, f.barPhase);
  tempo.step(f, dt, clampPlain("beatSource", app.params.beatSource));

  if (app.params.autoPilot >= 0.5 && pilot.step(f.barPhase)) {
    app.pilotScene = pilot.pick(currentSceneNumber());
    refreshSceneUi();
  } else if (app.params.autoPilot < 0.5) {
    pilot.reset();
  }

  adaptScale(now);
  fitCanvas();
  const s = sceneFor(currentSceneNumber());
  if (s.index !== app.lastScene) { app.mems[s.index] = {}; app.lastScene = s.index; }
  const w = sceneCanvas.width, h = sceneCanvas.height;
  const drive = clampPlain("react", app.params.react) / 100;
  const pal = makePalette(app.params.colour, app.params.hue, app.params.hue2, f.timbre);
  const e = {
    w, h, cx: w / 2, cy: h / 2, r: Math.min(w, h) / 2, t: time, dt: dt * look.speed, drive, pal, look,
    mem: app.mems[s.index], beats: clock.beats * look.speed, bars: clock.bars * look.speed, variant: s.variant,
    beat: tempo.phase, bpmText: (d) => tempo.bpmText(f, d),
    fold: s.variant === 1 || s.variant === 2 ? (s.variant === 2 && compositor.kind === "webgl2" ? "kaleido" : "mirror") : null,
  };
  e.unfolded = e.fold ? unfolded : null;
  label.used = false;
  sceneG.setTransform(1, 0, 0, 1, 0, 0);
  sceneG.globalAlpha = 1;
  sceneG.globalCompositeOperation = "source-over";
  sceneG.clearRect(0, 0, w, h);
  SCENES[s.index].draw(sceneG, f, e);

  const fade = 1 - 0.88 * f.idle;
  compositor.compose(sceneCanvas, {
    trails: look.trails * (s.variant === 3 ? 1.05 : 1) > 0.97 ? 0.97 : look.trails * (s.variant === 3 ? 1.05 : 1),
    zoom: (s.variant === 3 ? 0.012 : 0.002) + f.kick * 0.012 * drive,
    angle: s.variant === 3 ? 0.006 + f.stereo * 0.01 : 0,
    variant: s.variant === 3 ? 0 : s.variant,
    glow: look.glow * (0.7 + 0.5 * f.loud * drive),
    fade, flash: f.kick * drive,
    mono: pal.mono, hard: pal.hard, invert: pal.invert,
    label: label.used ? label : null,
  });
  // the picture shows the moment its frame arrived (not much older than now)
  recorder.capture(compositor.canvas, Math.max(app.shownAt || now, performance.now() - 100));
  takeStillIfDue();

  $("beatDot").style.opacity = String(0.2 + 0.8 * (1 - tempo.phase));
  $("hudText").textContent = `${tempo.bpmText(f, 1)} BPM · ${f.tsNum}/${f.tsDen}${f.playing ? " · ▶" : ""}`;
  $("idleNote").hidden = !(app.framesSeen === 0 || f.idle > 0.9);
  if (recorder.busy) $("recTime").textContent = formatElapsed(recorder.elapsedMs());
  if (recorder.state === "recording" && now - lastPaceNote > 1000) { lastPaceNote = now; refreshRecordUi(); }
  else if (!recorder.busy && now - lastPaceNote > 1000) { lastPaceNote = now; prepareRecorder(); }
}
let lastPaceNote = 0;

// ---------- start ----------

async function startSession() {
  bridge.on("prismel-frame", (text) => { app.frameText = text; app.frameAt = performance.now(); app.framesSeen++; });
  bridge.on("prismel-params", (text) => takeParams(text));
  bridge.on("prismel-state", (text) => takeState(typeof text === "string" ? text : ""));
  bridge.on("prismel-key", (o) => runKey(o && o.code, true));

  const init = await bridge.tryCall("getInit");
  if (typeof init === "string") {
    try {
      const j = JSON.parse(init);
      takeParams(j.params);
      takeState(typeof j.state === "string" ? j.state : "");
    } catch { /* keep the defaults */ }
  }
  bridge.emit("uiHello", null);

  app.canDrag = (await bridge.tryCall("windowCanDrag")) === true;
  $("drag").classList.toggle("can-drag", app.canDrag);
  $("winButtons").hidden = !app.canDrag;
  refreshPresets();
}

function main() {
  const edition = query.get("edition");
  if (edition) $("edition").textContent = edition;
  compositor = makeCompositor($("view"), { prefer2d: query.get("render") === "2d" });
  document.body.dataset.renderer = compositor.kind;
  // a lost WebGL context (driver reset, too many contexts) goes on in 2D
  compositor.canvas.addEventListener("webglcontextlost", (e) => {
    e.preventDefault();
    const fresh = compositor.canvas.cloneNode(false);
    compositor.canvas.replaceWith(fresh);
    compositor = makeCompositor(fresh, { prefer2d: true });
    document.body.dataset.renderer = compositor.kind;
  });
  buildSceneGrid();
  for (const p of PARAMS) buildParamControl(p);
  buildLookControls();
  wireDom();
  refreshAll();
  refreshLookControls();
  startSession();
  requestAnimationFrame(draw);
}

main();
