// The built standalone program on the X display, as a user starts it, quits
// it and kills it: its window's size and place over restarts, the web view's
// native window inside it, the folders it leaves, the processes it leaves.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { spawn, execFileSync } from "node:child_process";
import { sleep, until } from "./wait.mjs";

const app = process.env.PRISMEL_STANDALONE;
const fixtures = process.env.PRISMEL_TEST_FIXTURES;
const required = process.env.PRISMEL_E2E_REQUIRED === "1";
const tools = ["/usr/bin/xdotool", "/usr/bin/xwininfo"];
const missing =
  !app || !fs.existsSync(app) ? "no standalone program (PRISMEL_STANDALONE)" : !process.env.DISPLAY ? "no DISPLAY" : tools.find((t) => !fs.existsSync(t));
const skipped = missing && !required ? `skipped: ${missing}` : false;

const home = fs.mkdtempSync(path.join(os.tmpdir(), "prismel-desktop-"));
const env = {
  ...process.env,
  HOME: home,
  PRISMEL_UI_DIR: path.join(fixtures || "", "close-ui"),
  JACK_DEFAULT_SERVER: "prismel-desktop-none",
  JACK_NO_START_SERVER: "1",
};
for (const v of ["XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"]) delete env[v];
const procs = [];

function start() {
  const fd = fs.openSync(path.join(home, "program.log"), "a");
  const p = spawn(app, [], { env, stdio: ["ignore", fd, fd], detached: true });
  fs.closeSync(fd);
  p.exited = new Promise((r) => p.on("exit", (code, signal) => r({ code, signal })));
  procs.push(p);
  return p;
}

// The tail of what the programs printed, for a failure's message.
const programLog = () => {
  const f = path.join(home, "program.log");
  return fs.existsSync(f) ? fs.readFileSync(f, "utf8").slice(-3000) : "";
};

after(async () => {
  for (const p of procs) {
    try {
      process.kill(-p.pid, "SIGKILL");
    } catch {
      /* gone */
    }
  }
  fs.rmSync(home, { recursive: true, force: true });
});

const tryRun = (cmd, args) => {
  try {
    return execFileSync(cmd, args, { env, stdio: ["ignore", "pipe", "ignore"] }).toString();
  } catch {
    return null;
  }
};

// The program's top-level window and, from the X server's tree, the one child
// window that embeds a foreign window (the web view's), relative to it.
function windows(pid) {
  const ids = (tryRun("/usr/bin/xdotool", ["search", "--pid", String(pid), "--name", "Halvorin Prismel"]) || "").trim().split("\n").filter(Boolean);
  for (const id of ids) {
    const g = tryRun("/usr/bin/xdotool", ["getwindowgeometry", "--shell", id]);
    const tree = tryRun("/usr/bin/xwininfo", ["-tree", "-id", id]);
    if (!g || !tree) continue;
    const v = Object.fromEntries(
      g
        .trim()
        .split("\n")
        .map((l) => l.split("="))
    );
    const top = { x: +v.X, y: +v.Y, w: +v.WIDTH, h: +v.HEIGHT };
    // "  0x...  (has no name): ()  1088x668+6+6  +106+106", indented by depth
    const rows = tree
      .split("\n")
      .map((l) => {
        const m = /^(\s+)0x[0-9a-f]+ .*\s(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+-?\d+\+-?\d+\s*$/.exec(l);
        return m && { depth: m[1].length, w: +m[2], h: +m[3], x: +m[4], y: +m[5] };
      })
      .filter(Boolean);
    const first = rows.length ? rows[0].depth : 0;
    const embed = rows.find((r, i) => r.depth === first && rows[i + 1] && rows[i + 1].depth > first);
    if (top.w > 200) return { id, top, embed };
  }
  return null;
}

// The program's descendants: pid, name and state, from /proc.
function descendants(root) {
  const all = [];
  for (const d of fs.readdirSync("/proc").filter((n) => /^\d+$/.test(n))) {
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, "utf8");
      const name = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      const [state, ppid] = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      all.push({ pid: +d, ppid: +ppid, name, state });
    } catch {
      /* ended meanwhile */
    }
  }
  const out = [];
  const walk = (pid) =>
    all
      .filter((p) => p.ppid === pid)
      .forEach((p) => {
        out.push(p);
        walk(p.pid);
      });
  walk(root);
  return out;
}

