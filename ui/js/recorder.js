// Recording: the page's picture, encoded as H.264 by the web view (WebCodecs),
// muxed into fragmented MP4 and streamed to the program in order as Base64
// chunks under one session name. The program records its audio alongside and
// muxes both when the recording is finished.

import { NATIVE } from "./bridge.js";
import { encodeBase64 } from "./frame.js";

const SEND_LIMIT = 512 * 1024;
// Seconds of frames waiting in the encoder beyond which a due frame is left
// out: a repeat sooner than a new picture (a repeat holds no copy of its own).
const QUEUE_LIMIT_SECONDS = 2;
const REPEAT_LIMIT_SECONDS = 0.5;

export function parseReply(text) {
  if (text && typeof text === "object") return text;
  if (typeof text !== "string" || text === "") return {};
  try {
    const j = JSON.parse(text);
    return j && typeof j === "object" ? j : {};
  } catch {
    return {};
  }
}

export function sessionName(now = Date.now(), rnd = Math.random()) {
  return `rec-${now.toString(36)}-${Math.floor(rnd * 1e9).toString(36)}`;
}

// Even dimensions for a recording of the given size setting; "window" takes the
// window's own pixel size (not the drawing's, which may be reduced).
export function recordSize(setting, viewW, viewH) {
  const even = (v) => Math.max(2, Math.round(v / 2) * 2);
  if (setting === "window") {
    const scale = Math.min(1, 1920 / viewW, 1080 / viewH);
    return [even(viewW * scale), even(viewH * scale)];
  }
  const h = setting === "1080p" ? 1080 : 720;
  return [even((h * 16) / 9), h];
}

export function formatElapsed(ms) {
  const s = Math.max(0, Math.floor(ms / 1000));
  const m = Math.floor(s / 60);
  return `${String(m).padStart(2, "0")}:${String(s % 60).padStart(2, "0")}`;
}

// States: idle -> starting -> recording -> finishing -> done | failed; a done or
// failed recorder may start again.
export class Recorder {
  constructor({ bridge, createEncoder, createMuxer, prepare = async () => {}, now = () => performance.now(), onChange = () => {} }) {
    this.bridge = bridge;
    this.createEncoder = createEncoder;
    this.createMuxer = createMuxer;
    this.prepareMedia = prepare;
    this.now = now;
    this.onChange = onChange;
    this.state = "idle";
    this.reset();
  }

  reset() {
    this.id = "";
    this.queue = [];
    this.queued = 0;
    this.sent = 0;
    this.written = 0;
    this.sending = null;
    this.sessionOpen = false;
    this.t0 = null;
    this.size = null;
    this.pressedAt = null;
    this.armedAt = null;
    this.firstFrameAt = null;
    this.nextSlot = 0;
    this.lastKeySlot = -Infinity;
    this.frames = 0;
    this.firstSlot = null;
    this.lastSlot = null;
    this.videoBytes = 0;
    this.pictures = 0;
    this.repeated = 0;
    this.droppedFrames = 0;
    this.probing = null;
    this.arming = null;
    this.error = "";
    this.audio = null;
    this.result = null;
    this.probe = null;
    this.encoder = null;
    this.muxer = null;
  }

  get busy() {
    return this.state === "starting" || this.state === "recording" || this.state === "finishing";
  }

  elapsedMs() {
    return this.t0 === null ? 0 : this.now() - this.t0;
  }

  set(state) {
    this.state = state;
    this.onChange(this);
  }

  // Gets the encoder and the muxer of a recording of these settings ready, so
  // that REC starts at once.
  prepare({ width, height, fps = 30, mbps = 8 }) {
    return Promise.resolve(this.prepareMedia({ width, height, fps, bitrate: Math.round(mbps * 1e6) })).catch(() => {});
  }

