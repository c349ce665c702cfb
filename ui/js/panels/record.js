// Recording and stills: the REC and still buttons, the recording's status and
// where recordings go.

import { NATIVE } from "../bridge.js";
import { recordSize } from "../recorder.js";
import { setBreakable } from "../dom.js";

// The label's text node is changed in place, never replaced: a press on a node
// that leaves the page before the release makes no click in WebKit.
function setLabel(el, text) {
  const node = el.firstChild;
  if (node && node.nodeType === Node.TEXT_NODE && !node.nextSibling) {
    if (node.data !== text) node.data = text;
  } else {
    el.textContent = text;
  }
}

export function mount(root, app, bridge, ui, { view, stills }) {
  const $ = (id) => root.getElementById(id);
  const recorder = app.recorder;

  function refreshRecordUi() {
    const on = recorder.busy;
    $("btnRec").classList.toggle("on", on);
    setLabel($("recLabel"), recorder.state === "finishing" ? "SAVING" : on ? "STOP" : "REC");
    $("recBadge").hidden = !on;
    const box = $("recStatus");
    box.replaceChildren();
    const lines = recorder.summary();
    if (recorder.state === "starting") lines.unshift({ kind: "info", text: "Starting…" });
    if (recorder.state === "finishing") lines.unshift({ kind: "info", text: "Finishing and muxing…" });
    for (const l of lines) {
      const d = document.createElement("div");
      d.className = l.kind;
      setBreakable(d, l.text);
      box.append(d);
    }
    if ((recorder.state === "done" || recorder.state === "failed") && lines.length) ui.toast(lines[0].text, 6000);
  }

  // Where recordings go and whether they can be muxed, as the program sees it.
  async function refreshProbe() {
    const box = $("probeInfo");
    const text = await bridge.tryCall(NATIVE.exportProbe);
    box.replaceChildren();
    if (typeof text !== "string") return;
    let p;
    try {
      p = JSON.parse(text);
    } catch {
      return;
    }
    const line = (kind, t) => {
      const d = document.createElement("div");
      d.className = kind;
      setBreakable(d, t);
      box.append(d);
    };
    if (p.dir) line("info", `Saving to ${p.dir}`);
    if (p.ffmpeg === false) line("warn", "No ffmpeg found: video and audio will be kept as separate files");
  }

  function recordSettings() {
    const [w, h] = view.viewPixels();
    const [width, height] = recordSize(app.state.record.size, w, h);
    return { width, height, fps: app.state.record.fps, mbps: app.state.record.mbps };
  }

  // The encoder and the muxer are made ready for the chosen settings before REC.
  let preparedFor = "";
  function prepareRecorder() {
    if (recorder.busy || !bridge.has(NATIVE.exportAppend)) return;
    const r = recordSettings();
    const key = JSON.stringify(r);
    if (key === preparedFor) return;
    preparedFor = key;
    recorder.prepare(r);
  }

  async function toggleRecording(e) {
    if (recorder.state === "recording") return recorder.stop();
    if (recorder.busy) return;
    if (!bridge.has(NATIVE.exportAppend)) {
      ui.toast("Recording needs the program");
      return;
    }
    // the event's own time: the page may have been busy drawing when it came
    const at = e && typeof e.timeStamp === "number" && e.timeStamp > 0 ? Math.min(e.timeStamp, performance.now()) : performance.now();
    await recorder.start({ ...recordSettings(), at });
  }

  async function takeStill() {
    if (!bridge.has(NATIVE.exportStill)) {
      ui.toast("Stills need the program");
      return;
    }
    try {
      const reply = JSON.parse((await bridge.call(NATIVE.exportStill, await stills.fullSizePicture())) || "{}");
      ui.toast(reply.ok ? `Still saved: ${reply.path}` : `Still not saved: ${reply.err || "unknown error"}`, 5000);
    } catch (e) {
      ui.toast(`Still not saved: ${e.message || e}`, 5000);
    }
  }

  $("btnRec").addEventListener("click", toggleRecording);
  $("btnStill").addEventListener("click", takeStill);

  return { refreshRecordUi, refreshProbe, prepareRecorder, takeStill };
}
