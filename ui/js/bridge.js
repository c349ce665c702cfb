// The page's side of the web view's native integration: events both ways and
// native functions called through "__juce__invoke", answered by "__juce__complete".
// The web view injects window.__JUCE__.backend before the page's scripts run.

// The native functions the program registers, by the names both sides use.
// The fake back end of the page tests answers the same list, and the web-view
// test compares it with what the editor registers.
export const NATIVE_FUNCTIONS = Object.freeze([
  "getInit",
  "setParam",
  "saveState",
  "uiReady",
  "hostFocus",
  "savePresetFile",
  "listUserPresets",
  "loadUserPreset",
  "deletePresetFile",
  "beginGesture",
  "endGesture",
  "exportProbe",
  "exportAppend",
  "exportAudioStart",
  "exportFinish",
  "exportStill",
  "windowCanDrag",
  "windowDragStart",
  "windowDragTo",
  "windowDragEnd",
  "windowToggleMax",
  "windowClose",
  "windowOptions",
]);
export const NATIVE = Object.freeze(Object.fromEntries(NATIVE_FUNCTIONS.map((n) => [n, n])));

// Events: the page's to the program, and the program's to the page.
export const TO_PROGRAM = Object.freeze({ setParam: "setParam", uiHello: "uiHello" });
export const TO_PAGE = Object.freeze({ frame: "prismel-frame", params: "prismel-params", state: "prismel-state", key: "prismel-key" });

export class Bridge {
  constructor(win = globalThis.window) {
    this.juce = win && win.__JUCE__;
    this.backend = this.juce && this.juce.backend;
    this.nextId = 0;
    this.pending = new Map();
    if (this.backend) {
      this.backend.addEventListener("__juce__complete", (msg) => {
        if (!msg) return;
        const entry = this.pending.get(msg.promiseId);
        if (entry) {
          this.pending.delete(msg.promiseId);
          entry.resolve(msg.result === undefined ? null : msg.result);
        }
      });
    }
  }

  get connected() {
    return !!this.backend;
  }

  // Names the program registered; a call to any other would never be answered.
  has(name) {
    const init = this.juce && this.juce.initialisationData;
    const fns = init && init.__juce__functions;
    return Array.isArray(fns) && fns.includes(name);
  }

  call(name, ...args) {
    if (!this.backend || !this.has(name)) return Promise.reject(new Error(`native function ${name} is not available`));
    const resultId = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(resultId, { resolve, reject });
      try {
        this.backend.emitEvent("__juce__invoke", { name, params: args, resultId });
      } catch (e) {
        this.pending.delete(resultId);
        reject(e);
      }
    });
  }

  // Calls a native when it exists and swallows its absence: for optional extras.
  async tryCall(name, ...args) {
    if (!this.has(name)) return undefined;
    try {
      return await this.call(name, ...args);
    } catch {
      return undefined;
    }
  }

  emit(eventId, payload) {
    if (this.backend) this.backend.emitEvent(eventId, payload === undefined ? null : payload);
  }

  on(eventId, fn) {
    if (this.backend) this.backend.addEventListener(eventId, fn);
  }
}
