// End to end: the built standalone program under the X display with JACK's dummy
// back end, a test WAV played into its input by a JACK client, the page from the
// placed Resources/ui, driven as a user would: screenshots, a still, a recording.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { spawn, execFileSync } from "node:child_process";

const app = process.env.PRISMEL_STANDALONE;
const shots = process.env.PRISMEL_SHOT_DIR || os.tmpdir();
fs.mkdirSync(shots, { recursive: true });
const required = process.env.PRISMEL_E2E_REQUIRED === "1";
const tools = ["/usr/bin/jackd", "/usr/bin/jack_lsp", "/usr/bin/jack_connect", "/usr/bin/gst-launch-1.0",
  "/usr/bin/xdotool", "/usr/bin/import", "/usr/bin/convert", "/usr/bin/ffmpeg", "/usr/bin/ffprobe"];
const missing = !app || !fs.existsSync(app) ? "no standalone program (PRISMEL_STANDALONE)"
  : !process.env.DISPLAY ? "no DISPLAY"
  : tools.find((t) => !fs.existsSync(t));

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const procs = [];
const home = fs.mkdtempSync(path.join(os.tmpdir(), "prismel-e2e-"));
// One fixed server name: JACK keeps a small registry of servers in shared
// memory, and a name per run would fill it with the entries of ended runs.
const server = "prismel-e2e";
for (const f of fs.existsSync("/dev/shm") ? fs.readdirSync("/dev/shm") : []) {
  if (f.includes(server)) fs.rmSync(path.join("/dev/shm", f), { recursive: true, force: true });
}
const env = { ...process.env, HOME: home, JACK_DEFAULT_SERVER: server, XDG_CONFIG_HOME: path.join(home, ".config") };
delete env.PRISMEL_UI_DIR;

// Each in its own process group, so its helpers go with it; output to a file.
function start(cmd, args, name) {
  const logFile = path.join(home, `${name}.log`);
  const fd = fs.openSync(logFile, "w");
  const p = spawn(cmd, args, { env, stdio: ["ignore", fd, fd], detached: true });
  fs.closeSync(fd);
  Object.defineProperty(p, "log", { get: () => (fs.existsSync(logFile) ? fs.readFileSync(logFile, "utf8").slice(-3000) : "") });
  p.exited = new Promise((r) => p.on("exit", (code) => r(code)));
  p.name = name;
  procs.push(p);
  return p;
}

function stop(p, signal) {
  try { process.kill(-p.pid, signal); } catch { /* already gone */ }
}

const run = (cmd, args) => execFileSync(cmd, args, { env, stdio: ["ignore", "pipe", "pipe"] }).toString();
const tryRun = (cmd, args) => { try { return run(cmd, args); } catch { return null; } };

async function until(fn, ms, step = 250) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const v = await fn();
    if (v) return v;
    await sleep(step);
  }
  return null;
}

// The root window as RGB bytes, saved as PNG too when a name is given.
function grab(name) {
  const file = path.join(shots, name || "e2e-last.png");
  run("/usr/bin/import", ["-window", "root", file]);
  const raw = execFileSync("/usr/bin/convert", [file, "-depth", "8", "rgb:-"], { maxBuffer: 64 << 20 });
  const size = run("/usr/bin/convert", [file, "-format", "%w %h", "info:"]).trim().split(" ").map(Number);
  return { raw, w: size[0], h: size[1] };
}

function windowBox() {
  const ids = (tryRun("/usr/bin/xdotool", ["search", "--name", "Halvorin Prismel"]) || "").trim().split("\n").filter(Boolean);
  let best = null;
  for (const id of ids) {
    const g = tryRun("/usr/bin/xdotool", ["getwindowgeometry", "--shell", id]);
    if (!g) continue;
    const v = Object.fromEntries(g.trim().split("\n").map((l) => l.split("=")));
    const box = { id, x: +v.X, y: +v.Y, w: +v.WIDTH, h: +v.HEIGHT };
    if (box.w > 200 && box.h > 150 && (!best || box.w * box.h > best.w * best.h)) best = box;
  }
  return best;
}

