// A stand-in for the program's side of the web view bridge, injected before the
// page loads: the same window.__JUCE__ protocol, native functions answered from
// a table, and synthetic frames every 8 ms from a made-up piece of music.
(() => {
  // the page's own list (ui/js/bridge.js), put in place by the harness
  const FUNCS = window.__prismelNatives;
  const cfg = window.__fakeConfig || {};
  const listeners = new Map();
  const fake = {
    calls: [],
    events: [],
    blob: cfg.state || "",
    presets: {},
    video: [],
    stills: [],
    session: null,
    params: {
      scene: 1,
      hue: 200,
      hue2: 300,
      react: 85,
      colour: 0,
      autoPilot: 0,
      sensitivity: 0,
      attack: 10,
      release: 150,
      wBass: 1,
      wMid: 1,
      wHigh: 1,
      beatSource: 2,
    },
    silent: false,
    bpm: 120,
    conf: 0.9,
    playing: 1,
    hold: null,
    t0: performance.now(),
  };
  window.__fake = fake;
  const deliver = (id, payload) => {
    const l = listeners.get(id);
    if (l) for (const fn of l) fn(JSON.parse(JSON.stringify(payload)));
  };
  fake.emitToPage = deliver;
  const json = (o) => JSON.stringify(o);
  const handlers = {
    getInit: () => json({ params: fake.params, state: fake.blob === "" ? null : fake.blob, noAudioDevice: fake.noAudioDevice || undefined }),
    setParam: (id, v) => {
      if (id in fake.params) fake.params[id] = Number(v);
      return null;
    },
    saveState: (t) => {
      fake.blob = String(t);
      return null;
    },
    // unsorted, as a folder listing comes
    listUserPresets: () => json(Object.keys(fake.presets)),
    // true once stored, false when the folder refused it (full, unwritable)
    savePresetFile: (n, t) => {
      if (fake.presetSaveReply === false) return false;
      fake.presets[n] = t;
      return fake.presetSaveReply === undefined ? true : fake.presetSaveReply;
    },
    loadUserPreset: (n) => fake.presets[n] ?? "",
    deletePresetFile: (n) => {
      const had = n in fake.presets;
      delete fake.presets[n];
      return had;
    },
    exportProbe: () =>
      json({ dir: cfg.dir || "/fake", ffmpeg: cfg.ffmpeg !== false, ffmpegPath: cfg.ffmpeg !== false ? "/usr/bin/ffmpeg" : "", recording: !!fake.session }),
    exportAppend: (id, b64) => {
      if (fake.session && fake.session.id !== id) fake.session = null;
      if (!fake.session) fake.session = { id, bytes: 0, audio: false };
      if (cfg.failAppendAfter !== undefined && fake.video.length >= cfg.failAppendAfter)
        return json({ ok: false, bytes: fake.session.bytes, err: "disk write failed (full?)" });
      const bin = atob(String(b64));
      const u = new Uint8Array(bin.length);
      for (let i = 0; i < bin.length; i++) u[i] = bin.charCodeAt(i);
      fake.video.push(u);
      fake.session.bytes += u.length;
      return json({ ok: true, bytes: fake.session.bytes });
    },
    exportAudioStart: (id) => {
      if (!fake.session) fake.session = { id, bytes: 0 };
      fake.session.audio = true;
      return json({ video: "/fake/PRISMEL-1.mp4", ok: true, audio: "/fake/PRISMEL-1.wav" });
    },
    exportFinish: () => {
      const s = fake.session;
      fake.session = null;
      if (!s) return json({ ok: false, err: "no recording" });
      const r = { ok: s.bytes > 0, video: "/fake/PRISMEL-1.mp4", bytes: s.bytes, dropped: 0, droppedMs: 0 };
      if (s.audio) r.audio = "/fake/PRISMEL-1.wav";
      if (s.audio && s.bytes > 0 && cfg.ffmpeg !== false) r.final = "/fake/PRISMEL-1-final.mp4";
      return json(r);
    },
    exportStill: (b64) => {
      fake.stills.push(String(b64));
      return json({ ok: true, path: cfg.stillPath || "/fake/PRISMEL-1.png", bytes: 1.0 });
    },
    windowCanDrag: () => cfg.standalone === true,
  };
  window.__JUCE__ = {
    initialisationData: {
      __juce__functions: FUNCS,
      __juce__platform: ["linux"],
      __juce__registeredGlobalEventIds: [],
      __juce__sliders: [],
      __juce__toggles: [],
      __juce__comboBoxes: [],
    },
    postMessage() {},
    backend: {
      addEventListener(id, fn) {
        if (!listeners.has(id)) listeners.set(id, []);
        listeners.get(id).push(fn);
        return [id, 0];
      },
      removeEventListener() {},
      emitEvent(id, payload) {
        const p = JSON.parse(JSON.stringify(payload ?? null));
        if (id === "__juce__invoke") {
          fake.calls.push({ name: p.name, params: p.params });
          const h = handlers[p.name];
          const result = h ? h(...p.params) : null;
          // answered later, as the program does, on its own turn
          setTimeout(() => deliver("__juce__complete", { promiseId: p.resultId, result: result ?? null }), 0);
        } else {
          fake.events.push({ id, payload: p });
          if (id === "setParam" && p && p.id in fake.params) fake.params[p.id] = Number(p.v);
        }
      },
    },
  };

  // ----- synthetic frames -----
  const b64 = (bytes) => {
    let s = "";
    for (let i = 0; i < bytes.length; i++) s += String.fromCharCode(bytes[i]);
    return btoa(s);
  };
  const rows = new Uint8Array(1024);
  let hits = [0, 0, 0],
    kick = 0,
    last = 0,
    lastBeat = -1;
  // hold: a time at which the music stands still, for pictures that must not move
  fake.frameAt = (ms) => {
    const t = (fake.hold ?? ms) / 1000;
    const beatLen = 60 / fake.bpm;
    const beatPos = t / beatLen;
    const beat = Math.floor(beatPos);
    const bp = beatPos - beat;
    const barP = (beatPos / 4) % 1;
    const dt = fake.hold === null ? Math.max(0.001, t - last) : 0.1;
    last = t;
    const on = !fake.silent;
    if (beat !== lastBeat && on) {
      kick = 1;
      hits[0] = 1;
      if (beat % 2 === 1) hits[1] = 0.9;
      hits[2] = 0.6 + 0.4 * Math.random();
      lastBeat = beat;
    }
    const dec = Math.pow(0.82, dt * 60);
    kick *= dec;
    hits = hits.map((h) => h * Math.pow(0.86, dt * 60));
    const level = on ? 0.55 + 0.35 * kick : 0;
    for (let i = 0; i < 256; i++) {
      const x = i / 255;
      const shape =
        Math.exp(-x * 2.2) * (0.7 + 0.3 * kick) +
        0.25 * Math.exp(-Math.pow((x - 0.45 - 0.1 * Math.sin(t)) * 8, 2)) +
        0.15 * Math.exp(-Math.pow((x - 0.8) * 10, 2)) * hits[2];
      rows[i] = on ? Math.min(255, Math.floor(255 * shape * (0.85 + 0.15 * Math.sin(i * 0.7 + t * 9)))) : 0;
      const ph = (i / 256) * Math.PI * 2;
      const mono = Math.sin(ph * 3 + t * 2) * 0.6 * level + Math.sin(ph * 11) * 0.2 * level * kick;
      rows[256 + i] = 128 + Math.round(mono * 120);
      rows[512 + i] = 128 + Math.round(Math.sin(ph * 2 + t) * 0.7 * level * 120);
      rows[768 + i] = 128 + Math.round(Math.sin(ph * 2 + t + 0.9 + 0.5 * Math.sin(t * 0.3)) * 0.7 * level * 120);
    }
    const f = {
      v: 3,
      rows: 4,
      b: b64(rows),
      rms: level * 0.6,
      peak: level * 0.8,
      onset: kick * 0.8,
      bands: [on ? 0.3 + 0.6 * kick : 0, on ? 0.35 + 0.3 * hits[1] : 0, on ? 0.2 + 0.5 * hits[2] : 0],
      stereo: on ? 0.35 + 0.2 * Math.sin(t * 0.5) : 0,
      idle: on ? 0 : 1,
      beatPhase: bp,
      barPhase: barP,
      bpm: fake.bpm,
      playing: on ? fake.playing : 0,
      punch: kick * 0.7,
      kick: on ? kick : 0,
      note: -1,
      vel: 0,
      noteCount: 0,
      loud: level,
      hits: on ? hits : [0, 0, 0],
      timbre: [0.35 + 0.1 * Math.sin(t), 0.5, 0.2],
      ts: [0.3 * kick, 0.7],
      beatConf: on ? fake.conf : 0,
      tsNum: 4,
      tsDen: 4,
    };
    return JSON.stringify(f).replace(/\s/g, "");
  };
  if (cfg.frames !== false) {
    setInterval(() => deliver("prismel-frame", fake.frameAt(performance.now() - fake.t0)), 8);
  }
})();
