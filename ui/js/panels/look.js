// The page's own look and recording settings, kept by the program as the page's state.

import { NATIVE } from "../bridge.js";
import { LOOK_FIELDS, parseState, serializeState } from "../state.js";

const LOOK_NAMES = { trails: "Trails", glow: "Glow", density: "Density", speed: "Speed", showInfo: "Info" };

export function mount(root, app, bridge) {
  const $ = (id) => root.getElementById(id);
  const lookControls = {};

  for (const [key, f] of Object.entries(LOOK_FIELDS)) {
    const wrap = document.createElement("div");
    wrap.className = "ctl";
    const label = document.createElement("label");
    label.textContent = LOOK_NAMES[key];
    wrap.append(label);
    if (f.bool) {
      const b = document.createElement("button");
      b.className = "toggle";
      b.addEventListener("click", () => {
        app.state.look[key] = !app.state.look[key];
        refreshLookControls();
        saveStateSoon();
      });
      wrap.append(b);
      lookControls[key] = { b };
    } else {
      const input = document.createElement("input");
      input.type = "range";
      input.min = String(f.min);
      input.max = String(f.max);
      input.step = "0.01";
      const out = document.createElement("output");
      input.addEventListener("input", () => {
        app.state.look[key] = Number(input.value);
        refreshLookControls();
        saveStateSoon();
      });
      wrap.append(input, out);
      lookControls[key] = { input, out };
    }
    $("lookControls").append(wrap);
  }
  const rec = $("recordControls");
  const sel = (key, values, label) => {
    const wrap = document.createElement("div");
    wrap.className = "ctl";
    const l = document.createElement("label");
    l.textContent = label;
    const s = document.createElement("select");
    values.forEach(([v, text]) => s.add(new Option(text, String(v))));
    s.addEventListener("change", () => {
      const v = values.find(([x]) => String(x) === s.value)[0];
      app.state.record[key] = v;
      saveStateSoon();
    });
    wrap.append(l, s);
    rec.append(wrap);
    lookControls["rec-" + key] = { s };
  };
  sel(
    "size",
    [
      ["720p", "1280 × 720"],
      ["1080p", "1920 × 1080"],
      ["window", "As the window"],
    ],
    "Size"
  );
  sel(
    "fps",
    [
      [30, "30 fps"],
      [60, "60 fps"],
    ],
    "Frame rate"
  );
  sel(
    "mbps",
    [
      [4, "4 Mbit/s"],
      [8, "8 Mbit/s"],
      [16, "16 Mbit/s"],
      [32, "32 Mbit/s"],
    ],
    "Quality"
  );

  function refreshLookControls() {
    const look = app.state.look;
    for (const [key, c] of Object.entries(lookControls)) {
      if (key.startsWith("rec-")) {
        const v = app.state.record[key.slice(4)];
        c.s.value = String(v);
        if (c.s.value !== String(v)) c.s.selectedIndex = -1;
      } else if (c.b) {
        c.b.textContent = look[key] ? "On" : "Off";
        c.b.classList.toggle("on", !!look[key]);
      } else {
        c.input.value = String(look[key]);
        c.out.textContent = look[key].toFixed(2);
      }
    }
    document.body.classList.toggle("hidden-chrome", app.state.controlsHidden);
    $("hud").style.visibility = look.showInfo ? "" : "hidden";
  }

  let saveTimer = 0;
  function saveStateSoon() {
    clearTimeout(saveTimer);
    saveTimer = setTimeout(() => bridge.tryCall(NATIVE.saveState, serializeState(app.state)), 250);
  }

  function takeState(text) {
    app.state = parseState(text);
    refreshLookControls();
  }

  return { refreshLookControls, saveStateSoon, takeState };
}
