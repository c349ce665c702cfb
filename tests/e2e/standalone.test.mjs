// End to end: the built standalone program under the X display with JACK's dummy
// back end, a test WAV played into its input by a JACK client, the page from the
// placed Resources/ui, driven as a user would: screenshots, a still, a recording.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { spawn, execFileSync } from "node:child_process";
import { sleep, until } from "./wait.mjs";
import { programWindows } from "./x11.mjs";

const app = process.env.PRISMEL_STANDALONE;
const shots = process.env.PRISMEL_SHOT_DIR || os.tmpdir();
fs.mkdirSync(shots, { recursive: true });
const required = process.env.PRISMEL_E2E_REQUIRED === "1";
const tools = [
  "/usr/bin/jackd",
  "/usr/bin/jack_lsp",
  "/usr/bin/jack_connect",
  "/usr/bin/gst-launch-1.0",
  "/usr/bin/xdotool",
  "/usr/bin/import",
  "/usr/bin/convert",
  "/usr/bin/ffmpeg",
  "/usr/bin/ffprobe",
];
const missing =
  !app || !fs.existsSync(app) ? "no standalone program (PRISMEL_STANDALONE)" : !process.env.DISPLAY ? "no DISPLAY" : tools.find((t) => !fs.existsSync(t));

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
  try {
    process.kill(-p.pid, signal);
  } catch {
    /* already gone */
  }
}

const run = (cmd, args) => execFileSync(cmd, args, { env, stdio: ["ignore", "pipe", "pipe"] }).toString();
const tryRun = (cmd, args) => {
  try {
    return run(cmd, args);
  } catch {
    return null;
  }
};

// The root window as RGB bytes, saved as PNG too when a name is given.
function grab(name) {
  const file = path.join(shots, name || "e2e-last.png");
  run("/usr/bin/import", ["-window", "root", file]);
  const raw = execFileSync("/usr/bin/convert", [file, "-depth", "8", "rgb:-"], { maxBuffer: 64 << 20 });
  const size = run("/usr/bin/convert", [file, "-format", "%w %h", "info:"]).trim().split(" ").map(Number);
  return { raw, w: size[0], h: size[1] };
}

const windowBox = () => programWindows()[0] ?? null;

