// The draw loop: each display frame takes the newest analysis frame, draws the
// scene, composites it, and hands the picture to the recorder and the stills.

import { parseFrame } from "./frame.js";
import { clampPlain } from "./params.js";
import { makePalette } from "./palette.js";
import { SCENES, VARIANTS, sceneFor } from "./scenes.js";
import { formatElapsed } from "./recorder.js";
import { AutoPilot, PhaseClock } from "./pilot.js";

// frames: the app, where the session leaves frame texts; scenes: the scene panel;
// compositor: the view that holds it; hud: the elements drawn over the picture;
// recording: what runs about once a second, while recording and while not.
export function createLoop({ frames: app, scenes, compositor: view, recorder, stills, tempo, hud, recording }) {
  const pilot = new AutoPilot();
  const clock = new PhaseClock();

  const sceneCanvas = document.createElement("canvas");
  const sceneG = sceneCanvas.getContext("2d");
  // What a scene draws through e.unfolded: composited after the fold.
  const label = { canvas: document.createElement("canvas"), x: 0, y: 0, used: false };
  const labelG = label.canvas.getContext("2d");
  function unfolded(x, y, w, h) {
    label.x = Math.floor(x);
    label.y = Math.floor(y);
    const lw = Math.max(1, Math.ceil(w)),
      lh = Math.max(1, Math.ceil(h));
    if (label.canvas.width !== lw || label.canvas.height !== lh) {
      label.canvas.width = lw;
      label.canvas.height = lh;
    }
    labelG.setTransform(1, 0, 0, 1, 0, 0);
    labelG.clearRect(0, 0, lw, lh);
    labelG.setTransform(1, 0, 0, 1, -label.x, -label.y);
    label.used = true;
    return labelG;
  }
  let lastT = performance.now();
  let time = 0;

  // Drawing resolution follows the frame rate: a web view that renders in
  // software draws fewer pixels rather than fewer pictures.
  const pace = { scale: 1, frames: 0, since: 0 };

  function adaptScale(now) {
    if (!pace.since) pace.since = now;
    pace.frames++;
    const span = now - pace.since;
    if (span < 2000) return;
    const fps = (pace.frames * 1000) / span;
    pace.frames = 0;
    pace.since = now;
    if (fps < 40 && pace.scale > 0.75) pace.scale = Math.max(0.75, pace.scale - 0.125);
    else if (fps > 57 && pace.scale < 1) pace.scale = Math.min(1, pace.scale + 0.125);
    app.fps = fps;
  }
  // A hidden web view gives no display frames: the time hidden is no sign of a slow display.
  document.addEventListener("visibilitychange", () => {
    pace.frames = 0;
    pace.since = 0;
  });

  function fitCanvas() {
    const c = view.compositor.canvas;
    // a recording draws at its own size and shape, whatever the drawing scale
    const rec = recorder.state === "starting" || recorder.state === "recording" ? recorder.size : null;
    const [w, h] = rec || view.fullDrawingSize(stills.wanted ? 1 : pace.scale);
    document.body.classList.toggle("recording-shape", !!rec);
    if (c.width !== w || c.height !== h) {
      c.width = w;
      c.height = h;
    }
    if (sceneCanvas.width !== w || sceneCanvas.height !== h) {
      sceneCanvas.width = w;
      sceneCanvas.height = h;
    }
  }

  let lastPaceNote = 0;

  function draw(now) {
    requestAnimationFrame(draw);
    const compositor = view.compositor;
    const dt = Math.min(0.1, Math.max(0.001, (now - lastT) / 1000));
    lastT = now;
    if (app.frameText !== null) {
      parseFrame(app.frameText, app.frame);
      app.frameText = null;
      app.shownAt = app.frameAt;
    }
    const f = app.frame;
    const look = app.state.look;
    time += dt * look.speed;
    clock.step(f.beatPhase, f.barPhase);
    tempo.step(f, dt, clampPlain("beatSource", app.params.beatSource));

    if (app.params.autoPilot >= 0.5 && pilot.step(f.barPhase)) {
      app.pilotScene = pilot.pick(scenes.currentSceneNumber());
      scenes.refreshSceneUi();
    } else if (app.params.autoPilot < 0.5) {
      pilot.reset();
    }

    adaptScale(now);
    fitCanvas();
    const s = sceneFor(scenes.currentSceneNumber());
    const v = VARIANTS[s.variant];
    if (s.index !== app.lastScene) {
      app.mems[s.index] = {};
      app.lastScene = s.index;
    }
    const w = sceneCanvas.width,
      h = sceneCanvas.height;
    const drive = clampPlain("react", app.params.react) / 100;
    const pal = makePalette(app.params.colour, app.params.hue, app.params.hue2, f.timbre);
    const e = {
      w,
      h,
      cx: w / 2,
      cy: h / 2,
      r: Math.min(w, h) / 2,
      t: time,
      dt: dt * look.speed,
      drive,
      pal,
      look,
      mem: app.mems[s.index],
      beats: clock.beats * look.speed,
      bars: clock.bars * look.speed,
      variant: s.variant,
      beat: tempo.phase,
      bpmText: (d) => tempo.bpmText(f, d),
      fold: v.fold(compositor.kind),
    };
    e.unfolded = e.fold ? unfolded : null;
    label.used = false;
    sceneG.setTransform(1, 0, 0, 1, 0, 0);
    sceneG.globalAlpha = 1;
    sceneG.globalCompositeOperation = "source-over";
    sceneG.clearRect(0, 0, w, h);
    SCENES[s.index].draw(sceneG, f, e);

    const fade = 1 - 0.88 * f.idle;
    const trails = look.trails * v.trailsGain;
    compositor.compose(sceneCanvas, {
      trails: trails > 0.97 ? 0.97 : trails,
      zoom: v.zoom + f.kick * 0.012 * drive,
      angle: v.angle(f),
      variant: v.shaderFold,
      glow: look.glow * (0.7 + 0.5 * f.loud * drive),
      fade,
      flash: f.kick * drive,
      mono: pal.mono,
      hard: pal.hard,
      invert: pal.invert,
      label: label.used ? label : null,
    });
    // the picture shows the moment its frame arrived (not much older than now)
    recorder.capture(compositor.canvas, Math.max(app.shownAt || now, performance.now() - 100));
    stills.takeStillIfDue();

    hud.beatDot.style.opacity = String(0.2 + 0.8 * (1 - tempo.phase));
    hud.hudText.textContent = `${tempo.bpmText(f, 1)} BPM · ${f.tsNum}/${f.tsDen}${f.playing ? " · ▶" : ""}`;
    const idle = app.framesSeen === 0 || f.idle > 0.9;
    if (idle && hud.idleNote.hidden && app.recheckAudioDevice) app.recheckAudioDevice();
    hud.idleNote.hidden = !idle;
    const idleText = app.noAudioDevice ? "No audio device could be opened · Options › Audio/MIDI Settings" : "Waiting for audio";
    if (hud.idleNote.textContent !== idleText) hud.idleNote.textContent = idleText;
    if (recorder.busy) hud.recTime.textContent = formatElapsed(recorder.elapsedMs());
    if (recorder.state === "recording" && now - lastPaceNote > 1000) {
      lastPaceNote = now;
      recording.refresh();
    } else if (!recorder.busy && now - lastPaceNote > 1000) {
      lastPaceNote = now;
      recording.prepare();
    }
  }

  return {
    pace,
    start() {
      requestAnimationFrame(draw);
    },
  };
}
