// Recording: the page's picture, encoded as H.264 by the web view (WebCodecs),
// muxed into fragmented MP4 and streamed to the program in order as Base64
// chunks under one session name. The program records its audio alongside and
// muxes both when the recording is finished.

import { encodeBase64 } from "./frame.js";

const SEND_LIMIT = 512 * 1024;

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

// Even dimensions for a recording of the given size setting and picture shape.
export function recordSize(setting, canvasW, canvasH) {
  const even = (v) => Math.max(2, Math.round(v / 2) * 2);
  if (setting === "window") {
    const scale = Math.min(1, 1920 / canvasW, 1080 / canvasH);
    return [even(canvasW * scale), even(canvasH * scale)];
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
  constructor({ bridge, createEncoder, createMuxer, now = () => performance.now(), onChange = () => {} }) {
    this.bridge = bridge;
    this.createEncoder = createEncoder;
    this.createMuxer = createMuxer;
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
    this.lastFrameAt = -Infinity;
    this.frames = 0;
    this.droppedFrames = 0;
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

  async start({ width, height, fps = 30, mbps = 8 }) {
    if (this.busy) return false;
    this.reset();
    this.fps = fps;
    this.id = sessionName();
    this.set("starting");
    this.probe = parseReply(await this.bridge.tryCall("exportProbe"));
    try {
      this.encoder = await this.createEncoder({
        width, height, fps, bitrate: Math.round(mbps * 1e6),
        onChunk: (chunk, meta) => this.muxer && this.muxer.add(chunk, meta),
        onError: (e) => this.fail(`video encoder: ${e && e.message ? e.message : e}`),
      });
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
        const first = !this.sessionOpen;
        let reply;
        try {
          if (first) this.t0 = this.now();
          reply = parseReply(await this.bridge.call("exportAppend", this.id, encodeBase64(bytes)));
          this.sessionOpen = true;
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
        if (first) {
          this.audio = parseReply(await this.bridge.call("exportAudioStart", this.id).catch((e) => JSON.stringify({ ok: false, err: String(e.message || e) })));
          this.onChange(this);
        }
      }
      this.sending = null;
    })();
    return this.sending;
  }

  // Called once per drawn picture; takes a frame when one is due.
  capture(source) {
    if (this.state !== "recording" || this.t0 === null || !this.encoder) return;
    const t = this.now() - this.t0;
    const interval = 1000 / this.fps;
    if (t - this.lastFrameAt < interval * 0.92) return;
    if (this.encoder.queueSize > 4) {
      this.droppedFrames++;
      return;
    }
    this.lastFrameAt = this.lastFrameAt < 0 ? t : this.lastFrameAt + interval * Math.max(1, Math.floor((t - this.lastFrameAt) / interval));
    const key = this.frames % Math.max(1, Math.round(this.fps)) === 0;
    try {
      this.encoder.encode(source, Math.round(t * 1000), key);
      this.frames++;
    } catch (e) {
      this.fail(`video frame: ${e.message || e}`);
    }
  }

  async stop() {
    if (this.state !== "recording") return this.result;
    this.set("finishing");
    try {
      await this.encoder.flush();
      await this.muxer.finalize();
    } catch (e) {
      await this.fail(`finishing the video: ${e.message || e}`);
      return this.result;
    }
    while (this.sending) await this.sending;
    if (this.state === "failed") return this.result;
    this.result = parseReply(await this.bridge.call("exportFinish").catch((e) => JSON.stringify({ ok: false, err: String(e.message || e) })));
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
      this.result = parseReply(await this.bridge.call("exportFinish").catch(() => ""));
      this.onChange(this);
    }
  }

  closeEncoder() {
    try { if (this.encoder) this.encoder.close(); } catch { /* already closed */ }
    this.encoder = null;
  }

  // The words for the user, in order of importance.
  summary() {
    const r = this.result || {};
    const lines = [];
    if (this.state === "done" || this.state === "failed") {
      if (r.final) lines.push({ kind: "ok", text: `Saved ${r.final}` });
      else if (r.muxErr !== undefined) lines.push({ kind: "warn", text: `Mux failed: ${r.muxErr || "ffmpeg did not start"}` });
      if (this.error) lines.push({ kind: "err", text: this.error });
      if (!r.final && r.muxErr === undefined && this.probe && this.probe.ffmpeg === false)
        lines.push({ kind: "warn", text: "No ffmpeg found: video and audio were kept as separate files" });
      if (!r.final && r.video) lines.push({ kind: "info", text: `Video: ${r.video}` });
      if (!r.final && r.audio) lines.push({ kind: "info", text: `Audio: ${r.audio}` });
      if (r.dropped > 0) lines.push({ kind: "warn", text: `${Math.round(r.droppedMs || 0)} ms of audio were lost` });
    }
    if (this.audio && this.audio.ok === false) lines.push({ kind: "warn", text: `Audio: ${this.audio.err || "not recorded"}` });
    return lines;
  }
}

function concat(parts, n) {
  const out = new Uint8Array(n);
  let o = 0;
  for (const p of parts) { out.set(p, o); o += p.length; }
  return out;
}