  // at: when REC was pressed, on the recorder's clock. The audio is armed as
  // soon as an encoder is there; that call opens the session, whose start is
  // the video's time zero. The bytes follow as the muxer writes them.
  async start({ width, height, fps = 30, mbps = 8, at }) {
    if (this.busy) return false;
    this.reset();
    this.fps = fps;
    this.mbps = mbps;
    this.size = [width, height];
    this.pressedAt = at ?? this.now();
    this.id = sessionName();
    this.set("starting");
    try {
      this.encoder = await this.createEncoder({
        width,
        height,
        fps,
        bitrate: Math.round(mbps * 1e6),
        onChunk: (chunk, meta) => this.addChunk(chunk, meta),
        onError: (e) => this.fail(`video encoder: ${e && e.message ? e.message : e}`),
      });
      if (this.state !== "starting") return false;
      this.arming = this.arm();
      // the probe (which may look for ffmpeg) only words the summary: it
      // comes after the arming and nothing waits for it
      this.probing = Promise.resolve(this.bridge.tryCall(NATIVE.exportProbe)).then(
        (t) => {
          this.probe = parseReply(t);
        },
        () => {}
      );
      this.muxer = await this.createMuxer({ width, height, fps, onData: (bytes, pos) => this.take(bytes, pos) });
      await this.muxer.start();
    } catch (e) {
      await this.fail(`cannot record here: ${e && e.message ? e.message : e}`);
      return false;
    }
    if (this.state !== "starting") return false;
    this.set("recording");
    this.pump();
    return true;
  }

  // The encoder's output, which is the video stream of the file.
  addChunk(chunk, meta) {
    if (!this.muxer) return;
    this.videoBytes += chunk.byteLength;
    this.muxer.add(chunk, meta);
  }

  async arm() {
    this.sessionOpen = true;
    this.t0 = this.now();
    this.audio = parseReply(await this.bridge.call(NATIVE.exportAudioStart, this.id).catch((e) => JSON.stringify({ ok: false, err: String(e.message || e) })));
    if (this.audio.ok === true) this.armedAt = this.now();
    this.onChange(this);
  }

  // Milliseconds from REC to the arming of the audio and to the first frame.
  startDelays() {
    const d = (t) => (t === null || this.pressedAt === null ? null : t - this.pressedAt);
    return { armMs: d(this.armedAt), firstFrameMs: d(this.firstFrameAt) };
  }

  // Bytes from the muxer, which writes its file front to back.
  take(bytes, position) {
    if (this.state === "failed") return;
    if (position !== undefined && position !== this.written) {
      this.fail("the muxer wrote out of order");
      return;
    }
    this.written += bytes.length;
    this.queue.push(bytes.slice());
    this.queued += bytes.length;
    this.pump();
  }

  pump() {
    if (this.sending || this.queue.length === 0 || this.state === "failed") return this.sending;
    this.sending = (async () => {
      while (this.queue.length > 0 && this.state !== "failed") {
        const parts = [];
        let n = 0;
        while (this.queue.length > 0 && (n === 0 || n + this.queue[0].length <= SEND_LIMIT)) {
          const p = this.queue.shift();
          parts.push(p);
          n += p.length;
        }
        this.queued -= n;
        const bytes = parts.length === 1 ? parts[0] : concat(parts, n);
        let reply;
        try {
          reply = parseReply(await this.bridge.call(NATIVE.exportAppend, this.id, encodeBase64(bytes)));
        } catch (e) {
          this.sending = null;
          await this.fail(`exportAppend: ${e.message || e}`);
          return;
        }
        if (reply.ok !== true) {
          this.sending = null;
          await this.fail(reply.err || "the program refused the video");
          return;
        }
        this.sent += n;
      }
      this.sending = null;
    })();
    return this.sending;
  }

  // Called once per drawn picture; at is the moment the picture shows (when
  // the frame it draws arrived). The file gets one frame on every step of the
  // frame rate: a step without a new picture repeats the last one.
  capture(source, at = this.now()) {
    if (this.state !== "recording" || this.t0 === null || !this.encoder) return;
    if (!source && this.frames === 0) return;
    const interval = 1000 / this.fps;
    const slot = Math.round((Math.max(at, this.t0) - this.t0) / interval);
    if (this.frames === 0 && this.droppedFrames === 0) {
      this.nextSlot = slot;
      this.firstFrameAt = this.t0 + slot * interval;
    }
    while (this.nextSlot < slot && this.state === "recording") this.put(null, this.nextSlot);
    if (slot < this.nextSlot) return; // this step has its picture already
    this.put(source, slot);
  }

  put(source, slot) {
    this.nextSlot = slot + 1;
    if (this.encoder.queueSize > (source ? QUEUE_LIMIT_SECONDS : REPEAT_LIMIT_SECONDS) * this.fps) {
      this.droppedFrames++;
      return;
    }
    const key = slot - this.lastKeySlot >= Math.max(1, Math.round(this.fps));
    try {
      if (this.encoder.encode(source, Math.round((slot * 1e6) / this.fps), key) === false) return;
    } catch (e) {
      this.fail(`video frame: ${e.message || e}`);
      return;
    }
    if (key) this.lastKeySlot = slot;
    if (this.firstSlot === null) this.firstSlot = slot;
    this.lastSlot = slot;
    this.frames++;
    if (source) this.pictures++;
    else this.repeated++;
  }

