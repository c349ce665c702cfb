// The standalone window resized from its corner under a real window manager
// (openbox), as a user drags it: press, moves, release. The window manager
// runs the resize and gets the release; afterwards a click on the page is a
// click on the page and a click on the close square closes the window. The
// test page leaves a preset file for each press it gets.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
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
const { read: note, count } = notes(home);
const pressCount = () => count("press-");

// Press on the window's bottom-right corner, move by (dx, dy) in steps, release.
async function cornerDrag(box, dx, dy) {
  const x0 = box.x + box.w - 2,
    y0 = box.y + box.h - 2;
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

test(
  "after each resize from the corner, a click on the page reaches it, and the close square closes the window",
  { skip: skipped, timeout: 240000 },
  async () => {
    assert.ok(!missing, missing);
    const wm = await startWindowManager();
    assert.ok(wm, "the window manager did not start");
    const prog = start(app, [], "program");
    assert.ok(await until(() => note("load"), 90000), `the page did not load: ${prog.log()}`);
    // the program's window, and the page's own, smaller, inside it
    const now = () => programWindows({ pid: prog.pid })[0] ?? null;
    const page = () => programWindows({ pid: prog.pid })[1] ?? null;
    assert.ok(await until(now, 30000), "no program window");
    await sleep(1000);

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

      // a click in the page, away from the corner: the page gets it where it was, the window stays
      const before = pressCount();
      const p = page();
      const at = { x: p.x + Math.round(p.w * 0.3), y: p.y + Math.round(p.h * 0.6) };
      xdo("mousemove", "--sync", at.x, at.y);
      await sleep(300);
      xdo("click", 1);
      const got = await until(() => pressCount() > before, 10000);
      await sleep(500);
      const afterClick = now();
      assert.ok(sameSize(afterClick, resized), `${d.what}: a click on the page resized the window: ${JSON.stringify([resized, afterClick])}`);
      assert.ok(got, `${d.what}: the click did not reach the page`);
      assert.equal(note(`press-${before + 1}`), `${at.x - p.x},${at.y - p.y}`, `${d.what}: the page got the click elsewhere`);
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
