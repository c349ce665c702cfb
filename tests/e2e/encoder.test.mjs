// The page's video encoder set-up in the program's own web view: 20 s of a
// moving picture at 1280 x 720, 30 frames a second, encoded at 8 Mbit/s as a
// recording is. The encoded video's mean bit rate is held to the chosen one.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { until } from "./wait.mjs";
import { processes, notes, programUnderTest, programEnv } from "./procs.mjs";

const { app, missing, skipped } = programUnderTest([]);
const home = fs.mkdtempSync(path.join(os.tmpdir(), "prismel-encoder-"));
// the test page with the page's own js/media.js beside it
const ui = path.join(home, "ui");
fs.mkdirSync(path.join(ui, "js"), { recursive: true });
const root = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "..");
fs.copyFileSync(path.join(root, "ui", "js", "media.js"), path.join(ui, "js", "media.js"));
fs.copyFileSync(path.join(root, "tests", "fixtures", "encoder-ui", "index.html"), path.join(ui, "index.html"));
const env = { ...programEnv(home, "", "prismel-encoder-none"), PRISMEL_UI_DIR: ui };
const { start, stopAll } = processes(env, home);
after(async () => {
  await stopAll();
  fs.rmSync(home, { recursive: true, force: true });
});
const { read: note } = notes(home);

test("20 s of 720p at 30 frames a second come out within 15 % of the chosen 8 Mbit/s", { skip: skipped, timeout: 150000 }, async () => {
  assert.ok(!missing, missing);
  const prog = start(app, [], "program");
  const done = await until(() => note("rate") || note("error"), 120000, 500);
  assert.ok(done, `the page did not finish: ${prog.log()}`);
  assert.ok(!note("error"), `the page failed: ${note("error")}`);
  const { bytes, seconds, bitrate } = JSON.parse(note("rate"));
  const bps = (bytes * 8) / seconds;
  console.log(`video ${(bps / 1e6).toFixed(2)} Mbit/s over ${seconds} s at 1280 x 720, 30 fps, for ${bitrate / 1e6} chosen`);
  assert.ok(Math.abs(bps / bitrate - 1) <= 0.15, `${(bps / 1e6).toFixed(2)} Mbit/s for ${bitrate / 1e6} chosen`);
});
