// The page's draw speed, run by hand (bench/README.md): the built
// standalone program's WebKitGTK view under the X display, and headless
// Chromium drawing in software, each scene for a few seconds at each size, fed
// a recorded stream of the real analysis' frames (fixture.json.gz). Prints per
// scene the pictures a second, the mean and 99th-percentile time between
// pictures, the page's own work per picture and the web process's CPU.
//
//   node bench/page/run.mjs [--only webkit|chromium] [--sizes 1280x720,1920x1080]
//     [--scenes 1-34] [--seconds 3] [--no-record] [--ui DIR] [--capture]
//     [--free-scale] [--floor]
//
// --free-scale leaves the page's drawing scale to the page (held at 1 otherwise).
// --floor measures, instead of the page, a window-sized WebGL canvas that is
// only cleared each picture (floor.html): what the WebKitGTK view itself costs.
//
// --capture records a new fixture: the program with JACK's dummy back end and a
// music-like signal played into its input; the frames its page receives.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import http from "node:http";
import zlib from "node:zlib";
import { spawn, execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, "../..");
const fixtureFile = path.join(here, "fixture.json.gz");

const args = process.argv.slice(2);
const opt = (name, d) => { const i = args.indexOf(`--${name}`); return i >= 0 ? args[i + 1] : d; };
const flag = (name) => args.includes(`--${name}`);
const seconds = Number(opt("seconds", 3));
const sizes = opt("sizes", "1280x720,1920x1080").split(",").map((s) => s.split("x").map(Number));
const scenes = (() => {
  const out = [];
  for (const part of opt("scenes", "1-34").split(",")) {
    const [a, b] = part.split("-").map(Number);
    for (let n = a; n <= (b || a); n++) out.push(n);
  }
  return out;
})();
const only = opt("only", "");
const floor = flag("floor");
// the page to measure: the placed one of the build, or another ui folder
const uiDir = opt("ui", "");
// each scene's last picture, small, into a file (bench/page/compare.mjs)
const shotsFile = opt("shots", "");
const app = process.env.PRISMEL_STANDALONE || path.join(repo, "build/Prismel_artefacts/Release/Standalone/Halvorin Prismel");

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const run = (cmd, a, env) => execFileSync(cmd, a, { env: env || process.env, stdio: ["ignore", "pipe", "pipe"] }).toString();
const tryRun = (cmd, a, env) => { try { return run(cmd, a, env); } catch { return null; } };
async function until(fn, ms, every = 200) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) return null;
    await sleep(every);
  }
}

// ---------- CPU of a process tree ----------

const HZ = 100;
function procs() {
  const out = [];
  for (const d of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      const comm = stat.slice(stat.indexOf("(") + 1, close);
      const f = stat.slice(close + 2).split(" ");
      const cmdline = fs.readFileSync(`/proc/${d}/cmdline`, "utf8").replace(/\0/g, " ");
      out.push({ pid: +d, comm, ppid: +f[1], ticks: +f[11] + +f[12], cmdline });
    } catch { /* gone */ }
  }
  return out;
}
function descendants(root, pick) {
  const all = procs();
  const kids = new Map();
  for (const p of all) { if (!kids.has(p.ppid)) kids.set(p.ppid, []); kids.get(p.ppid).push(p); }
  const found = [];
  const walk = (pid) => { for (const k of kids.get(pid) || []) { if (pick(k)) found.push(k); walk(k.pid); } };
  walk(root);
  return found;
}
const ticksOf = (list) => list.reduce((s, p) => s + p.ticks, 0);
const loadavg = () => fs.readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");

// ---------- the page's side: a little server it talks to ----------

