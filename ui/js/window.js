// The program's frameless window: full screen, moving it, its own buttons.

import { NATIVE } from "./bridge.js";

export function mount(root, app, bridge, ui) {
  const $ = (id) => root.getElementById(id);

  function toggleFullScreen() {
    if (app.canDrag) {
      bridge.tryCall(NATIVE.windowToggleMax);
      app.fullScreen = !app.fullScreen;
    } else if (document.fullscreenElement) {
      document.exitFullscreen?.();
    } else {
      document.documentElement.requestFullscreen?.().catch(() => ui.toast("Full screen is up to the host here"));
    }
  }

  $("btnFull").addEventListener("click", toggleFullScreen);
  // The options menu closes at once when no part of the program has the
  // keyboard, as after a drop-down list of the page took it: hand it back first.
  $("btnOptions").addEventListener("click", async () => {
    $("btnOptions").classList.add("pressed");
    await bridge.tryCall(NATIVE.hostFocus);
    bridge.tryCall(NATIVE.windowOptions);
  });
  $("btnOptions").addEventListener("pointerleave", () => $("btnOptions").classList.remove("pressed"));
  $("btnClose").addEventListener("click", () => bridge.tryCall(NATIVE.windowClose));

  // Moving the frameless window: offsets from where the drag began.
  const drag = $("drag");
  let start = null;
  drag.addEventListener("pointerdown", (e) => {
    if (!app.canDrag || e.button !== 0) return;
    start = { x: e.screenX, y: e.screenY };
    drag.setPointerCapture(e.pointerId);
    bridge.tryCall(NATIVE.windowDragStart);
  });
  let pendingMove = null,
    moving = false;
  const flushMove = async () => {
    if (moving || !pendingMove) return;
    moving = true;
    const m = pendingMove;
    pendingMove = null;
    await bridge.tryCall(NATIVE.windowDragTo, m.dx, m.dy);
    moving = false;
    flushMove();
  };
  drag.addEventListener("pointermove", (e) => {
    if (!start) return;
    pendingMove = { dx: Math.round(e.screenX - start.x), dy: Math.round(e.screenY - start.y) };
    flushMove();
  });
  const endDrag = () => {
    if (!start) return;
    start = null;
    bridge.tryCall(NATIVE.windowDragEnd);
  };
  drag.addEventListener("pointerup", endDrag);
  drag.addEventListener("pointercancel", endDrag);
  drag.addEventListener("dblclick", () => {
    if (app.canDrag) toggleFullScreen();
  });

  // once the program has said whether the page moves its window
  function showCanDrag() {
    $("drag").classList.toggle("can-drag", app.canDrag);
    $("winButtons").hidden = !app.canDrag;
  }

  return { toggleFullScreen, showCanDrag };
}
