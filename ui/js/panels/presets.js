// The user's presets: the list, saving (asking before a file is replaced), loading, deleting.

import { NATIVE } from "../bridge.js";
import { presetText, parsePreset, cleanPresetName, parsePresetList, presetBase } from "../state.js";

export function mount(root, app, bridge, ui) {
  const $ = (id) => root.getElementById(id);

  async function refreshPresets() {
    const list = parsePresetList(await bridge.tryCall(NATIVE.listUserPresets));
    app.presets = list;
    const ul = $("presetList");
    ul.replaceChildren();
    if (list.length === 0) {
      const li = document.createElement("li");
      li.className = "empty";
      li.textContent = bridge.has(NATIVE.listUserPresets) ? "No presets yet" : "Presets need the program";
      ul.append(li);
    }
    for (const name of list) {
      const li = document.createElement("li");
      const span = document.createElement("span");
      span.textContent = name;
      span.title = "Load";
      span.addEventListener("click", () => loadPreset(name));
      const del = document.createElement("button");
      del.textContent = "Delete";
      del.addEventListener("click", async () => {
        const ok = await bridge.tryCall(NATIVE.deletePresetFile, name);
        ui.toast(ok ? `Deleted “${name}”` : `Could not delete “${name}”`);
        refreshPresets();
      });
      li.append(span, del);
      ul.append(li);
    }
  }

  // A name whose file exists already is saved over only once the user says so.
  async function savePreset(replace = false) {
    const name = cleanPresetName($("presetName").value);
    const base = presetBase(name);
    askReplace(null);
    if (!base) {
      ui.toast("Give the preset a name");
      return;
    }
    if (!replace) {
      const existing = parsePresetList(await bridge.tryCall(NATIVE.listUserPresets));
      if (existing.includes(base)) {
        askReplace(base);
        return;
      }
    }
    // false: the program could not store the file (a full or unwritable folder)
    const saved = await bridge.tryCall(NATIVE.savePresetFile, name, presetText(app.state.look, app.params));
    if (saved === false) {
      ui.toast(`Could not save preset “${base}”`);
      return;
    }
    $("presetName").value = "";
    ui.toast(`Saved preset “${base}”`);
    refreshPresets();
  }

  function askReplace(base) {
    $("presetAsk").hidden = base === null;
    if (base !== null) $("presetAskText").textContent = `“${base}” exists. Replace it?`;
  }

  async function loadPreset(name) {
    const p = parsePreset(await bridge.tryCall(NATIVE.loadUserPreset, name));
    if (!p) {
      ui.toast(`“${name}” is not a preset this page can read`);
      return;
    }
    app.state.look = p.look;
    for (const [id, v] of Object.entries(p.params)) ui.sendParam(id, v);
    app.pilotScene = null;
    ui.refreshLookControls();
    ui.saveStateSoon();
    ui.toast(`Loaded “${name}”`);
  }

  $("presetForm").addEventListener("submit", (e) => {
    e.preventDefault();
    savePreset();
  });
  $("presetReplace").addEventListener("click", () => savePreset(true));
  $("presetKeep").addEventListener("click", () => askReplace(null));
  $("presetName").addEventListener("input", () => askReplace(null));

  return { refreshPresets };
}