function serve(plan, hooks) {
  const results = [];
  let cpuAt = null;
  let sizing = null;
  const server = http.createServer((req, res) => {
    let body = "";
    req.on("data", (c) => { body += c; });
    req.on("end", async () => {
      const reply = (o) => {
        res.writeHead(200, { "content-type": "application/json", "access-control-allow-origin": "*" });
        res.end(JSON.stringify(o));
      };
      const what = req.url.slice(1);
      const j = body ? JSON.parse(body) : {};
      if (what === "fixture") return reply({ frames: hooks.fixture() });
      if (what === "next") {
        const step = plan.shift();
        if (!step) { reply({ done: true }); hooks.done(); return; }
        if (step.resize) { await hooks.resize(step); sizing = step; return reply({ size: true }); }
        return reply(step);
      }
      if (what === "size") { hooks.size(sizing, j); return reply({}); }
      if (what === "begin") { cpuAt = { t: performance.now(), ticks: hooks.ticks() }; return reply({}); }
      if (what === "result") {
        const cpu = cpuAt ? (hooks.ticks() - cpuAt.ticks) / HZ / ((performance.now() - cpuAt.t) / 1000) : NaN;
        const r = { ...j, cpu, load: loadavg() };
        results.push(r);
        hooks.result(r);
        return reply({});
      }
      if (what === "recorded") { await hooks.recorded(j); return reply({}); }
      if (what === "captured") { hooks.captured(j.frames); return reply({}); }
      if (what === "error") { hooks.error(j.error); return reply({}); }
      reply({});
    });
  });
  return new Promise((r) => server.listen(0, "127.0.0.1", () => r({ server, port: server.address().port, results })));
}

function probeScript(base, mode) {
  return `window.__benchConfig = ${JSON.stringify({ base, mode, seconds: 12, freeScale: flag("free-scale") })};\n` + fs.readFileSync(path.join(here, "probe.js"), "utf8");
}

function planFor() {
  const plan = [];
  for (const [w, h] of sizes) {
    plan.push({ resize: true, w, h });
    for (const n of floor ? ["floor"] : scenes) plan.push({ scene: n, seconds, warm: 0.8 });
  }
  return plan;
}

const line = (r) => `${String(r.scene).padStart(5)}  ${r.w}x${r.h}  ${r.fps.toFixed(1).padStart(5)} fps  mean ${r.mean.toFixed(1).padStart(5)} ms  p99 ${r.p99.toFixed(1).padStart(5)} ms  work ${r.work.toFixed(1).padStart(5)} ms (upload ${r.upload.toFixed(1)}, GL ${r.passes.toFixed(1)})  cpu ${r.cpu.toFixed(2)}  ${r.renderer}  load ${r.load}`;

function summary(name, results) {
  console.log(`\n${name}: per size, lowest and median pictures a second, highest web process CPU`);
  for (const [w, h] of sizes) {
    const rs = results.filter((r) => r.w === w && r.h === h);
    if (!rs.length) continue;
    const f = rs.map((r) => r.fps).sort((a, b) => a - b);
    const worst = rs.reduce((a, b) => (b.fps < a.fps ? b : a));
    console.log(`  ${w}x${h}: min ${f[0].toFixed(1)} (scene ${worst.scene}), median ${f[f.length >> 1].toFixed(1)}, max cpu ${Math.max(...rs.map((r) => r.cpu)).toFixed(2)}`);
  }
}

function readFixture() {
  return JSON.parse(zlib.gunzipSync(fs.readFileSync(fixtureFile)).toString("utf8")).frames;
}

// ---------- WebKitGTK: the standalone program ----------

const startedProcs = [];
function start(cmd, a, env, name, home) {
  const logFile = path.join(home, `${name}.log`);
  const fd = fs.openSync(logFile, "w");
  const p = spawn(cmd, a, { env, stdio: ["ignore", fd, fd], detached: true });
  fs.closeSync(fd);
  p.logFile = logFile;
  p.exited = new Promise((r) => p.on("exit", r));
  startedProcs.push(p);
  return p;
}
async function stopProc(p) {
  if (!p || p.exitCode !== null || p.signalCode !== null) return;
  try { process.kill(-p.pid, "SIGTERM"); } catch { /* gone */ }
  if ((await Promise.race([p.exited.then(() => true), sleep(8000)])) !== true) {
    try { process.kill(-p.pid, "SIGKILL"); } catch { /* gone */ }
  }
}
for (const sig of ["SIGINT", "SIGTERM"]) process.on(sig, () => process.exit(130));
process.on("exit", () => { for (const p of startedProcs) { try { process.kill(-p.pid, "SIGKILL"); } catch { /* gone */ } } });

