// The program as a user gets it: installed with cmake --install into a
// temporary prefix (the VST3 into a temporary HOME), started through the link
// in bin/ from another folder, with no development ui folder to fall back on.
// The page is the real one when its own scripts ask the program for the
// preset list (which makes the preset folder) and its top bar is drawn.
// Started again and again under a window manager, with and without a JACK
// server, from a fresh home and a used one, it shows its page every time.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { spawn, execFileSync } from "node:child_process";
import { sleep, until } from "./wait.mjs";
import { programWindows, embeddedView } from "./x11.mjs";
import { processes } from "./procs.mjs";

const build = process.env.PRISMEL_BUILD_DIR;
const source = process.env.PRISMEL_SOURCE_DIR;
const cmake = process.env.PRISMEL_CMAKE || "cmake";
const shots = process.env.PRISMEL_SHOT_DIR || os.tmpdir();
fs.mkdirSync(shots, { recursive: true });
const required = process.env.PRISMEL_E2E_REQUIRED === "1";
const tools = ["/usr/bin/xdotool", "/usr/bin/xwininfo", "/usr/bin/import", "/usr/bin/convert"];
const missing =
  !build || !fs.existsSync(path.join(build, "cmake_install.cmake"))
    ? "no build tree (PRISMEL_BUILD_DIR)"
    : !process.env.DISPLAY
      ? "no DISPLAY"
      : tools.find((t) => !fs.existsSync(t));

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "prismel-installed-"));
const prefix = path.join(tmp, "prefix");
const elsewhere = path.join(tmp, "elsewhere");
fs.mkdirSync(elsewhere);
const procs = [];

const baseEnv = { ...process.env };
for (const k of ["PRISMEL_UI_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"]) delete baseEnv[k];
const run = (cmd, args, env = baseEnv) => execFileSync(cmd, args, { env, stdio: ["ignore", "pipe", "pipe"] }).toString();

const windowBox = () => programWindows()[0] ?? null;

// The page's top bar in a screenshot of an X window ("root" or an id), in
// the area of it the page should fill: the record button's red, the one spot
// of it there, and the light of the close square at the area's right end,
// where only a page as wide as the area puts it.
function topBar(name, window, area) {
  const file = path.join(shots, name);
  run("/usr/bin/import", ["-window", window, file]);
  const raw = execFileSync("/usr/bin/convert", [file, "-depth", "8", "rgb:-"], { maxBuffer: 64 << 20 });
  const [w, h] = run("/usr/bin/convert", [file, "-format", "%w %h", "info:"]).trim().split(" ").map(Number);
  let red = 0,
    right = 0;
  for (let y = Math.max(0, area.y); y < Math.min(h, area.y + 70); y++) {
    for (let x = Math.max(0, area.x); x < Math.min(w, area.x + area.w); x++) {
      const i = (y * w + x) * 3;
      if (raw[i] > 215 && raw[i + 1] < 100 && raw[i + 2] < 120) red++;
      if (x >= area.x + area.w - 70 && raw[i] > 170 && raw[i + 1] > 170 && raw[i + 2] > 170) right++;
    }
  }
  return { red: red >= 6, right: right >= 6 };
}
const recordButtonShows = (name, box) => topBar(name, "root", box).red;

let installed = null;
// Installs once into the temporary prefix (the VST3 into a home of its own).
function install() {
  if (!installed) {
    const home = path.join(tmp, "install-home");
    fs.mkdirSync(home);
    run(cmake, ["--install", build, "--prefix", prefix], { ...baseEnv, HOME: home });
    installed = { home, link: path.join(prefix, "bin", "halvorin-prismel") };
  }
  return installed;
}

after(async () => {
  for (const p of procs) {
    try {
      process.kill(-p.pid, "SIGKILL");
    } catch {
      /* gone */
    }
  }
  await sleep(300);
  fs.rmSync(tmp, { recursive: true, force: true });
});

test("the installed program started by name shows its own page", { skip: missing && !required ? `skipped: ${missing}` : false, timeout: 240000 }, async () => {
  assert.ok(!missing, missing);

  const { home: installHome, link } = install();
  const program = fs.realpathSync(link);
  assert.ok(fs.lstatSync(link).isSymbolicLink(), "bin/ holds a link to the program");
  assert.ok(fs.existsSync(path.join(path.dirname(program), "Resources", "ui", "index.html")));
  const vst3 = path.join(installHome, ".vst3", "Halvorin Prismel.vst3");
  assert.ok(fs.existsSync(path.join(vst3, "Contents", "Resources", "ui", "index.html")), "the VST3 went to the installing user's ~/.vst3");

  // Nothing installed may lead back into the source tree.
  const devUi = Buffer.from(path.join(source, "ui"));
  const vst3Module = path.join(vst3, "Contents", "x86_64-linux", "Halvorin Prismel.so");
  for (const f of [program, vst3Module]) assert.ok(!fs.readFileSync(f).includes(devUi), `${f} names ${devUi}`);

  const ways = [
    { how: "by name from PATH", cmd: "halvorin-prismel", extraPath: path.join(prefix, "bin") },
    { how: "through the link in bin/", cmd: link },
  ];
  for (const [n, way] of ways.entries()) {
    const home = path.join(tmp, `home-${n}`);
    fs.mkdirSync(home);
    const env = { ...baseEnv, HOME: home };
    if (way.extraPath) env.PATH = `${way.extraPath}:${env.PATH}`;
    const logFile = path.join(tmp, `program-${n}.log`);
    const fd = fs.openSync(logFile, "w");
    const p = spawn(way.cmd, [], { cwd: elsewhere, env, stdio: ["ignore", fd, fd], detached: true });
    fs.closeSync(fd);
    procs.push(p);
    const log = () => fs.readFileSync(logFile, "utf8").slice(-2000);

    const presets = path.join(home, ".config", "Halvorin", "PRISMEL", "Presets");
    const asked = await until(() => fs.existsSync(presets), 60000);
    assert.ok(asked, `${way.how}: the page never asked for the presets: ${log()}`);

    const box = await until(() => windowBox(), 10000);
    assert.ok(box, `${way.how}: no window`);
    const drawn = await until(() => recordButtonShows(`installed-${n}.png`, windowBox() || box), 20000, 1000);
    assert.ok(drawn, `${way.how}: the page's top bar is not drawn (${shots}/installed-${n}.png)`);

    process.kill(-p.pid, "SIGTERM");
    await until(() => p.exitCode !== null || p.signalCode !== null, 5000);
    try {
      process.kill(-p.pid, "SIGKILL");
    } catch {
      /* gone */
    }
    await until(() => !windowBox(), 5000);
  }
});

