// The program started where it cannot show a window: no X server behind
// DISPLAY, or one that takes the connection and never answers (a Unix socket
// and a TCP listener here). It must say so and end, not wait without a word;
// --help answers without any display.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { spawn } from "node:child_process";

const app = process.env.PRISMEL_STANDALONE;
const missing = !app || !fs.existsSync(app) ? "no standalone program (PRISMEL_STANDALONE)" : false;

const home = fs.mkdtempSync(path.join(os.tmpdir(), "prismel-nodisplay-"));
const servers = [];
const sockets = [];

after(() => {
  for (const s of sockets) s.destroy();
  for (const s of servers) s.close();
  fs.rmSync(home, { recursive: true, force: true });
});

// Runs the program and gives its exit code and output, or timedOut after ms.
function runApp(args, display, ms) {
  const env = { ...process.env, HOME: home, JACK_NO_START_SERVER: "1", JACK_DEFAULT_SERVER: "prismel-nodisplay-none" };
  if (display === null) delete env.DISPLAY;
  else env.DISPLAY = display;
  return new Promise((resolve) => {
    const p = spawn(app, args, { env, stdio: ["ignore", "pipe", "pipe"], detached: true });
    let out = "",
      err = "";
    p.stdout.on("data", (d) => (out += d));
    p.stderr.on("data", (d) => (err += d));
    const started = Date.now();
    const timer = setTimeout(() => {
      try {
        process.kill(-p.pid, "SIGKILL");
      } catch {
        /* gone */
      }
      resolve({ timedOut: true, out, err });
    }, ms);
    p.on("exit", (code) => {
      clearTimeout(timer);
      resolve({ code, out, err, seconds: (Date.now() - started) / 1000 });
    });
  });
}

// A listener that accepts and keeps every connection without a word.
function silentServer(listenArgs) {
  return new Promise((resolve, reject) => {
    const server = net.createServer((s) => sockets.push(s));
    server.once("error", reject);
    server.listen(...listenArgs, () => {
      servers.push(server);
      resolve(server);
    });
  });
}

// A display number with no X server's socket, abstract or in /tmp/.X11-unix.
function freeDisplayNumber(from) {
  const taken = fs.existsSync("/proc/net/unix") ? fs.readFileSync("/proc/net/unix", "utf8") : "";
  for (let n = from; n < from + 200; n++) {
    if (!fs.existsSync(`/tmp/.X11-unix/X${n}`) && !taken.includes(`/tmp/.X11-unix/X${n}\n`)) return n;
  }
  throw new Error("no free display number");
}

async function silentTcpDisplay() {
  for (let n = 700; n < 800; n++) {
    try {
      await silentServer([6000 + n, "127.0.0.1"]);
      return `127.0.0.1:${n}`;
    } catch {
      /* port taken: the next */
    }
  }
  throw new Error("no free port for a silent display");
}

async function silentUnixDisplay() {
  fs.mkdirSync("/tmp/.X11-unix", { recursive: true, mode: 0o1777 });
  const n = freeDisplayNumber(900);
  const file = `/tmp/.X11-unix/X${n}`;
  await silentServer([file]);
  after(() => fs.rmSync(file, { force: true }));
  return `:${n}`;
}

test(
  "without a usable display the program says so on stderr and ends non-zero",
  { skip: missing ? `skipped: ${missing}` : false, timeout: 120000 },
  async () => {
    const cases = [
      { name: "no X server behind DISPLAY", display: async () => `:${freeDisplayNumber(600)}` },
      { name: "a Unix socket that never answers", display: silentUnixDisplay },
      { name: "a TCP listener that never answers", display: silentTcpDisplay },
    ];
    for (const c of cases) {
      const display = await c.display();
      const r = await runApp([], display, 30000);
      assert.ok(!r.timedOut, `${c.name} (DISPLAY=${display}): still running after 30 s; stderr: ${r.err}`);
      assert.notEqual(r.code, 0, `${c.name}: exit code`);
      assert.match(r.err, /cannot open the display/, `${c.name}: stderr ${r.err}`);
      assert.ok(r.err.includes(display), `${c.name}: the message names ${display}: ${r.err}`);
      assert.match(r.err, /DISPLAY/, `${c.name}: the message says what to do`);
    }
  }
);

test("--help prints a short usage and exits 0, display or none", { skip: missing ? `skipped: ${missing}` : false, timeout: 60000 }, async () => {
  for (const display of [null, await silentUnixDisplay()]) {
    const r = await runApp(["--help"], display, 20000);
    assert.ok(!r.timedOut, `--help with DISPLAY=${display}: still running after 20 s`);
    assert.equal(r.code, 0, `--help: exit code; stderr ${r.err}`);
    assert.match(r.out, /^Usage: halvorin-prismel/m);
    assert.ok(r.out.split("\n").length < 20, "a short usage");
  }
});
