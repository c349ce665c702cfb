// The page: takes the program's frames and draws them, edits the parameters,
// keeps its look, its presets and its recordings. This file puts the parts together.

import { Bridge } from "./bridge.js";
import { newFrame } from "./frame.js";
import { defaults } from "./params.js";
import { defaultState } from "./state.js";
import { SCENES } from "./scenes.js";
import { Recorder } from "./recorder.js";
import { createEncoder, createMuxer, prepareRecording } from "./media.js";
import { TempoLock } from "./tempo.js";
import { makeToast } from "./toast.js";
import { createView } from "./view.js";
import { createStills } from "./still.js";
import { createLoop } from "./loop.js";
import { startSession } from "./session.js";
import * as windowControls from "./window.js";
import * as scenePanel from "./panels/scenes.js";
import * as paramPanel from "./panels/params.js";
import * as lookPanel from "./panels/look.js";
import * as presetPanel from "./panels/presets.js";
import * as recordPanel from "./panels/record.js";
import * as chrome from "./panels/chrome.js";

const $ = (id) => document.getElementById(id);
const query = new URLSearchParams(location.search);
const bridge = new Bridge(window);

const app = {
  params: defaults(),
  state: defaultState(),
  frame: newFrame(),
  frameText: null,
  framesSeen: 0,
  dragging: new Set(),
  pilotScene: null,
  canDrag: false,
  fullScreen: false,
  presets: [],
  mems: SCENES.map(() => ({})),
  lastScene: -1,
};
window.prismel = app; // for the tests and for a look from the web inspector

const tempo = new TempoLock();
app.tempo = tempo;

// What the parts call on each other, filled in as they are mounted.
const ui = { toast: makeToast($("toast")) };

const recorder = new Recorder({ bridge, createEncoder, createMuxer, prepare: prepareRecording, onChange: () => ui.refreshRecordUi() });
app.recorder = recorder;

function main() {
  const edition = query.get("edition");
  if (edition) $("edition").textContent = edition;
  const view = createView($("view"), { prefer2d: query.get("render") === "2d" });
  const stills = createStills(view, recorder);
  const scenes = scenePanel.mount(document, app, bridge, ui);
  Object.assign(ui, scenes);
  Object.assign(ui, paramPanel.mount(document, app, bridge, ui));
  Object.assign(ui, lookPanel.mount(document, app, bridge, ui));
  Object.assign(ui, recordPanel.mount(document, app, bridge, ui, { view, stills }));
  Object.assign(ui, presetPanel.mount(document, app, bridge, ui));
  Object.assign(ui, windowControls.mount(document, app, bridge, ui));
  Object.assign(ui, chrome.mount(document, app, bridge, ui));
  app.runKey = ui.runKey;
  const loop = createLoop({
    frames: app,
    scenes,
    compositor: view,
    recorder,
    stills,
    tempo,
    hud: { beatDot: $("beatDot"), hudText: $("hudText"), idleNote: $("idleNote"), recTime: $("recTime") },
    recording: { refresh: ui.refreshRecordUi, prepare: ui.prepareRecorder },
  });
  app.pace = loop.pace;
  ui.refreshAll();
  ui.refreshLookControls();
  startSession(app, bridge, ui);
  loop.start();
}

main();