function windowId(env) {
  const ids = (tryRun("/usr/bin/xdotool", ["search", "--name", "Halvorin Prismel"], env) || "").trim().split("\n").filter(Boolean);
  let best = null;
  for (const id of ids) {
    const g = tryRun("/usr/bin/xdotool", ["getwindowgeometry", "--shell", id], env);
    if (!g) continue;
    const v = Object.fromEntries(g.trim().split("\n").map((l) => l.split("=")));
    if (+v.WIDTH > 200 && (!best || +v.WIDTH * +v.HEIGHT > best.a)) best = { id, a: +v.WIDTH * +v.HEIGHT, w: +v.WIDTH, h: +v.HEIGHT };
  }
  return best;
}

async function webkit() {
  if (!fs.existsSync(app)) throw new Error(`no standalone program at ${app} (PRISMEL_STANDALONE)`);
  if (!process.env.DISPLAY) throw new Error("no DISPLAY");
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "prismel-bench-"));
  const capture = flag("capture");
  // the page from a copy of the placed ui, with the probe loaded first
  const uiSrc = path.join(path.dirname(app), "Resources", "ui");
  const ui = path.join(home, "ui");
  fs.cpSync(uiDir || (fs.existsSync(uiSrc) ? uiSrc : path.join(repo, "ui")), ui, { recursive: true });
  const done = { resolve: null };
  const finished = new Promise((r) => { done.resolve = r; });
  let prog = null;
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, ".config"), PRISMEL_UI_DIR: ui, JACK_DEFAULT_SERVER: "prismel-bench" };
  const webTicks = () => ticksOf(descendants(prog.pid, (p) => /WebKitWebProces|WebKitWebProcess/.test(p.comm)));
  // the window's inner size so that the drawing is w x h: set, asked, corrected
  const resize = async (step) => {
    const win = await until(() => windowId(env), 20000);
    if (!step.tried) { step.tried = 0; step.tw = step.w; step.th = step.h; }
    tryRun("/usr/bin/xdotool", ["windowsize", win.id, String(step.tw), String(step.th)], env);
    await sleep(1200);
  };
  const sizeSeen = (step, got) => {
    if ((got.w === step.w && got.h === step.h) || ++step.tried >= 4) {
      if (got.w !== step.w || got.h !== step.h) console.log(`  (the drawing is ${got.w}x${got.h}, not ${step.w}x${step.h})`);
      return;
    }
    step.tw += step.w - got.w; step.th += step.h - got.h;
    plan.unshift(step);
  };
  const plan = planFor();
  if (!capture && !floor && !flag("no-record")) plan.push({ record: { scene: 1, size: "720p", fps: 30, seconds: 10 } });
  let recordedInfo = null;
  const { server, port, results } = await serve(plan, {
    fixture: readFixture,
    ticks: () => webTicks(),
    resize,
    size: (step, j) => sizeSeen(step, j),
    result: (r) => console.log(line(r)),
    recorded: async (j) => { recordedInfo = j; },
    captured: (all) => {
      // three seconds, from well after the tracker has locked
      const frames = all.slice(-375);
      fs.writeFileSync(fixtureFile, zlib.gzipSync(JSON.stringify({ frames }), { level: 9 })); console.log(`captured ${frames.length} frames into ${fixtureFile}`); done.resolve(); },
    done: () => done.resolve(),
    error: (e) => { console.error(`page error: ${e}`); done.resolve(); },
  });
  const index = path.join(ui, "index.html");
  if (floor) fs.copyFileSync(path.join(here, "floor.html"), index);
  fs.writeFileSync(path.join(ui, "bench-probe.js"), probeScript(`http://127.0.0.1:${port}`, capture ? "capture" : "replay"));
  fs.writeFileSync(index, fs.readFileSync(index, "utf8").replace("<script type=\"module\"", "<script src=\"bench-probe.js\"></script>\n<script type=\"module\""));

  // JACK's dummy back end, for the program's audio (and the music, capturing)
  fs.mkdirSync(path.join(home, ".config"), { recursive: true });
  fs.mkdirSync(path.join(home, "Videos"), { recursive: true });
  fs.writeFileSync(path.join(home, ".config", "Halvorin Prismel.settings"),
    `<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="audioSetup">\n    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system" audioDeviceRate="48000" audioDeviceBufferSize="512"/>\n  </VALUE>\n  <VALUE name="shouldMuteInput" val="0"/>\n</PROPERTIES>\n`);
  let jack = null;
  for (const rt of [["-R"], ["--no-realtime"]]) {
    jack = start("/usr/bin/jackd", [...rt, "-d", "dummy", "-r", "48000", "-p", "512"], env, "jackd", home);
    if (await until(() => jack.exitCode === null && tryRun("/usr/bin/jack_lsp", [], env) !== null, 10000)) break;
    await stopProc(jack);
  }
  prog = start(app, [], env, "program", home);
  if (capture) {
    const ins = await until(() => {
      const l = (tryRun("/usr/bin/jack_lsp", [], env) || "").split("\n").filter((p) => /prismel|juce/i.test(p) && /in/i.test(p.split(":")[1] || ""));
      return l.length >= 2 ? l : null;
    }, 20000);
    if (!ins) throw new Error("the program has no JACK inputs");
    const wav = path.join(home, "music.wav");
    run("/usr/bin/ffmpeg", ["-v", "error", "-f", "lavfi", "-i", MUSIC, "-c:a", "pcm_s16le", wav]);
    start("/usr/bin/gst-launch-1.0", ["-q", "filesrc", `location=${wav}`, "!", "wavparse", "!", "audioconvert", "!",
      "audioresample", "!", "jackaudiosink", "connect=0", "client-name=bench-music"], env, "player", home);
    const ports = await until(() => {
      const all = (tryRun("/usr/bin/jack_lsp", [], env) || "").split("\n").filter((p) => p.startsWith("bench-music:"));
      return all.length >= 2 ? all : null;
    }, 8000, 50);
    run("/usr/bin/jack_connect", [ports[0], ins[0]], env);
    run("/usr/bin/jack_connect", [ports[1], ins[1]], env);
  }
  await finished;
  if (recordedInfo) {
    const dir = path.join(home, "Videos", "PRISMEL");
    const found = () => (fs.existsSync(dir) ? fs.readdirSync(dir) : []).filter((f) => f.endsWith(".mp4") && fs.statSync(path.join(dir, f)).size > 0);
    const files = (await until(() => found().find((f) => f.endsWith("-final.mp4")), 30000, 500) ? found().filter((f) => f.endsWith("-final.mp4")) : found());
    const p = recordedInfo.pace;
    const drawn = p ? `pictures drawn ${p.drawnFps.toFixed(1)} a second, ${p.repeated} repeated, ${p.dropped} dropped` : "";
    if (files.length) {
      const file = path.join(dir, files[0]);
      const probe = JSON.parse(run("/usr/bin/ffprobe", ["-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
        "stream=nb_read_frames,duration,width,height", "-of", "json", file]));
      const s = probe.streams[0];
      const real = +s.nb_read_frames / +s.duration;
      console.log(`\nrecording ${s.width}x${s.height}, 30 fps chosen: ${s.nb_read_frames} frames in ${(+s.duration).toFixed(2)} s = ${real.toFixed(1)} fps (${(real / 30).toFixed(2)} x the chosen rate); ${drawn}; load ${loadavg()}`);
    } else {
      console.log(`\nrecording: no video (${recordedInfo.was} -> ${recordedInfo.state}: ${recordedInfo.error || JSON.stringify(recordedInfo.result)})`);
    }
  }
  await stopProc(prog);
  await stopProc(jack);
  server.close();
  fs.rmSync(home, { recursive: true, force: true });
  if (!capture) summary("WebKitGTK (standalone program)", results);
  saveShots("webkit", results);
}

