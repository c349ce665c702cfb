// The program's parameters: one control each, sent to the program as they change.

import { NATIVE, TO_PROGRAM } from "../bridge.js";
import { PARAMS, PARAM_BY_ID, clampPlain, toSlider, fromSlider, formatParam, readParams } from "../params.js";

export function mount(root, app, bridge, ui) {
  const $ = (id) => root.getElementById(id);
  const controls = {};

  function sendParam(id, v) {
    const value = clampPlain(id, v);
    app.params[id] = value;
    bridge.emit(TO_PROGRAM.setParam, { id, v: value });
    refreshControl(id);
  }

  function buildParamControl(p) {
    const host = $(`ctl-${p.id}`);
    if (!host) return;
    const wrap = document.createElement("div");
    wrap.className = "ctl";
    const label = document.createElement("label");
    label.textContent = p.name;
    wrap.append(label);
    let input;
    if (p.kind === "choice") {
      input = document.createElement("select");
      p.choices.forEach((c, i) => input.add(new Option(c, String(i))));
      input.addEventListener("change", () => sendParam(p.id, Number(input.value)));
      wrap.append(input);
    } else if (p.kind === "bool") {
      input = document.createElement("button");
      input.className = "toggle";
      input.addEventListener("click", () => sendParam(p.id, app.params[p.id] >= 0.5 ? 0 : 1));
      wrap.append(input);
    } else {
      input = document.createElement("input");
      input.type = "range";
      input.min = "0";
      input.max = "1000";
      input.step = "1";
      const out = document.createElement("output");
      // a drag is one gesture for the host
      input.addEventListener("pointerdown", () => {
        if (!app.dragging.has(p.id)) {
          app.dragging.add(p.id);
          bridge.tryCall(NATIVE.beginGesture, p.id);
        }
      });
      const end = () => {
        if (app.dragging.delete(p.id)) bridge.tryCall(NATIVE.endGesture, p.id);
      };
      input.addEventListener("pointerup", end);
      input.addEventListener("pointercancel", end);
      input.addEventListener("lostpointercapture", end);
      input.addEventListener("change", end);
      input.addEventListener("input", () => sendParam(p.id, fromSlider(p.id, Number(input.value) / 1000)));
      input.addEventListener("dblclick", () => sendParam(p.id, p.def));
      wrap.append(input, out);
      controls[p.id] = { input, out };
      host.append(wrap);
      return;
    }
    controls[p.id] = { input };
    host.append(wrap);
  }

  function refreshControl(id) {
    const c = controls[id];
    if (!c) return;
    const p = PARAM_BY_ID[id],
      v = app.params[id];
    if (p.kind === "choice") c.input.value = String(clampPlain(id, v));
    else if (p.kind === "bool") {
      c.input.textContent = v >= 0.5 ? "On" : "Off";
      c.input.classList.toggle("on", v >= 0.5);
    } else {
      if (!app.dragging.has(id)) c.input.value = String(Math.round(toSlider(id, v) * 1000));
      c.out.textContent = formatParam(id, v);
    }
    if (id === "scene" || id === "autoPilot") ui.refreshSceneUi();
  }

  function refreshAll() {
    for (const p of PARAMS) refreshControl(p.id);
  }

  function takeParams(obj) {
    const next = readParams(obj, { ...app.params });
    for (const p of PARAMS) {
      if (app.dragging.has(p.id)) continue; // the user's hand wins while it drags
      app.params[p.id] = next[p.id];
    }
    if (app.params.autoPilot < 0.5) app.pilotScene = null;
    refreshAll();
  }

  for (const p of PARAMS) buildParamControl(p);

  return { sendParam, refreshAll, takeParams };
}
