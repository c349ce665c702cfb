// The standalone window resized from its corner, and from the grip drawn
// there, under a real window manager (openbox), as a user drags it: press,
// moves, release. The window manager runs the resize and gets the release;
// afterwards a click on the page is a click on the page and a click on the
// close square closes the window. The test page leaves a preset file for
// each press it gets.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { sleep, until } from "./wait.mjs";
import { programWindows } from "./x11.mjs";
import { processes, notes, programUnderTest, programEnv } from "./procs.mjs";

const { app, missing, skipped } = programUnderTest(["/usr/bin/xdotool", "/usr/bin/xprop", "/usr/bin/openbox"]);
const home = fs.mkdtempSync(path.join(os.tmpdir(), "prismel-resize-"));
const env = programEnv(home, "window-ui", "prismel-resize-none");
const { start, stopAll, tryRun, startWindowManager } = processes(env, home);
after(async () => {
  await stopAll();
  fs.rmSync(home, { recursive: true, force: true });
});
const xdo = (...args) => tryRun("/usr/bin/xdotool", args.map(String));
const { read: note, count, clear: clearNotes } = notes(home);
const pressCount = () => count("press-");

// openbox, started once for all the tests here
let wmStarted = null;
const windowManager = () => (wmStarted ??= startWindowManager());

// Press at (x0, y0), move by (dx, dy) in steps, release.
async function dragFrom(x0, y0, dx, dy) {
  xdo("mousemove", "--sync", x0, y0);
  await sleep(300);
  xdo("mousedown", 1);
  await sleep(300);
  const steps = dx || dy ? 8 : 0;
  for (let i = 1; i <= steps; i++) {
    xdo("mousemove", Math.round(x0 + (dx * i) / steps), Math.round(y0 + (dy * i) / steps));
    await sleep(80);
  }
  await sleep(300);
  xdo("mouseup", 1);
  await sleep(800);
  return { x: x0 + dx, y: y0 + dy };
}
// from the window's bottom-right corner
const cornerDrag = (box, dx, dy) => dragFrom(box.x + box.w - 2, box.y + box.h - 2, dx, dy);

const sameSize = (a, b) => Math.abs(a.w - b.w) <= 2 && Math.abs(a.h - b.h) <= 2;
const inside = (p, b) => p.x >= b.x && p.x < b.x + b.w && p.y >= b.y && p.y < b.y + b.h;

// where the corner drag's release is, and how the size should change (sign of
// dw, dh); openbox keeps the corner under the pointer, so a release is on the
// corner or, without a move, inside the window
const drags = [
  { what: "larger, released on the moved corner", dx: 120, dy: 80, grows: 1, released: "on" },
  { what: "press and release without a move", dx: 0, dy: 0, grows: 0, released: "inside" },
  { what: "smaller, released on the moved corner", dx: -300, dy: -200, grows: -1, released: "on" },
];

// The program under the window manager, its page loaded: its window, and the
// page's own, smaller, inside it.
async function startProgram() {
  const wm = await windowManager();
  assert.ok(wm, "the window manager did not start");
  clearNotes();
  const prog = start(app, [], "program");
  assert.ok(await until(() => note("load"), 90000), `the page did not load: ${prog.log()}`);
  const now = () => programWindows({ pid: prog.pid })[0] ?? null;
  const page = () => programWindows({ pid: prog.pid })[1] ?? null;
  assert.ok(await until(now, 30000), "no program window");
  await sleep(1000);
  return { wm, prog, now, page };
}

// A click in the page, away from the corner: the page gets it where it was,
// the window stays as the resize left it.
async function clickOnPage({ now, page }, resized, what) {
  const before = pressCount();
  const p = page();
  const at = { x: p.x + Math.round(p.w * 0.3), y: p.y + Math.round(p.h * 0.6) };
  xdo("mousemove", "--sync", at.x, at.y);
  await sleep(300);
  xdo("click", 1);
  const got = await until(() => pressCount() > before, 10000);
  await sleep(500);
  const afterClick = now();
  assert.ok(sameSize(afterClick, resized), `${what}: a click on the page resized the window: ${JSON.stringify([resized, afterClick])}`);
  assert.ok(got, `${what}: the click did not reach the page`);
  assert.equal(note(`press-${before + 1}`), `${at.x - p.x},${at.y - p.y}`, `${what}: the page got the click elsewhere`);
}