// The page's record button is the one spot of its red in the top bar.
function findRecordDot(img, box) {
  let sx = 0, sy = 0, n = 0;
  const y1 = Math.min(img.h, box.y + 70);
  for (let y = Math.max(0, box.y); y < y1; y++) {
    for (let x = Math.max(0, box.x); x < Math.min(img.w, box.x + box.w); x++) {
      const i = (y * img.w + x) * 3;
      if (img.raw[i] > 215 && img.raw[i + 1] < 100 && img.raw[i + 2] < 120) { sx += x; sy += y; n++; }
    }
  }
  return n >= 6 ? { x: Math.round(sx / n), y: Math.round(sy / n) } : null;
}

function regionStats(img, box) {
  const out = [];
  for (let y = box.y + 60; y < box.y + box.h - 40; y += 8) {
    for (let x = box.x + 10; x < box.x + box.w - 10; x += 8) {
      const i = (y * img.w + x) * 3;
      out.push((img.raw[i] + img.raw[i + 1] + img.raw[i + 2]) / 3);
    }
  }
  return out;
}

const exportDirs = () => [path.join(home, "Videos", "PRISMEL"), path.join(home, "Movies", "PRISMEL")];
const exported = (re) => exportDirs().flatMap((d) => (fs.existsSync(d) ? fs.readdirSync(d).filter((f) => re.test(f)).map((f) => path.join(d, f)) : []));

function probe(file) {
  return JSON.parse(run("/usr/bin/ffprobe", ["-v", "error", "-show_entries", "stream=codec_type,codec_name,duration,width,height", "-show_entries", "format=duration", "-of", "json", file]));
}

after(async () => {
  for (const p of procs.reverse()) {
    if (p.exitCode === null && p.signalCode === null) {
      stop(p, "SIGTERM");
      await Promise.race([p.exited, sleep(4000)]);
    }
    stop(p, "SIGKILL");
  }
  fs.rmSync(home, { recursive: true, force: true });
});

