// The standalone program's audio device over restarts, as a user meets it: a
// start while no JACK server runs, quit, then JACK started and the program
// started again, with nothing touched in its settings in between. The test
// page leaves preset files saying what the program reported and whether a
// frame carried sound.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { until } from "./wait.mjs";
import { processes, notes } from "./procs.mjs";

const app = process.env.PRISMEL_STANDALONE;
const fixtures = process.env.PRISMEL_TEST_FIXTURES;
const required = process.env.PRISMEL_E2E_REQUIRED === "1";
const tools = ["/usr/bin/jackd", "/usr/bin/jack_lsp", "/usr/bin/jack_connect", "/usr/bin/gst-launch-1.0"];
const missing =
  !app || !fs.existsSync(app) ? "no standalone program (PRISMEL_STANDALONE)" : !process.env.DISPLAY ? "no DISPLAY" : tools.find((t) => !fs.existsSync(t));
const skipped = missing && !required ? `skipped: ${missing}` : false;

const home = fs.mkdtempSync(path.join(os.tmpdir(), "prismel-audiodev-"));
// one fixed name: JACK keeps a registry of servers in shared memory
const server = "prismel-audiodev";
for (const f of fs.existsSync("/dev/shm") ? fs.readdirSync("/dev/shm") : []) {
  if (f.includes(server)) fs.rmSync(path.join("/dev/shm", f), { recursive: true, force: true });
}
const env = { ...process.env, HOME: home, JACK_DEFAULT_SERVER: server, JACK_NO_START_SERVER: "1", PRISMEL_UI_DIR: path.join(fixtures || "", "audio-ui") };
for (const v of ["XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"]) delete env[v];
const settingsFile = path.join(home, ".config", "Halvorin Prismel.settings");
const { start, stop, stopAll, tryRun } = processes(env, home);
after(async () => {
  await stopAll();
  fs.rmSync(home, { recursive: true, force: true });
});
const { read: note, clear: clearNotes } = notes(home);

// `jack_lsp -c`: each port of the program with the ports it is connected to.
function programPorts() {
  const lines = (tryRun("/usr/bin/jack_lsp", ["-c"]) || "").split("\n");
  const ports = {};
  let current = null;
  for (const l of lines) {
    if (!l.trim()) continue;
    if (!/^\s/.test(l)) {
      const client = l.split(":")[0];
      current = /prismel|juce/i.test(client) && client !== "prismel-tone" ? l.trim() : null;
      if (current) ports[current] = [];
    } else if (current) {
      ports[current].push(l.trim());
    }
  }
  return ports;
}

// Starts the program with JACK running: told of a device, its inputs
// connected to the system's, and a tone played into them heard in a frame.
async function startAndHear(how) {
  clearNotes();
  const prog = start(app, [], `program-${how.replace(/\W+/g, "-")}`);
  assert.ok(await until(() => note("init-device"), 90000), `${how}: the page was not told of a device: ${prog.log()}`);
  const ports = await until(() => {
    const p = programPorts();
    const ins = Object.keys(p).filter((n) => /in/i.test(n.split(":")[1] || ""));
    return ins.length >= 2 && ins.every((n) => p[n].some((c) => c.startsWith("system:capture"))) ? p : null;
  }, 20000);
  assert.ok(ports, `${how}: the program's inputs are not connected to the system's: ${JSON.stringify(programPorts())}`);

  // sound played into its inputs reaches the page's frames
  const ins = Object.keys(ports).filter((n) => /in/i.test(n.split(":")[1] || ""));
  const player = start(
    "/usr/bin/gst-launch-1.0",
    [
      "-q",
      "audiotestsrc",
      "wave=sine",
      "freq=220",
      "volume=0.5",
      "!",
      "audioconvert",
      "!",
      "audio/x-raw,channels=2",
      "!",
      "jackaudiosink",
      "connect=0",
      "client-name=prismel-tone",
    ],
    "player"
  );
  const outs = await until(() => {
    const all = (tryRun("/usr/bin/jack_lsp", []) || "").split("\n").filter((p) => p.startsWith("prismel-tone:"));
    return all.length >= 2 ? all : null;
  }, 10000);
  assert.ok(outs, `the player did not start: ${player.log()}`);
  tryRun("/usr/bin/jack_connect", [outs[0], ins[0]]);
  tryRun("/usr/bin/jack_connect", [outs[1], ins[1]]);
  assert.ok(await until(() => note("sound"), 20000), `${how}: no frame carried the sound`);
  await stop(player, "SIGKILL");
  assert.ok(await stop(prog, "SIGINT"), `${how}: the program did not quit on SIGINT`);
}

test(
  "a start without a JACK server leaves the device choice alone: the next start with JACK is connected and hears sound",
  { skip: skipped, timeout: 240000 },
  async () => {
    assert.ok(!missing, missing);
    // the user's choice, as the settings dialog leaves it: JACK, its system ports
    fs.mkdirSync(path.dirname(settingsFile), { recursive: true });
    fs.writeFileSync(
      settingsFile,
      `<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="audioSetup">\n    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system" audioDeviceRate="48000" audioDeviceBufferSize="512"/>\n  </VALUE>\n  <VALUE name="shouldMuteInput" val="0"/>\n</PROPERTIES>\n`
    );

    // 1: no server; the page is told that no device is open; quit as a user does
    const first = start(app, [], "program-1");
    const told = await until(() => note("init-no-device") || note("init-device"), 90000);
    assert.ok(told, `the page did not load: ${first.log()}`);
    assert.ok(note("init-no-device"), `the page was not told that no audio device is open: ${told}`);
    assert.ok(await stop(first, "SIGINT"), "the program did not quit on SIGINT");
    const saved = fs.readFileSync(settingsFile, "utf8");
    assert.match(saved, /audioInputDeviceName="system"/, `the saved input was lost: ${saved}`);
    assert.match(saved, /audioOutputDeviceName="system"/, `the saved output was lost: ${saved}`);

    // 2: JACK runs now (real-time when it can, plain scheduling otherwise)
    let jack = null;
    for (const rt of [["-R"], ["--no-realtime"]]) {
      jack = start("/usr/bin/jackd", [...rt, "-d", "dummy", "-r", "48000", "-p", "512"], "jackd");
      if (await until(() => jack.exitCode === null && tryRun("/usr/bin/jack_lsp", []) !== null, 10000)) break;
      await stop(jack, "SIGKILL");
      jack = null;
    }
    assert.ok(jack, "jackd did not start");

    // as the first start left the settings, and as a start without a device
    // could leave them before: a choice of no device at all
    const poisoned = saved.replace(/audio(In|Out)putDeviceName="system"/g, 'audio$1putDeviceName=""');
    for (const [how, text] of [
      ["left by the start without a server", saved],
      ["naming no device", poisoned],
    ]) {
      fs.writeFileSync(settingsFile, text);
      await startAndHear(how);
    }
  }
);