test(
  "after each resize from the corner, a click on the page reaches it, and the close square closes the window",
  { skip: skipped, timeout: 240000 },
  async () => {
    assert.ok(!missing, missing);
    const program = await startProgram();
    const { wm, prog, now, page } = program;

    for (const d of drags) {
      const was = now();
      const release = await cornerDrag(was, d.dx, d.dy);
      const resized = now();
      const dw = resized.w - was.w,
        dh = resized.h - was.h;
      if (d.grows > 0) assert.ok(dw > 60 && dh > 40, `${d.what}: the window did not grow: ${JSON.stringify([was, resized])}`);
      else if (d.grows < 0) assert.ok(dw < -60 && dh < -40, `${d.what}: the window did not shrink: ${JSON.stringify([was, resized])}`);
      else assert.ok(sameSize(was, resized), `${d.what}: the window changed: ${JSON.stringify([was, resized])}`);
      if (d.released === "inside") assert.ok(inside(release, resized), `${d.what}: the release was outside ${JSON.stringify([release, resized])}`);
      await clickOnPage(program, resized, d.what);
    }

    // the close square, at the page's top right
    const last = now();
    const p = page();
    const pressesBefore = pressCount();
    xdo("mousemove", "--sync", p.x + p.w - 20, p.y + 20);
    await sleep(300);
    xdo("click", 1);
    const closed = await Promise.race([prog.exited, sleep(15000).then(() => false)]);
    if (!closed)
      assert.fail(
        `a click on the close square did not close the window (now ${JSON.stringify(now())}, was ${JSON.stringify(last)}; the page got ${pressCount() - pressesBefore} press(es))`
      );
    assert.ok(wm.exitCode === null, "the window manager ended");
  }
);

const noGrab = !fs.existsSync("/usr/bin/ffmpeg") && "no /usr/bin/ffmpeg to grab the screen";

// The grip's lit pixels round the page, as they are on the screen: each as
// its distance (dx, dy) from the window's bottom-right corner, 1 for the
// last column or row.
function gripPixels(win, page) {
  const n = 24;
  const x0 = win.x + win.w - n,
    y0 = win.y + win.h - n;
  const grab = ["-v", "error", "-f", "x11grab", "-draw_mouse", "0", "-video_size", `${n}x${n}`, "-i", `${process.env.DISPLAY}+${x0},${y0}`];
  const gray = execFileSync("/usr/bin/ffmpeg", [...grab, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", "-"], { env });
  const lit = [];
  for (let r = 0; r < n; r++)
    for (let c = 0; c < n; c++) if (gray[r * n + c] > 12 && !inside({ x: x0 + c, y: y0 + r }, page)) lit.push({ dx: n - c, dy: n - r, v: gray[r * n + c] });
  return lit;
}

// Points on the drawn lines, each line a run of lit pixels at one distance
// (dx + dy) from the corner: its end up the side, its middle, its end along
// the bottom.
function gripPoints(lit) {
  const lines = [];
  for (const p of [...lit].sort((a, b) => a.dx + a.dy - (b.dx + b.dy))) {
    const line = lines.at(-1);
    if (line && p.dx + p.dy - (line[0].dx + line[0].dy) <= 1) line.push(p);
    else lines.push([p]);
  }
  const points = new Map();
  lines.forEach((line, i) => {
    const byDx = [...line].sort((a, b) => a.dx - b.dx);
    const ends = { "up the side": byDx[0], middle: byDx[byDx.length >> 1], "along the bottom": byDx.at(-1) };
    for (const [where, p] of Object.entries(ends))
      if (!points.has(`${p.dx},${p.dy}`)) points.set(`${p.dx},${p.dy}`, { what: `line ${i + 1} ${where} (${p.dx}, ${p.dy} from the corner)`, ...p });
  });
  return [...points.values()];
}

test(
  "a drag that starts on the grip's drawn lines resizes the window, and a click on the page afterwards is a click",
  { skip: skipped || (noGrab && process.env.PRISMEL_E2E_REQUIRED !== "1" ? `skipped: ${noGrab}` : false), timeout: 240000 },
  async () => {
    assert.ok(!missing, missing);
    assert.ok(!noGrab, noGrab);
    const program = await startProgram();
    const { now, page } = program;
    const lit = gripPixels(now(), page());
    assert.ok(lit.length >= 6, `no grip drawn at the corner: ${JSON.stringify(lit)}`);

    // larger and smaller in turn, so that the window stays on the screen
    for (const [i, g] of gripPoints(lit).entries()) {
      const was = now();
      const sign = i % 2 === 0 ? 1 : -1;
      await dragFrom(was.x + was.w - g.dx, was.y + was.h - g.dy, sign * 100, sign * 70);
      const resized = now();
      const dw = sign * (resized.w - was.w),
        dh = sign * (resized.h - was.h);
      assert.ok(dw > 60 && dh > 40, `a drag from the grip's ${g.what} did not resize the window: ${JSON.stringify([was, resized])}`);
      await clickOnPage(program, resized, `after a drag from the grip's ${g.what}`);
    }
  }
);