// Music-like: a kick with a falling pitch, a bass line, hats and a chord that
// changes every bar, at 120 beats a minute, different in the two channels.
const MUSIC = "aevalsrc=exprs='"
  + "0.6*sin(2*PI*(45+90*exp(-mod(t,0.5)*25))*mod(t,0.5))*exp(-mod(t,0.5)*7)"
  + "+0.22*sin(2*PI*(55*(1+0.5*mod(floor(t/2),2)))*t)*exp(-mod(t,0.25)*4)"
  + "+0.12*(random(0)-0.5)*exp(-mod(t+0.25,0.5)*30)"
  + "+0.06*(sin(2*PI*220*(1+0.25*mod(floor(t/2),3))*t)+sin(2*PI*277*(1+0.25*mod(floor(t/2),3))*t))"
  + "|0.6*sin(2*PI*(45+90*exp(-mod(t,0.5)*25))*mod(t,0.5))*exp(-mod(t,0.5)*7)"
  + "+0.2*sin(2*PI*(110*(1+0.5*mod(floor(t/2),2)))*t)*exp(-mod(t+0.125,0.25)*5)"
  + "+0.14*(random(1)-0.5)*exp(-mod(t,0.25)*40)"
  + "+0.06*(sin(2*PI*330*(1+0.25*mod(floor(t/2),3))*t)+sin(2*PI*415*(1+0.25*mod(floor(t/2),3))*t))"
  + "':s=48000:d=30";

