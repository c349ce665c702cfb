// What lies over the picture: the side panel, the help, hidden controls, and
// the keys that drive them all.

import { NATIVE } from "../bridge.js";
import { keyAction, reloadHref } from "../keys.js";

export function mount(root, app, bridge, ui) {
  const $ = (id) => root.getElementById(id);

  // A closed panel gives the keys back to the key table: the button that
  // opened or closed it, or a control inside it, would keep the focus, and a
  // focused control keeps the arrows.
  function keysBack(closed) {
    const f = root.activeElement;
    if (f && f !== root.body && (closed.contains(f) || $("bar").contains(f))) f.blur();
  }

  function showHelp(show) {
    $("help").hidden = !show;
    if (!show) keysBack($("help"));
  }

  function setControlsHidden(h) {
    app.state.controlsHidden = h;
    if (h) {
      $("panel").hidden = true;
      keysBack($("panel"));
      showHelp(false);
      ui.toast("Press H to show the controls");
    }
    ui.refreshLookControls();
    ui.saveStateSoon();
  }

  function togglePanel(show = $("panel").hidden) {
    if (show && app.state.controlsHidden) setControlsHidden(false);
    $("panel").hidden = !show;
    $("btnPanel").classList.toggle("on", show);
    if (show) {
      ui.refreshPresets();
      if (!app.recorder.busy) ui.refreshProbe();
    } else keysBack($("panel"));
  }

  function runKey(code, shift) {
    const a = keyAction(code, shift);
    if (!a) return false;
    switch (a.type) {
      case "scene":
        ui.pickScene(a.index + 1);
        break;
      case "sceneStep":
        ui.stepScene(a.by);
        break;
      case "hueStep":
        ui.sendParam("hue", (app.params.hue + a.by + 360) % 360);
        break;
      case "autoPilot":
        ui.sendParam("autoPilot", app.params.autoPilot >= 0.5 ? 0 : 1);
        ui.toast(app.params.autoPilot >= 0.5 ? "Auto pilot on" : "Auto pilot off");
        break;
      case "fullScreen":
        ui.toggleFullScreen();
        break;
      case "hideControls":
        setControlsHidden(!app.state.controlsHidden);
        break;
      case "randomLook":
        ui.randomLook();
        break;
      case "still":
        ui.takeStill();
        break;
      case "help":
        showHelp($("help").hidden);
        break;
      case "confirm":
        if (!$("help").hidden) showHelp(false);
        else togglePanel(true);
        break;
      case "escape":
        if (!$("help").hidden) showHelp(false);
        else if (!$("panel").hidden) togglePanel(false);
        else if (app.state.controlsHidden) setControlsHidden(false);
        else if (app.fullScreen) ui.toggleFullScreen();
        break;
    }
    return true;
  }

  $("btnPanel").addEventListener("click", () => togglePanel());
  $("btnHelp").addEventListener("click", () => showHelp($("help").hidden));
  $("help").addEventListener("click", () => showHelp(false));
  // a click on the picture hands the keyboard to the program, which passes on
  // the keys the page does not use (to the host, in a plug-in)
  $("stage").addEventListener("pointerdown", () => {
    if (!$("panel").hidden) togglePanel(false);
    bridge.tryCall(NATIVE.hostFocus);
  });
  window.addEventListener("keydown", (e) => {
    // Where the web view keeps the keyboard, F5 never reaches the program.
    if (e.code === "F5" && !e.ctrlKey && !e.metaKey && !e.altKey && !e.shiftKey) {
      e.preventDefault();
      location.replace(reloadHref(location.href));
      return;
    }
    const t = e.target;
    if (textField(t)) {
      if (e.key === "Escape") t.blur();
      return;
    }
    // select-all belongs to the text fields, not to the page's words
    if (e.code === "KeyA" && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      return;
    }
    // a focused control keeps its own keys
    if (t && /^(INPUT|SELECT|BUTTON)$/.test(t.tagName) && /^(Enter|NumpadEnter|Arrow\w+)$/.test(e.code)) return;
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    if (runKey(e.code, e.shiftKey)) e.preventDefault();
  });

  // a drag over the picture or the controls selects nothing; the fields and
  // the recording's paths still can be
  root.addEventListener("selectstart", (e) => {
    const t = e.target && e.target.nodeType === Node.ELEMENT_NODE ? e.target : e.target && e.target.parentElement;
    if (!textField(t) && !(t && t.closest(".rec-status"))) e.preventDefault();
  });

  return { runKey };
}

function textField(t) {
  return !!t && ((t.tagName === "INPUT" && t.type === "text") || t.tagName === "TEXTAREA");
}