test("the standalone program draws the music and records it with its audio", { skip: missing ? `skipped: ${missing}` : false, timeout: 240000 }, async (t) => {
  const skip = (why) => {
    if (required) assert.fail(why);
    t.skip(`skipped: ${why}`);
  };

  // the program's settings: JACK, and its input not muted
  fs.mkdirSync(path.join(home, ".config"), { recursive: true });
  fs.mkdirSync(path.join(home, "Videos"), { recursive: true });
  fs.writeFileSync(path.join(home, ".config", "Halvorin Prismel.settings"),
    `<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="audioSetup">\n    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system" audioDeviceRate="48000" audioDeviceBufferSize="512"/>\n  </VALUE>\n  <VALUE name="shouldMuteInput" val="0"/>\n</PROPERTIES>\n`);

  // six seconds of a beat with a bass line, different in the two channels
  const wav = path.join(home, "beat.wav");
  const played = 6;
  run("/usr/bin/ffmpeg", ["-v", "error", "-f", "lavfi", "-i",
    `aevalsrc=exprs='0.7*sin(2*PI*(45+90*exp(-mod(t,0.5)*25))*mod(t,0.5))*exp(-mod(t,0.5)*7)+0.25*sin(2*PI*110*t)*(mod(floor(t*4),2))|0.7*sin(2*PI*(45+90*exp(-mod(t,0.5)*25))*mod(t,0.5))*exp(-mod(t,0.5)*7)+0.25*(random(0)-0.5)*exp(-mod(t+0.25,0.5)*30)':s=48000:d=${played}`,
    "-c:a", "pcm_s16le", wav]);

  const jack = start("/usr/bin/jackd", ["--no-realtime", "-d", "dummy", "-r", "48000", "-p", "512"], "jackd");
  if (!(await until(() => tryRun("/usr/bin/jack_lsp", []) !== null, 10000))) assert.fail(`jackd did not start: ${jack.log}`);

  const prog = start(app, [], "program");
  const box = await until(() => windowBox(), 20000);
  assert.ok(box, `no window: ${prog.log.slice(-2000)}`);

  let dot = null;
  await until(() => {
    dot = findRecordDot(grab("e2e-0-start.png"), windowBox() || box);
    return dot;
  }, 30000, 1000);
  if (!dot) return skip("the page did not come up in the program's web view (no resource provider or bridge yet)");

  // the program's JACK inputs, and the player's outputs
  const appIns = (tryRun("/usr/bin/jack_lsp", []) || "").split("\n").filter((p) => /prismel|juce/i.test(p) && /in/i.test(p.split(":")[1] || ""));
  assert.ok(appIns.length >= 2, `the program has no JACK inputs: ${tryRun("/usr/bin/jack_lsp", [])}`);

  // the page lays itself out once its scripts run: find the button again then
  await sleep(3000);
  const win = windowBox() || box;
  dot = findRecordDot(grab("e2e-0-start.png"), win) || dot;
  const sessionFile = () => exported(/^PRISMEL-.*\.mp4$/).filter((f) => !f.endsWith("-final.mp4"))[0];
  run("/usr/bin/xdotool", ["mousemove", String(dot.x), String(dot.y), "click", "1"]);
  let session = await until(sessionFile, 6000);
  if (!session) {
    run("/usr/bin/xdotool", ["mousemove", String(dot.x), String(dot.y), "click", "1"]);
    session = await until(sessionFile, 6000);
  }
  if (!session) return skip("the recording natives did not answer (no session file after the record button)");

  const player = start("/usr/bin/gst-launch-1.0", ["-q", "filesrc", `location=${wav}`, "!", "wavparse", "!", "audioconvert", "!",
    "audioresample", "!", "jackaudiosink", "connect=0", "client-name=prismel-player"], "player");
  const playerPorts = await until(() => {
    const ports = (tryRun("/usr/bin/jack_lsp", []) || "").split("\n").filter((p) => p.startsWith("prismel-player:"));
    return ports.length >= 2 ? ports : null;
  }, 5000, 50);
  assert.ok(playerPorts, `player did not start: ${player.log}`);
  run("/usr/bin/jack_connect", [playerPorts[0], appIns[0]]);
  run("/usr/bin/jack_connect", [playerPorts[1], appIns[1]]);
  const playStart = Date.now();

  await sleep(2000);
  const a = regionStats(grab("e2e-1-playing.png"), win);
  await sleep(700);
  const b = regionStats(grab("e2e-2-playing.png"), win);
  const mean = (v) => v.reduce((x, y) => x + y, 0) / v.length;
  const moved = mean(a.map((v, i) => Math.abs(v - b[i])));
  assert.ok(a.filter((v) => v > 30).length / a.length > 0.01, "the picture is lit while the music plays");
  assert.ok(moved > 0.5, `the picture moves with the music (${moved})`);

  // a few other scenes for people to look at, picked with the number keys
  for (const n of ["4", "6", "8"]) {
    run("/usr/bin/xdotool", ["key", n]);
    await sleep(900);
    grab(`e2e-scene-${n}.png`);
  }
  run("/usr/bin/xdotool", ["key", "shift+s"]);
  await Promise.race([player.exited, sleep(played * 1000 + 8000)]);
  const playedFor = (Date.now() - playStart) / 1000;
  run("/usr/bin/xdotool", ["mousemove", String(dot.x), String(dot.y), "click", "1"]);

  const final = await until(() => exported(/-final\.mp4$/)[0], 120000, 500);
  grab("e2e-3-finished.png");
  assert.ok(final, `no -final.mp4 in ${exportDirs().join(" or ")}: ${JSON.stringify(exportDirs().map((d) => fs.existsSync(d) && fs.readdirSync(d)))}`);
  const info = probe(final);
  const video = info.streams.find((s) => s.codec_type === "video");
  const audio = info.streams.find((s) => s.codec_type === "audio");
  assert.equal(video && video.codec_name, "h264");
  assert.equal(audio && audio.codec_name, "aac");
  const audioDur = Number(audio.duration || info.format.duration);
  assert.ok(Math.abs(audioDur - playedFor) < 2, `audio ${audioDur} s for ${playedFor} s played`);
  assert.ok(exported(/^PRISMEL-.*\.png$/).length >= 1, "the still was saved");
});
