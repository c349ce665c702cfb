import { test } from "node:test";
import assert from "node:assert/strict";
import { Bridge } from "../../../ui/js/bridge.js";

// The web view's injected backend: what the page posts, and a way to answer.
function webView(functions) {
  const posted = [];
  const listeners = new Map();
  const win = {
    __JUCE__: {
      initialisationData: { __juce__functions: functions },
      backend: {
        emitEvent: (eventId, payload) => posted.push(JSON.parse(JSON.stringify({ eventId, payload }))),
        addEventListener: (id, fn) => {
          (listeners.get(id) || listeners.set(id, []).get(id)).push(fn);
          return [id, 0];
        },
      },
    },
  };
  const fromProgram = (id, obj) => (listeners.get(id) || []).forEach((fn) => fn(JSON.parse(JSON.stringify(obj))));
  return { win, posted, fromProgram };
}

test("native calls go out as __juce__invoke and come back by their result id", async () => {
  const wv = webView(["getInit", "deletePresetFile", "setParam"]);
  const b = new Bridge(wv.win);
  const first = b.call("getInit");
  const second = b.call("deletePresetFile", "A preset");
  const third = b.call("setParam", "hue", 90);
  assert.deepEqual(wv.posted, [
    { eventId: "__juce__invoke", payload: { name: "getInit", params: [], resultId: 0 } },
    { eventId: "__juce__invoke", payload: { name: "deletePresetFile", params: ["A preset"], resultId: 1 } },
    { eventId: "__juce__invoke", payload: { name: "setParam", params: ["hue", 90], resultId: 2 } },
  ]);
  // answers in any order; a void answer arrives as null
  wv.fromProgram("__juce__complete", { promiseId: 1, result: true });
  wv.fromProgram("__juce__complete", { promiseId: 2, result: null });
  wv.fromProgram("__juce__complete", { promiseId: 0, result: '{"params": {}, "state": null}' });
  wv.fromProgram("__juce__complete", { promiseId: 0, result: "again" });
  assert.equal(await first, '{"params": {}, "state": null}');
  assert.equal(await second, true);
  assert.equal(await third, null);
});

test("a function the program did not register is refused at once, not left hanging", async () => {
  const wv = webView(["getInit"]);
  const b = new Bridge(wv.win);
  await assert.rejects(b.call("exportAppend", "id", ""), /not available/);
  assert.equal(await b.tryCall("exportAppend", "id", ""), undefined);
  assert.equal(wv.posted.length, 0);
  const none = new Bridge({});
  assert.equal(none.connected, false);
  await assert.rejects(none.call("getInit"));
  none.emit("uiHello");
});

test("events both ways", () => {
  const wv = webView([]);
  const b = new Bridge(wv.win);
  const got = [];
  b.on("prismel-key", (o) => got.push(o.code));
  wv.fromProgram("prismel-key", { code: "KeyA" });
  b.emit("setParam", { id: "hue", v: 12 });
  b.emit("uiHello");
  assert.deepEqual(got, ["KeyA"]);
  assert.deepEqual(wv.posted, [
    { eventId: "setParam", payload: { id: "hue", v: 12 } },
    { eventId: "uiHello", payload: null },
  ]);
});
