// The built standalone program under a real window manager (openbox), keys
// pressed as a user presses them: a click on the picture, then a named key and
// F5. The test page leaves a preset file for each of its loads and each
// "prismel-key" it gets, so both are seen from outside the program.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { spawn, execFileSync } from "node:child_process";
import { sleep, until } from "./wait.mjs";
import { programWindows } from "./x11.mjs";
import { programUnderTest, programEnv } from "./procs.mjs";

const { app, missing, skipped } = programUnderTest(["/usr/bin/xdotool", "/usr/bin/xprop", "/usr/bin/openbox"]);
const home = fs.mkdtempSync(path.join(os.tmpdir(), "prismel-keys-"));
const env = programEnv(home, "keys-ui", "prismel-keys-none");
const presets = path.join(home, ".config", "Halvorin", "PRISMEL", "Presets");
const procs = [];

function start(cmd, args, name) {
  const fd = fs.openSync(path.join(home, `${name}.log`), "a");
  const p = spawn(cmd, args, { env, stdio: ["ignore", fd, fd], detached: true });
  fs.closeSync(fd);
  p.exited = new Promise((r) => p.on("exit", () => r(true)));
  procs.push(p);
  return p;
}

after(async () => {
  // the window manager too: nothing is left on the display
  for (const p of procs.reverse()) {
    try {
      process.kill(-p.pid, "SIGKILL");
    } catch {
      /* gone */
    }
    await Promise.race([p.exited, new Promise((r) => setTimeout(r, 5000))]);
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
const seen = (name) => {
  const f = path.join(presets, `${name}.json`);
  return fs.existsSync(f) && fs.readFileSync(f, "utf8");
};

const windowBox = (pid) => programWindows({ pid })[0] ?? null;

// The window that has the keyboard, as the X server says: its id, its name, and whose it is.
const focusAt = () => {
  const id = (tryRun("/usr/bin/xdotool", ["getwindowfocus"]) || "").trim();
  const info = id ? tryRun("/usr/bin/xwininfo", ["-id", id]) || "" : "";
  return `${id} ${(/xwininfo: Window id: (.*)/.exec(info) || [])[1] || ""} pid ${(tryRun("/usr/bin/xdotool", ["getwindowpid", id]) || "?").trim()}`;
};

test(
  "under a window manager, a click on the picture hands the keys to the program: F5 reloads, named keys arrive",
  { skip: skipped, timeout: 200000 },
  async () => {
    assert.ok(!missing, missing);
    const wm = start("/usr/bin/openbox", [], "openbox");
    // openbox owns the screen's window-manager selection once it runs
    assert.ok(
      await until(() => /_NET_SUPPORTING_WM_CHECK\(WINDOW\)/.test(tryRun("/usr/bin/xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"]) || ""), 20000),
      "the window manager did not start"
    );
    const prog = start(app, [], "program");
    assert.equal(await until(() => seen("load-edition-lite"), 90000), "?edition=lite", "the page did not load");
    const box = await until(() => windowBox(prog.pid), 30000);
    assert.ok(box, "no program window");

    const c = [String(box.x + (box.w >> 1)), String(box.y + (box.h >> 1))];
    tryRun("/usr/bin/xdotool", ["mousemove", "--sync", ...c, "click", "1"]);
    // The keys once the click's focus has settled: its hand-over travels through
    // the page, and for a second after it the program takes the keyboard back
    // from the web view's own request of the click, which may come late.
    assert.ok(await until(() => seen("focus-answered"), 30000), "the page's hand-over of the keys was not answered");
    await sleep(1500);
    // the key again until it arrives
    const key = await until(
      () => {
        tryRun("/usr/bin/xdotool", ["key", "2"]);
        return seen("key-Digit2");
      },
      30000,
      1000
    );
    assert.equal(key, "Digit2", `2 did not arrive as prismel-key; the keyboard is at ${focusAt()}`);
    tryRun("/usr/bin/xdotool", ["key", "F5"]);
    assert.equal(await until(() => seen("load-edition-lite-r-1"), 60000), "?edition=lite&r=1", `F5 did not reload the page; the keyboard is at ${focusAt()}`);
    assert.ok(wm.exitCode === null, "the window manager ended");
  }
);
