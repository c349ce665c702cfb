// scripts/run-app where it cannot start the program: it says what is missing
// and how to get it, and ends with an error at once instead of waiting.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { spawnSync } from "node:child_process";
import { fileURLToPath } from "node:url";

const runApp = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../scripts/run-app");

// A display number no X server answers on.
let unused = 9000;
while (fs.existsSync(`/tmp/.X11-unix/X${unused}`) || fs.existsSync(`/tmp/.X${unused}-lock`)) unused++;

const cases = [
  {
    what: "nothing built",
    env: { PRISMEL_BUILD_TYPE: "NotBuiltHere", DISPLAY: `:${unused}` },
    says: [/the program is not built/, /bash scripts\/setup && bash scripts\/build/],
  },
  { what: "no display", env: { DISPLAY: undefined }, says: [/no display \(DISPLAY is not set\)/, /Xvfb :99 .*DISPLAY=:99 bash scripts\/run-app/] },
  { what: "a display nobody answers on", env: { DISPLAY: `:${unused}` }, says: [new RegExp(`cannot open the display :${unused}\\.`)] },
];

for (const c of cases) {
  test(`run-app with ${c.what}`, () => {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), "prismel-run-app-"));
    const env = { ...process.env, HOME: home, ...c.env };
    for (const [k, v] of Object.entries(env)) if (v === undefined) delete env[k];
    delete env.WAYLAND_DISPLAY;

    const started = Date.now();
    const r = spawnSync("/bin/bash", [runApp], { env, encoding: "utf8", timeout: 30000, killSignal: "SIGKILL" });
    const seconds = (Date.now() - started) / 1000;
    fs.rmSync(home, { recursive: true, force: true });

    assert.ok(seconds < 10, `ended after ${seconds} s`);
    assert.notEqual(r.status, null, `still running after ${seconds} s (${r.signal})`);
    assert.notEqual(r.status, 0);
    for (const re of c.says) assert.match(r.stderr, re);
  });
}
