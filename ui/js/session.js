// The session with the program: its events to the page, the first state, hello.

import { NATIVE, TO_PROGRAM, TO_PAGE } from "./bridge.js";

export async function startSession(app, bridge, ui) {
  bridge.on(TO_PAGE.frame, (text) => {
    app.frameText = text;
    app.frameAt = performance.now();
    app.framesSeen++;
  });
  bridge.on(TO_PAGE.params, (text) => ui.takeParams(text));
  bridge.on(TO_PAGE.state, (text) => ui.takeState(typeof text === "string" ? text : ""));
  bridge.on(TO_PAGE.key, (o) => ui.runKey(o && o.code, true));

  const init = await bridge.tryCall(NATIVE.getInit);
  if (typeof init === "string") {
    try {
      const j = JSON.parse(init);
      ui.takeParams(j.params);
      ui.takeState(typeof j.state === "string" ? j.state : "");
    } catch {
      /* keep the defaults */
    }
  }
  bridge.emit(TO_PROGRAM.uiHello, null);

  app.canDrag = (await bridge.tryCall(NATIVE.windowCanDrag)) === true;
  ui.showCanDrag();
  ui.refreshPresets();
}