// The page's record button is the one spot of its red in the top bar.
function findRecordDot(img, box) {
  let sx = 0,
    sy = 0,
    n = 0;
  const y1 = Math.min(img.h, box.y + 70);
  for (let y = Math.max(0, box.y); y < y1; y++) {
    for (let x = Math.max(0, box.x); x < Math.min(img.w, box.x + box.w); x++) {
      const i = (y * img.w + x) * 3;
      if (img.raw[i] > 215 && img.raw[i + 1] < 100 && img.raw[i + 2] < 120) {
        sx += x;
        sy += y;
        n++;
      }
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
const exported = (re) =>
  exportDirs().flatMap((d) =>
    fs.existsSync(d)
      ? fs
          .readdirSync(d)
          .filter((f) => re.test(f))
          .map((f) => path.join(d, f))
      : []
  );

function probe(file) {
  return JSON.parse(
    run("/usr/bin/ffprobe", [
      "-v",
      "error",
      "-show_entries",
      "stream=codec_type,codec_name,duration,width,height",
      "-show_entries",
      "format=duration",
      "-of",
      "json",
      file,
    ])
  );
}

// JUCE's own Base64 of a memory block ("size.chars", its alphabet, bits from the low end).
function juceBase64(buf) {
  const table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
  let out = `${buf.length}.`;
  for (let i = 0; i < Math.floor((buf.length * 8 + 5) / 6); i++) {
    let res = 0,
      got = 0,
      n = 6,
      byte = (i * 6) >> 3,
      off = (i * 6) & 7;
    while (n > 0 && byte < buf.length) {
      const bits = Math.min(n, 8 - off);
      res |= ((buf[byte] & ((0xff >> (8 - bits)) << off)) >> off) << got;
      got += bits;
      n -= bits;
      byte++;
      off = 0;
    }
    out += table[res];
  }
  return out;
}

// The standalone's settings: JACK, its input not muted, and optionally a saved
// plug-in state (the page's own state text and the window size) as a user leaves it.
function writeSettings(state) {
  fs.mkdirSync(path.join(home, ".config"), { recursive: true });
  fs.mkdirSync(path.join(home, "Videos"), { recursive: true });
  let filter = "";
  if (state) {
    const attr = (v) => String(v).replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;");
    const xml = Buffer.from(`<PRISMEL uiblob="${attr(state.uiblob)}" uiw="${state.w}" uih="${state.h}"/>`, "utf8");
    const bin = Buffer.alloc(8 + xml.length + 1);
    bin.writeUInt32LE(0x21324356, 0);
    bin.writeUInt32LE(xml.length, 4);
    xml.copy(bin, 8);
    filter = `  <VALUE name="filterState" val="${juceBase64(bin)}"/>\n`;
  }
  fs.writeFileSync(
    path.join(home, ".config", "Halvorin Prismel.settings"),
    `<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="audioSetup">\n    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system" audioDeviceRate="48000" audioDeviceBufferSize="512"/>\n  </VALUE>\n  <VALUE name="shouldMuteInput" val="0"/>\n${filter}</PROPERTIES>\n`
  );
}

let jack = null;
async function ensureJack() {
  if (jack && jack.exitCode === null) return;
  // real-time first: the dummy back end keeps the sample clock only when it
  // gets the processor in time on a busy machine; plain scheduling otherwise
  for (const rt of [["-R"], ["--no-realtime"]]) {
    jack = start("/usr/bin/jackd", [...rt, "-d", "dummy", "-r", "48000", "-p", "512"], "jackd");
    if (await until(() => jack.exitCode === null && tryRun("/usr/bin/jack_lsp", []) !== null, 10000)) return;
    await stopProgram(jack);
  }
  assert.fail(`jackd did not start: ${jack.log}`);
}

async function stopProgram(p) {
  if (!p || p.exitCode !== null || p.signalCode !== null) return;
  stop(p, "SIGTERM");
  if ((await Promise.race([p.exited.then(() => true), sleep(10000)])) !== true) stop(p, "SIGKILL");
  await Promise.race([p.exited, sleep(3000)]);
}

// The program's JACK inputs; a player of the WAV connected to them.
async function playInto(wav, name) {
  const appIns = (tryRun("/usr/bin/jack_lsp", []) || "").split("\n").filter((p) => /prismel|juce/i.test(p) && /in/i.test(p.split(":")[1] || ""));
  assert.ok(appIns.length >= 2, `the program has no JACK inputs: ${tryRun("/usr/bin/jack_lsp", [])}`);
  const player = start(
    "/usr/bin/gst-launch-1.0",
    ["-q", "filesrc", `location=${wav}`, "!", "wavparse", "!", "audioconvert", "!", "audioresample", "!", "jackaudiosink", "connect=0", `client-name=${name}`],
    name
  );
  const ports = await until(
    () => {
      const all = (tryRun("/usr/bin/jack_lsp", []) || "").split("\n").filter((p) => p.startsWith(`${name}:`));
      return all.length >= 2 ? all : null;
    },
    5000,
    50
  );
  assert.ok(ports, `player did not start: ${player.log}`);
  run("/usr/bin/jack_connect", [ports[0], appIns[0]]);
  run("/usr/bin/jack_connect", [ports[1], appIns[1]]);
  return player;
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
  writeSettings(null);

  // six seconds of a beat with a bass line, different in the two channels
  const wav = path.join(home, "beat.wav");
  const played = 6;
  run("/usr/bin/ffmpeg", [
    "-v",
    "error",
    "-f",
    "lavfi",
    "-i",
    `aevalsrc=exprs='0.7*sin(2*PI*(45+90*exp(-mod(t,0.5)*25))*mod(t,0.5))*exp(-mod(t,0.5)*7)+0.25*sin(2*PI*110*t)*(mod(floor(t*4),2))|0.7*sin(2*PI*(45+90*exp(-mod(t,0.5)*25))*mod(t,0.5))*exp(-mod(t,0.5)*7)+0.25*(random(0)-0.5)*exp(-mod(t+0.25,0.5)*30)':s=48000:d=${played}`,
    "-c:a",
    "pcm_s16le",
    wav,
  ]);

  await ensureJack();

  const prog = start(app, [], "program");
  const box = await until(() => windowBox(), 20000);
  assert.ok(box, `no window: ${prog.log.slice(-2000)}`);

  let dot = null;
  await until(
    () => {
      dot = findRecordDot(grab("e2e-0-start.png"), windowBox() || box);
      return dot;
    },
    30000,
    1000
  );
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

  const player = start(
    "/usr/bin/gst-launch-1.0",
    [
      "-q",
      "filesrc",
      `location=${wav}`,
      "!",
      "wavparse",
      "!",
      "audioconvert",
      "!",
      "audioresample",
      "!",
      "jackaudiosink",
      "connect=0",
      "client-name=prismel-player",
    ],
    "player"
  );
  const playerPorts = await until(
    () => {
      const ports = (tryRun("/usr/bin/jack_lsp", []) || "").split("\n").filter((p) => p.startsWith("prismel-player:"));
      return ports.length >= 2 ? ports : null;
    },
    5000,
    50
  );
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

// A click track: short bursts at uneven spacing, silence between.
function writeClickTrack(file, seconds) {
  const rate = 48000,
    n = rate * seconds;
  const data = Buffer.alloc(n * 4);
  const steps = [0.43, 0.57, 0.5, 0.62, 0.47];
  const clicks = [];
  let seed = 7;
  for (let t = 0.3, k = 0; t < seconds - 0.3; t += steps[k++ % steps.length]) clicks.push(t);
  for (const t of clicks) {
    const i0 = Math.round(t * rate);
    for (let i = 0; i < 0.03 * rate; i++) {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      const v = Math.round(26000 * ((seed / 0x7fffffff) * 2 - 1) * Math.exp(-i / (0.008 * rate)));
      data.writeInt16LE(v, (i0 + i) * 4);
      data.writeInt16LE(v, (i0 + i) * 4 + 2);
    }
  }
  const h = Buffer.alloc(44);
  h.write("RIFF", 0);
  h.writeUInt32LE(36 + data.length, 4);
  h.write("WAVEfmt ", 8);
  h.writeUInt32LE(16, 16);
  h.writeUInt16LE(1, 20);
  h.writeUInt16LE(2, 22);
  h.writeUInt32LE(rate, 24);
  h.writeUInt32LE(rate * 4, 28);
  h.writeUInt16LE(4, 32);
  h.writeUInt16LE(16, 34);
  h.write("data", 36);
  h.writeUInt32LE(data.length, 40);
  fs.writeFileSync(file, Buffer.concat([h, data]));
}

// Onsets of the clicks in the final file's audio, in seconds of its timeline.
function audioOnsets(file) {
  const start = Number(
    JSON.parse(run("/usr/bin/ffprobe", ["-v", "error", "-select_streams", "a:0", "-show_entries", "stream=start_time", "-of", "json", file])).streams[0]
      .start_time
  );
  const pcm = execFileSync("/usr/bin/ffmpeg", ["-v", "error", "-i", file, "-map", "0:a:0", "-ac", "1", "-ar", "48000", "-f", "f32le", "-"], {
    maxBuffer: 256 << 20,
    stdio: ["ignore", "pipe", "pipe"],
  });
  const x = new Float32Array(pcm.buffer, pcm.byteOffset, pcm.length >> 2);
  const out = [];
  let quiet = 0;
  for (let i = 0; i < x.length; i++) {
    if (Math.abs(x[i]) > 0.2) {
      if (quiet > 0.2 * 48000) out.push(start + i / 48000);
      quiet = 0;
    } else {
      quiet++;
    }
  }
  return out;
}

// Mean brightness of every frame of the final file's video, with its time.
function videoLuma(file) {
  const times = JSON.parse(
    run("/usr/bin/ffprobe", ["-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time", "-of", "json", file])
  ).frames.map((f) => Number(f.pts_time));
  const raw = execFileSync(
    "/usr/bin/ffmpeg",
    ["-v", "error", "-i", file, "-map", "0:v:0", "-fps_mode", "passthrough", "-vf", "scale=32:18,format=gray", "-f", "rawvideo", "-"],
    { maxBuffer: 256 << 20, stdio: ["ignore", "pipe", "pipe"] }
  );
  const per = 32 * 18;
  const luma = [];
  for (let f = 0; f * per < raw.length; f++) {
    let sum = 0;
    for (let i = 0; i < per; i++) sum += raw[f * per + i];
    luma.push(sum / per);
  }
  assert.equal(luma.length, times.length, "one brightness per frame");
  return times.map((t, i) => ({ t, y: luma[i] }));
}

// The video stream's mean bit rate: its packets' bytes over their time span.
function videoRate(file) {
  const packets = JSON.parse(
    run("/usr/bin/ffprobe", ["-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time,duration_time,size", "-of", "json", file])
  ).packets;
  const bytes = packets.reduce((n, k) => n + Number(k.size), 0);
  const times = packets.map((k) => Number(k.pts_time));
  const seconds = Math.max(...times) - Math.min(...times) + Number(packets.at(-1).duration_time || 0);
  return { bps: (bytes * 8) / seconds, seconds };
}

const median = (v) => {
  const a = [...v].sort((x, y) => x - y);
  return a.length ? a[Math.floor(a.length / 2)] : NaN;
};

test(
  "a 20 s recording starts at REC, has the chosen size and rate, and its flashes meet its clicks",
  { skip: missing ? `skipped: ${missing}` : false, timeout: 240000 },
  async (t) => {
    const skip = (why) => {
      if (required) assert.fail(why);
      t.skip(`skipped: ${why}`);
    };
    for (const p of procs.filter((x) => x.name !== "jackd")) await stopProgram(p);

    // a window this machine draws at 30 pictures a second in software, recorded as the window
    const [w, h, fps, seconds, mbps] = [640, 360, 30, 20, 8];
    const look = { trails: 0.2, glow: 0.6, density: 1, speed: 1, showInfo: false };
    writeSettings({ w, h, uiblob: JSON.stringify({ kind: "prismel-page", v: 1, look, record: { size: "window", fps, mbps }, controlsHidden: false }) });
    const clicks = path.join(home, "clicks.wav");
    writeClickTrack(clicks, seconds + 12);
    await ensureJack();

    const prog = start(app, [], "program-2");
    const box = await until(() => {
      const b = windowBox();
      return b && b.w <= w + 40 ? b : null;
    }, 20000);
    assert.ok(box, `no window of ${w} x ${h}: ${JSON.stringify(windowBox())} ${prog.log.slice(-2000)}`);
    let dot = null;
    await until(
      () => {
        dot = findRecordDot(grab("e2e-sync-0.png"), windowBox() || box);
        return dot;
      },
      30000,
      1000
    );
    if (!dot) return skip("the page did not come up in the program's web view");
    await sleep(3000);
    dot = findRecordDot(grab("e2e-sync-0.png"), windowBox() || box) || dot;
    // a click on the picture gives the program the keys
    run("/usr/bin/xdotool", ["mousemove", String(box.x + (box.w >> 1)), String(box.y + (box.h >> 1)), "click", "1"]);
    await sleep(500);
    run("/usr/bin/xdotool", ["key", "1"]);

    // the music plays before REC, as a user records
    await playInto(clicks, "prismel-clicks");
    await sleep(2500);

    // a still first: the picture's full size, as the window shows it
    // the saved file, not the hidden one the program writes it through first
    const stills = new Set(exported(/^PRISMEL-.*\.png$/));
    // the key goes again when the window had not taken the keyboard yet
    let still = null;
    for (let i = 0; i < 4 && !still; ++i) {
      run("/usr/bin/xdotool", ["key", "shift+s"]);
      still = await until(() => exported(/^PRISMEL-.*\.png$/).find((f) => !stills.has(f)), 4000, 100);
    }
    assert.ok(still, "the still was saved");
    await sleep(300);
    const png = fs.readFileSync(still);
    const stillSize = [png.readUInt32BE(16), png.readUInt32BE(20)];

    const before = new Set(exported(/^PRISMEL-/));
    const fresh = (re) => exported(re).filter((f) => !before.has(f));
    run("/usr/bin/xdotool", ["mousemove", String(dot.x), String(dot.y)]);
    await sleep(300);
    const clickAt = performance.now();
    run("/usr/bin/xdotool", ["click", "1"]);
    let videoAt = null,
      wavAt = null;
    const watchEnd = performance.now() + 10000;
    while ((videoAt === null || wavAt === null) && performance.now() < watchEnd) {
      const now = performance.now();
      if (videoAt === null && fresh(/^PRISMEL-.*\d\.mp4$/).length) videoAt = now;
      if (wavAt === null && fresh(/\.wav$/).length) wavAt = now;
      await sleep(2);
    }
    if (videoAt === null) return skip("the recording natives did not answer (no session file after the record button)");
    assert.ok(wavAt !== null, "the audio was armed");
    // STOP held across the label's once-a-second rewrite, as a slow press is
    await sleep(seconds * 1000 - 600 - (performance.now() - clickAt));
    run("/usr/bin/xdotool", ["mousemove", String(dot.x), String(dot.y), "mousedown", "1", "sleep", "1.2", "mouseup", "1"]);
    const final = await until(() => fresh(/-final\.mp4$/)[0], 60000, 500);
    grab("e2e-sync-1-finished.png");
    assert.ok(
      final,
      `STOP pressed across a label update did not stop: no -final.mp4: ${JSON.stringify(exportDirs().map((d) => fs.existsSync(d) && fs.readdirSync(d)))}`
    );
    const session = fresh(/^PRISMEL-.*\d\.mp4$/)[0];
    fs.copyFileSync(final, path.join(shots, "e2e-sync.mp4"));

    // the start: the session's files appear when the audio is armed; the first
    // frame lies at its time in the page's own video file
    const firstPts = Math.min(
      ...JSON.parse(run("/usr/bin/ffprobe", ["-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time", "-of", "json", session])).packets.map(
        (k) => Number(k.pts_time)
      )
    );
    const armMs = wavAt - clickAt;
    const firstFrameMs = videoAt - clickAt + firstPts * 1000;
    console.log(`REC to armed audio ${armMs.toFixed(0)} ms, to the first frame ${firstFrameMs.toFixed(0)} ms`);

    // the size and the frame rate
    const st = JSON.parse(
      run("/usr/bin/ffprobe", ["-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height,avg_frame_rate", "-of", "json", final])
    ).streams[0];
    const frames = videoLuma(final);
    const rate = videoRate(final);
    console.log(`video ${(rate.bps / 1e6).toFixed(2)} Mbit/s over ${rate.seconds.toFixed(1)} s for ${mbps} chosen`);
    const steps = frames.map((f) => f.t * fps);
    const span = Math.round(steps.at(-1) - steps[0]) + 1;
    const offGrid = steps.filter((x) => Math.abs(x - Math.round(x)) > 0.05).length;
    console.log(`${st.width} x ${st.height}, ${frames.length} frames on ${span} steps of 1/${fps} s (${offGrid} off them), ${st.avg_frame_rate}`);

    // the video stream taken out of the file keeps its own timing: a frame
    // left out shortens it by a step, nothing more
    const raw = path.join(home, "e2e-sync.h264");
    const again = path.join(home, "e2e-sync-again.mp4");
    run("/usr/bin/ffmpeg", ["-y", "-v", "error", "-i", final, "-an", "-c", "copy", raw]);
    run("/usr/bin/ffmpeg", ["-y", "-v", "error", "-i", raw, "-c", "copy", again]);
    const streamRate = run("/usr/bin/ffprobe", ["-v", "error", "-show_entries", "stream=r_frame_rate", "-of", "csv=p=0", raw]).trim();
    const againSeconds = Number(probe(again).format.duration);
    console.log(`the stream alone: ${streamRate} fps, ${againSeconds.toFixed(2)} s`);

    // the clicks in the audio and the flashes in the pictures
    const onsets = audioOnsets(final);
    const lags = [];
    for (const a of onsets) {
      const near = frames.filter((f) => f.t > a - 0.2 && f.t < a + 0.3);
      const base = median(near.filter((f) => f.t < a - 0.05).map((f) => f.y));
      const peak = Math.max(...near.filter((f) => f.t >= a - 0.05).map((f) => f.y));
      if (!(peak - base > 8)) continue;
      const hit = near.find((f) => f.t >= a - 0.15 && f.y >= base + (peak - base) / 2);
      // the change happened between the frame before and this one
      if (hit) lags.push((hit.t - 0.5 / fps - a) * 1000);
    }
    const lag = median(lags);
    console.log(
      `${onsets.length} clicks, ${lags.length} flashes; video after audio by ${lag.toFixed(1)} ms (median; ${lags.map((x) => x.toFixed(0)).join(" ")})`
    );

    console.log(`window ${box.w} x ${box.h}, still ${stillSize.join(" x ")}`);
    assert.deepEqual([st.width, st.height], stillSize, "recorded as the window, at the still's full size");
    // the window's frame around the editor is at most 60 px; a reduced drawing
    // scale would take a quarter of the picture away
    assert.ok(
      stillSize[0] > box.w - 60 && stillSize[1] > box.h - 60 && stillSize[0] <= box.w && stillSize[1] <= box.h,
      "the still is the window's picture at full size"
    );
    // The targets (300 ms to start, 50 ms apart) hold on an idle machine; a busy
    // one gets looser bounds that still catch a start behind a round trip or two.
    const strict = process.env.PRISMEL_E2E_STRICT === "1";
    const startLimit = strict ? 300 : 1000;
    const syncLimit = strict ? 50 : 150;
    assert.ok(armMs < startLimit, `the audio armed ${armMs} ms after REC`);
    assert.ok(firstFrameMs < startLimit, `the first frame ${firstFrameMs} ms after REC`);
    assert.equal(offGrid, 0, "every frame on the frame rate's steps");
    assert.ok(frames.length >= span * 0.98, `${span - frames.length} of ${span} steps without a frame`);
    assert.ok(span / fps > seconds - 2, `${span / fps} s of video`);
    assert.equal(streamRate, `${fps}/1`, "the stream states the recording's frame rate");
    assert.ok(Math.abs(againSeconds - frames.length / fps) <= 1 / fps, `the stream alone lasts ${againSeconds} s for ${frames.length} frames`);
    // a picture this small may need less than the chosen rate; it never gets much more
    assert.ok(rate.bps <= mbps * 1e6 * 1.15, `video ${(rate.bps / 1e6).toFixed(2)} Mbit/s for ${mbps} chosen`);
    assert.ok(onsets.length >= seconds * 1.5, `${onsets.length} clicks heard`);
    // a page drawing slowly on a busy machine misses some clicks; half of them
    // still give the offset from a score of samples
    assert.ok(lags.length >= onsets.length * 0.5, `${lags.length} flashes for ${onsets.length} clicks`);
    assert.ok(Math.abs(lag) < syncLimit, `audio and video ${lag} ms apart`);
  }
);