  // Pictures drawn per second of recording, when drawing is slower than the
  // frame rate, and frames the encoder could not take.
  pace() {
    const secs = this.frames / this.fps;
    return {
      drawnFps: secs > 0 ? this.pictures / secs : this.fps,
      repeated: this.repeated,
      dropped: this.droppedFrames,
    };
  }

  async stop() {
    if (this.state !== "recording") return this.result;
    // the last picture lasts until STOP
    this.capture(null, this.now());
    this.set("finishing");
    try {
      await this.encoder.flush();
      await this.muxer.finalize();
    } catch (e) {
      await this.fail(`finishing the video: ${e.message || e}`);
      return this.result;
    }
    while (this.sending) await this.sending;
    await this.arming;
    await this.probing;
    if (this.state === "failed") return this.result;
    this.result = parseReply(await this.bridge.call(NATIVE.exportFinish).catch((e) => JSON.stringify({ ok: false, err: String(e.message || e) })));
    this.sessionOpen = false;
    this.closeEncoder();
    this.set(this.result.ok === true ? "done" : "failed");
    if (this.result.ok !== true) this.error = this.result.err || "the recording failed";
    this.onChange(this);
    return this.result;
  }

  async fail(message) {
    if (this.state === "failed") return;
    this.error = message;
    this.closeEncoder();
    this.state = "failed";
    this.onChange(this);
    // close the program's files too, so nothing stays open
    if (this.sessionOpen) {
      this.sessionOpen = false;
      while (this.sending) await this.sending.catch(() => {});
      await this.arming;
      this.result = parseReply(await this.bridge.call(NATIVE.exportFinish).catch(() => ""));
      this.onChange(this);
    }
  }

  closeEncoder() {
    try {
      if (this.encoder) this.encoder.close();
    } catch {
      /* already closed */
    }
    this.encoder = null;
  }

  // The video stream's mean rate, as the file holds it, over a recording of
  // two seconds or more, else null. Its time runs from the first frame to the
  // end of the last, frames left out included.
  videoMbps() {
    const seconds = this.firstSlot === null ? 0 : (this.lastSlot + 1 - this.firstSlot) / this.fps;
    return seconds >= 2 ? (this.videoBytes * 8) / seconds / 1e6 : null;
  }

  // The words for the user, in order of importance.
  summary() {
    const r = this.result || {};
    const lines = [];
    if (this.state === "done" || this.state === "failed") {
      if (r.final) lines.push({ kind: "ok", text: `Saved ${r.final}` });
      else if (r.muxErr !== undefined) lines.push({ kind: "warn", text: `Mux failed: ${r.muxErr || "ffmpeg gave no reason"}` });
      if (this.error) lines.push({ kind: "err", text: this.error });
      if (!r.final && r.muxErr === undefined && this.probe && this.probe.ffmpeg === false)
        lines.push({ kind: "warn", text: "No ffmpeg found: video and audio were kept as separate files" });
      if (!r.final && r.video) lines.push({ kind: "info", text: `Video: ${r.video}` });
      if (!r.final && r.audio) lines.push({ kind: "info", text: `Audio: ${r.audio}` });
      if (r.dropped > 0) lines.push({ kind: "warn", text: `${Math.round(r.droppedMs || 0)} ms of audio were lost` });
      const rate = this.videoMbps();
      // the encoder spends less where a small or plain picture needs no more
      if (rate !== null && Math.abs(rate - this.mbps) > this.mbps * 0.15)
        lines.push({ kind: "info", text: `Video at ${rate.toFixed(1)} Mbit/s of the ${this.mbps} chosen` });
    }
    if (this.audio && this.audio.ok === false) lines.push({ kind: "warn", text: `Audio: ${this.audio.err || "not recorded"}` });
    if (this.frames > 0) {
      const p = this.pace();
      if (p.dropped > 0) lines.push({ kind: "warn", text: `The encoder cannot keep up: ${p.dropped} frames left out` });
      else if (p.drawnFps < this.fps * 0.9)
        lines.push({ kind: "warn", text: `Drawing ${Math.round(p.drawnFps)} of ${this.fps} pictures a second: pictures are repeated` });
    }
    return lines;
  }
}

function concat(parts, n) {
  const out = new Uint8Array(n);
  let o = 0;
  for (const p of parts) {
    out.set(p, o);
    o += p.length;
  }
  return out;
}