const alive = (pid) => {
  try {
    return !/^\S+ \(.*\) Z/.test(fs.readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return false;
  }
};

const userFolders = () =>
  [".local/share", ".cache"]
    .flatMap((d) => {
      const dir = path.join(home, d);
      return fs.existsSync(dir) ? fs.readdirSync(dir).map((f) => `${d}/${f}`) : [];
    })
    .sort();

fs.mkdirSync(path.join(home, ".config"), { recursive: true });
fs.writeFileSync(
  path.join(home, ".config", "Halvorin Prismel.settings"),
  `<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="shouldMuteInput" val="0"/>\n</PROPERTIES>\n`
);

test("started and quit three times, the window keeps its size and place and no folder is added", { skip: skipped, timeout: 200000 }, async () => {
  assert.ok(!missing, missing);
  let first = null,
    folders = null;
  const loaded = path.join(home, ".config", "Halvorin", "PRISMEL", "Presets", "loaded.json");
  for (let run = 1; run <= 3; run++) {
    fs.rmSync(loaded, { force: true });
    const prog = start();
    // Set up once the title bar is gone and the web view's window fills the
    // editor's browser area: the window less the same frame on every side.
    const w = await until(() => {
      const w = windows(prog.pid);
      const e = w && w.embed;
      return e && e.x >= 6 && e.y === e.x && w.top.w - e.w === 2 * e.x && w.top.h - e.h === 2 * e.y && w;
    }, 60000);
    const last = windows(prog.pid);
    assert.ok(w, `run ${run}: the web view's window does not cover the browser area: ${JSON.stringify(last)}`);
    await sleep(500);
    const now = windows(prog.pid);
    if (!first) first = now.top;
    assert.deepEqual(now.top, first, `run ${run}: the window moved or changed size`);

    // The page may load after its window is in place, on a busy machine well after.
    assert.ok(await until(() => fs.existsSync(loaded), 60000), `run ${run}: the page did not load\n${programLog()}`);
    const c = { x: now.top.x + (now.top.w >> 1), y: now.top.y + (now.top.h >> 1) };
    tryRun("/usr/bin/xdotool", ["mousemove", "--sync", String(c.x), String(c.y), "click", "1"]);
    const end = await Promise.race([prog.exited, sleep(20000).then(() => null)]);
    assert.ok(end, `run ${run}: the program did not quit on the page's close; its window: ${JSON.stringify(windows(prog.pid))}\n${programLog()}`);
    assert.equal(end.code, 0);
    if (!folders) folders = userFolders();
    assert.deepEqual(userFolders(), folders, `run ${run}: folders added`);
  }
});

for (const signal of ["SIGKILL", "SIGTERM"]) {
  test(`after ${signal} nothing the program started is left running`, { skip: skipped, timeout: 120000 }, async () => {
    assert.ok(!missing, missing);
    const prog = start();
    const started = await until(() => {
      const d = descendants(prog.pid);
      return d.some((p) => p.name.startsWith("WebKitWebProces")) && d.some((p) => p.name.startsWith("WebKitNetworkPr")) && d;
    }, 60000);
    assert.ok(
      started,
      `the web view's processes did not start: ${JSON.stringify(descendants(prog.pid))}; exit ${JSON.stringify(prog.exitCode ?? prog.signalCode)}\n${programLog()}`
    );
    await sleep(500);
    const children = descendants(prog.pid);

    process.kill(prog.pid, signal);
    await prog.exited;
    const gone = await until(() => children.every((p) => !alive(p.pid)), 3000, 50);
    const left = children.filter((p) => alive(p.pid));
    for (const p of left) {
      try {
        process.kill(p.pid, "SIGKILL");
      } catch {
        /* gone */
      }
    }
    assert.ok(gone, `left running 3 s after the program's death: ${left.map((p) => `${p.name} (${p.pid})`).join(", ")}`);
  });
}
