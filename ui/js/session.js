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

  // asked again whenever the waiting note shows: a device may have been chosen since
  app.recheckAudioDevice = async () => {
    const text = await bridge.tryCall(NATIVE.getInit);
    try {
      app.noAudioDevice = typeof text === "string" && JSON.parse(text).noAudioDevice === true;
    } catch {
      /* keep what is known */
    }
  };

  const init = await bridge.tryCall(NATIVE.getInit);
  if (typeof init === "string") {
    try {
      const j = JSON.parse(init);
      ui.takeParams(j.params);
      ui.takeState(typeof j.state === "string" ? j.state : "");
      app.noAudioDevice = j.noAudioDevice === true;
    } catch {
      /* keep the defaults */
    }
  }
  bridge.emit(TO_PROGRAM.uiHello, null);

  app.canDrag = (await bridge.tryCall(NATIVE.windowCanDrag)) === true;
  ui.showCanDrag();
  ui.refreshPresets();
}