// One server name for the starts with JACK: JACK keeps a registry of servers in shared memory.
const jackServer = "prismel-installed";
const starts = [
  ...Array.from({ length: 6 }, () => ({ jack: false, home: "fresh" })),
  { jack: false, home: "used" },
  { jack: false, home: "used" },
  { jack: true, home: "fresh" },
  { jack: true, home: "used" },
];

test(
  "every start shows the page without a click: without a JACK server or with one, from a fresh home or a used one",
  { skip: missing && !required ? `skipped: ${missing}` : false, timeout: 400000 },
  async () => {
    assert.ok(!missing, missing);
    assert.ok(fs.existsSync("/usr/bin/openbox") && fs.existsSync("/usr/bin/jackd"), "openbox and jackd are needed");
    install();
    const dir = path.join(tmp, "starts");
    fs.mkdirSync(dir);
    const side = processes({ ...baseEnv, JACK_DEFAULT_SERVER: jackServer, JACK_NO_START_SERVER: "1" }, dir);
    for (const f of fs.existsSync("/dev/shm") ? fs.readdirSync("/dev/shm") : []) {
      if (f.includes(jackServer)) fs.rmSync(path.join("/dev/shm", f), { recursive: true, force: true });
    }
    try {
      assert.ok(await side.startWindowManager(), "openbox did not start");
      let jack = null,
        usedHome = null;
      const table = [];
      for (const [n, row] of starts.entries()) {
        if (row.jack && !jack) {
          for (const rt of [["-R"], ["--no-realtime"]]) {
            jack = side.start("/usr/bin/jackd", [...rt, "-d", "dummy", "-r", "48000", "-p", "512"], "jackd");
            if (await until(() => jack.exitCode === null && side.tryRun("/usr/bin/jack_lsp", []) !== null, 10000)) break;
            await side.stop(jack, "SIGKILL");
            jack = null;
          }
          assert.ok(jack, "jackd did not start");
        }
        const home = row.home === "used" ? usedHome : path.join(tmp, `start-home-${n}`);
        fs.mkdirSync(home, { recursive: true });
        const env = { ...baseEnv, HOME: home, PATH: `${path.join(prefix, "bin")}:${baseEnv.PATH}` };
        // no server to find (a name nobody runs) or JACK's; none started on demand
        Object.assign(env, { JACK_DEFAULT_SERVER: row.jack ? jackServer : "prismel-installed-none", JACK_NO_START_SERVER: "1" });
        const { start, stop } = processes(env, dir);
        const how = `start ${n + 1} (${row.jack ? "JACK" : "no JACK server"}, ${row.home} home)`;
        const prog = start("halvorin-prismel", [], `program-${n}`);
        const box = await until(() => programWindows({ pid: prog.pid })[0], 60000);
        assert.ok(box, `${how}: no window: ${prog.log()}`);
        const t0 = Date.now();
        // the web view's window shown over the editor's whole browser area, the page drawn across it
        let last = null;
        const shown = await until(
          () => {
            const top = programWindows({ pid: prog.pid })[0];
            const e = top && embeddedView(top.id);
            last = { top, e };
            if (!e || !e.view.viewable || e.view.w !== top.w - 2 * e.host.x || e.view.w !== e.host.w || e.view.h !== e.host.h) return null;
            const bar = topBar(`installed-start-${n}.png`, e.view.id, { x: 0, y: 0, w: e.view.w, h: e.view.h });
            last.bar = bar;
            return bar.red && bar.right && { top, e };
          },
          10000,
          300
        );
        table.push(`${how}: ${shown ? `page after ${Date.now() - t0} ms` : "no page"}`);
        assert.ok(shown, `${how}: the page does not show within 10 s (${shots}/installed-start-${n}.png): ${JSON.stringify(last)}`);

        if (n === starts.length - 1) {
          // the state a missed map leaves: the web view's window unmapped in a shown window
          side.tryRun("/usr/bin/xdotool", ["windowunmap", shown.e.view.id]);
          const again = await until(() => embeddedView(shown.top.id)?.view.viewable, 10000, 200);
          assert.ok(again, `${how}: the web view's window stays unmapped`);
        }
        assert.ok(await stop(prog, "SIGTERM"), `${how}: the program did not quit on SIGTERM`);
        await until(() => !programWindows({ pid: prog.pid }).length, 5000);
        if (!usedHome) usedHome = home;
      }
      console.log(table.join("\n"));
    } finally {
      await side.stopAll();
    }
  }
);
