// Processes of the end-to-end tests: each in its own process group (so its
// helpers go with it), its output to a file in the test's folder.
import fs from "node:fs";
import path from "node:path";
import { spawn, execFileSync } from "node:child_process";
import { sleep, until } from "./wait.mjs";

export function processes(env, dir) {
  const procs = [];
  const start = (cmd, args, name) => {
    const logFile = path.join(dir, `${name}.log`);
    const fd = fs.openSync(logFile, "a");
    const p = spawn(cmd, args, { env, stdio: ["ignore", fd, fd], detached: true });
    fs.closeSync(fd);
    p.exited = new Promise((r) => p.on("exit", () => r(true)));
    p.log = () => (fs.existsSync(logFile) ? fs.readFileSync(logFile, "utf8").slice(-2000) : "");
    procs.push(p);
    return p;
  };
  // true once it has ended, false when it is still there after ms
  const stop = async (p, signal = "SIGTERM", ms = 15000) => {
    try {
      process.kill(-p.pid, signal);
    } catch {
      /* gone */
    }
    return Promise.race([p.exited, sleep(ms).then(() => false)]);
  };
  const stopAll = async () => {
    for (const p of procs.reverse()) await stop(p, "SIGKILL", 5000);
  };
  const tryRun = (cmd, args) => {
    try {
      return execFileSync(cmd, args, { env, stdio: ["ignore", "pipe", "ignore"] }).toString();
    } catch {
      return null;
    }
  };
  // openbox, once it owns the screen's window-manager selection
  const startWindowManager = async () => {
    const wm = start("/usr/bin/openbox", [], "openbox");
    const up = await until(() => /_NET_SUPPORTING_WM_CHECK\(WINDOW\)/.test(tryRun("/usr/bin/xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"]) || ""), 20000);
    return up ? wm : null;
  };
  return { start, stop, stopAll, tryRun, startWindowManager };
}

// The preset files a test page leaves through "savePresetFile".
export function notes(home) {
  const dir = path.join(home, ".config", "Halvorin", "PRISMEL", "Presets");
  return {
    dir,
    read: (name) => {
      const f = path.join(dir, `${name}.json`);
      return fs.existsSync(f) && fs.readFileSync(f, "utf8");
    },
    count: (prefix) => (fs.existsSync(dir) ? fs.readdirSync(dir).filter((f) => f.startsWith(prefix)).length : 0),
    clear: () => fs.rmSync(dir, { recursive: true, force: true }),
  };
}

// The program under test and what a test of it lacks: a reason to skip, or,
// with PRISMEL_E2E_REQUIRED=1, a reason to fail (skipped is then false).
export function programUnderTest(tools) {
  const app = process.env.PRISMEL_STANDALONE;
  const missing =
    !app || !fs.existsSync(app) ? "no standalone program (PRISMEL_STANDALONE)" : !process.env.DISPLAY ? "no DISPLAY" : tools.find((t) => !fs.existsSync(t));
  const skipped = missing && process.env.PRISMEL_E2E_REQUIRED !== "1" ? `skipped: ${missing}` : false;
  return { app, missing, skipped };
}

// The program's environment: its own home, a test page from the fixtures, and
// no JACK server to find or start.
export function programEnv(home, ui, jackServer) {
  const env = {
    ...process.env,
    HOME: home,
    PRISMEL_UI_DIR: path.join(process.env.PRISMEL_TEST_FIXTURES || "", ui),
    JACK_DEFAULT_SERVER: jackServer,
    JACK_NO_START_SERVER: "1",
  };
  for (const v of ["XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"]) delete env[v];
  return env;
}
