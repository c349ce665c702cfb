// The scene grid and name, and the ways of picking a scene.

import { clampPlain } from "../params.js";
import { SCENES, SCENE_COUNT, sceneFor } from "../scenes.js";

export function mount(root, app, bridge, ui) {
  const $ = (id) => root.getElementById(id);

  function currentSceneNumber() {
    return app.pilotScene ?? clampPlain("scene", app.params.scene);
  }

  function refreshSceneUi() {
    const s = sceneFor(currentSceneNumber());
    $("sceneName").textContent = `${s.number} · ${s.name}${app.pilotScene !== null ? " · auto" : ""}`;
    root.querySelectorAll("#sceneGrid button").forEach((b, i) => b.classList.toggle("on", i === s.index));
  }

  function pickScene(n) {
    app.pilotScene = null;
    ui.sendParam("scene", n);
  }

  function stepScene(by) {
    const n = ((currentSceneNumber() - 1 + by + SCENE_COUNT) % SCENE_COUNT) + 1;
    pickScene(n);
  }

  function randomLook() {
    const r = Math.random;
    pickScene(1 + Math.floor(r() * SCENE_COUNT));
    const hue = Math.floor(r() * 360);
    ui.sendParam("hue", hue);
    ui.sendParam("hue2", (hue + 60 + Math.floor(r() * 180)) % 360);
    ui.sendParam("colour", r() < 0.7 ? (r() < 0.6 ? 0 : 4) : 1 + Math.floor(r() * 3));
    const look = app.state.look;
    look.trails = +(0.2 + r() * 0.7).toFixed(2);
    look.glow = +(0.2 + r() * 0.8).toFixed(2);
    ui.refreshLookControls();
    ui.saveStateSoon();
  }

  SCENES.forEach((sc, i) => {
    const b = document.createElement("button");
    b.textContent = `${i + 1} ${sc.name}`;
    b.addEventListener("click", () => pickScene(i + 1));
    $("sceneGrid").append(b);
  });

  return { currentSceneNumber, refreshSceneUi, pickScene, stepScene, randomLook };
}
