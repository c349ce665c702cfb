// The program as a user gets it: installed with cmake --install into a
// temporary prefix (the VST3 into a temporary HOME), started through the link
// in bin/ from another folder, with no development ui folder to fall back on.
// The page is the real one when its own scripts ask the program for the
// preset list (which makes the preset folder) and its top bar is drawn.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { spawn, execFileSync } from "node:child_process";
import { sleep, until } from "./wait.mjs";
import { programWindows } from "./x11.mjs";

const build = process.env.PRISMEL_BUILD_DIR;
const source = process.env.PRISMEL_SOURCE_DIR;
const cmake = process.env.PRISMEL_CMAKE || "cmake";
const shots = process.env.PRISMEL_SHOT_DIR || os.tmpdir();
fs.mkdirSync(shots, { recursive: true });
const required = process.env.PRISMEL_E2E_REQUIRED === "1";
const tools = ["/usr/bin/xdotool", "/usr/bin/import", "/usr/bin/convert"];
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

// Whether the page's record button, the one spot of its red in the top bar, shows.
function recordButtonShows(name, box) {
  const file = path.join(shots, name);
  run("/usr/bin/import", ["-window", "root", file]);
  const raw = execFileSync("/usr/bin/convert", [file, "-depth", "8", "rgb:-"], { maxBuffer: 64 << 20 });
  const [w, h] = run("/usr/bin/convert", [file, "-format", "%w %h", "info:"]).trim().split(" ").map(Number);
  let n = 0;
  for (let y = Math.max(0, box.y); y < Math.min(h, box.y + 70); y++) {
    for (let x = Math.max(0, box.x); x < Math.min(w, box.x + box.w); x++) {
      const i = (y * w + x) * 3;
      if (raw[i] > 215 && raw[i + 1] < 100 && raw[i + 2] < 120) n++;
    }
  }
  return n >= 6;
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

  const installHome = path.join(tmp, "install-home");
  fs.mkdirSync(installHome);
  run(cmake, ["--install", build, "--prefix", prefix], { ...baseEnv, HOME: installHome });

  const link = path.join(prefix, "bin", "halvorin-prismel");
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