// ---------- Chromium: headless, software GL ----------

async function chromium() {
  const { openPage } = await import(path.join(repo, "tests/page/harness.mjs"));
  const done = { resolve: null };
  const finished = new Promise((r) => { done.resolve = r; });
  let current = null;
  const rendererTicks = () => {
    const all = procs().filter((p) => p.cmdline.includes(current.profileTag) && /--type=(renderer|gpu-process)/.test(p.cmdline));
    return ticksOf(all);
  };
  const results = [];
  for (const [w, h] of sizes) {
    const plan = planFor().filter((p) => !p.resize).slice(0, scenes.length);
    const fin = { resolve: null };
    const over = new Promise((r) => { fin.resolve = r; });
    const s = await serve(plan, {
      fixture: readFixture, ticks: rendererTicks, size: () => {}, resize: async () => {},
      result: (r) => console.log(line(r)), recorded: async () => {}, captured: () => {},
      done: () => fin.resolve(), error: (e) => { console.error(`page error: ${e}`); fin.resolve(); },
    });
    // the page reaches the runner through its own origin
    const base = "https://prismel.test/__bench";
    const opened = await openPage({ ...(uiDir ? { uiDir: path.resolve(uiDir) } : {}), width: w, height: h, query: "?edition=lite", initScript: probeScript(base, "replay"),
      beforeGo: (page) => page.route("https://prismel.test/__bench/**", async (route) => {
        const req = route.request();
        const r = await fetch(`http://127.0.0.1:${s.port}/` + req.url().split("/__bench/")[1], { method: req.method(), body: req.method() === "POST" ? req.postData() : undefined });
        route.fulfill({ status: 200, contentType: "application/json", body: await r.text() });
      }) });
    current = { profileTag: opened.profile };
    await over;
    results.push(...s.results);
    await opened.close();
    s.server.close();
  }
  done.resolve();
  await finished;
  summary("Chromium (headless, software GL)", results);
  saveShots("chromium", results);
}

function saveShots(name, results) {
  if (!shotsFile) return;
  const all = fs.existsSync(shotsFile) ? JSON.parse(fs.readFileSync(shotsFile, "utf8")) : {};
  for (const r of results) all[`${name} ${r.w}x${r.h} ${r.scene}`] = r.thumb;
  fs.writeFileSync(shotsFile, JSON.stringify(all));
}

console.log(`page benchmark, load average at start ${loadavg()}, ${os.cpus().length} cores`);
if (only !== "chromium") {
  console.log("\nWebKitGTK (standalone program)");
  await webkit();
}
if (only !== "webkit" && !flag("capture") && !floor) {
  console.log("\nChromium (headless, software GL)");
  await chromium();
}
process.exit(0);
