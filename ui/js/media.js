// The web view's own H.264 encoder and the MP4 muxer, behind the small
// interfaces the recorder uses. The muxer module is placed into vendor/ by the build.

const MUXER_URL = new URL("../vendor/mediabunny.min.mjs", import.meta.url).href;

export function avcCandidates(width, height, fps) {
  const level = width * height * fps > 1920 * 1088 * 30 ? "2a" : "28";
  return ["6400", "4d00", "4200"].map((p) => `avc1.${p}${level}`);
}

export async function canRecord() {
  return typeof globalThis.VideoEncoder === "function" && typeof globalThis.VideoFrame === "function";
}

// Loading the muxer and asking the web view for an encoder take long the first
// time (a large module; the media framework loading its plug-ins), so both are
// done before REC is pressed and kept.
let muxerModule = null;
function loadMuxer() {
  if (!muxerModule)
    muxerModule = import(MUXER_URL).catch((e) => {
      muxerModule = null;
      throw e;
    });
  return muxerModule;
}

// WebKit's GStreamer encoder (2.50) tells x264 that frames come one a second,
// whatever the frame rate it is configured with, so its rate control spends a
// second's bits on every frame. A short probe shows the frame rate the encoder
// budgets for: noise, at a bit rate it cannot stay under, costs per frame what
// the encoder allots to one. The first frames (the key frame, the rate
// control's full starting buffer) are left out.
const PROBE = { width: 640, height: 360, frames: 10, skip: 3, bitsPerPixel: 4 };

export function budgetedFrameRate(frameBytes, probeBitrate) {
  const bits = frameBytes
    .slice(PROBE.skip)
    .map((b) => b * 8)
    .sort((a, b) => a - b);
  const m = bits[bits.length >> 1];
  return m > 0 ? probeBitrate / m : null;
}

// The bit rate to give the encoder so that the file gets `bitrate` at `fps`.
// The probe tells the two apart only roughly (the rate control has had a few
// frames to settle): nearer one frame a second than fps, the encoder is given
// a frame's share. Its rate control's buffer then holds one frame, and x264
// leaves about a quarter of it unused (measured: a frame gets three quarters
// of what it is given), which the share makes up for.
export function encoderBitrate(bitrate, fps, budgetedFps) {
  if (!(budgetedFps > 0) || !(fps > 1) || budgetedFps >= Math.sqrt(fps)) return bitrate;
  return Math.round(((bitrate / fps) * 4) / 3);
}

let budgeted = null;
function encoderFrameRate(codec) {
  if (!budgeted)
    budgeted = (async () => {
      const { width, height, frames, bitsPerPixel } = PROBE;
      const bitrate = width * height * bitsPerPixel;
      const sizes = [];
      const enc = new VideoEncoder({ output: (chunk) => sizes.push(chunk.byteLength), error: () => {} });
      try {
        enc.configure({ codec, width, height, bitrate, framerate: 30, avc: { format: "avc" } });
        const c = makeCanvas(width, height);
        const g = c.getContext("2d", { alpha: false });
        const img = g.createImageData(width, height);
        const px = new Uint32Array(img.data.buffer);
        let x = 0x9e3779b9;
        for (let f = 0; f < frames; f++) {
          for (let i = 0; i < px.length; i++) {
            x ^= x << 13;
            x ^= x >>> 17;
            x ^= x << 5;
            px[i] = x | 0xff000000;
          }
          g.putImageData(img, 0, 0);
          const frame = new VideoFrame(c, { timestamp: Math.round((f * 1e6) / 30), duration: Math.round(1e6 / 30) });
          try {
            enc.encode(frame, { keyFrame: f === 0 });
          } finally {
            frame.close();
          }
        }
        await enc.flush();
        return budgetedFrameRate(sizes, bitrate);
      } catch {
        return null;
      } finally {
        if (enc.state !== "closed") enc.close();
      }
    })();
  return budgeted;
}

const configs = new Map();
const warmed = new Set();
function configKey({ width, height, fps, bitrate }) {
  return `${width}x${height}@${fps}/${bitrate}`;
}

function encoderConfig({ width, height, fps, bitrate }) {
  const key = configKey({ width, height, fps, bitrate });
  if (!configs.has(key)) {
    configs.set(
      key,
      (async () => {
        if (!(await canRecord())) throw new Error("this web view has no video encoder");
        for (const codec of avcCandidates(width, height, fps)) {
          const c = { codec, width, height, bitrate, framerate: fps, avc: { format: "avc" } };
          try {
            const s = await VideoEncoder.isConfigSupported(c);
            if (s.supported) return { ...c, bitrate: encoderBitrate(bitrate, fps, await encoderFrameRate(codec)) };
          } catch {
            /* try the next profile */
          }
        }
        throw new Error("no H.264 encoder available");
      })().catch((e) => {
        configs.delete(key);
        throw e;
      })
    );
  }
  return configs.get(key);
}

// Gets a recording of this shape ready: the module, the encoder's settings and
// one frame through a throw-away encoder, so that its libraries are loaded.
export async function prepareRecording({ width, height, fps, bitrate }) {
  const [config] = await Promise.all([encoderConfig({ width, height, fps, bitrate }), loadMuxer()]);
  const key = configKey({ width, height, fps, bitrate });
  if (warmed.has(key)) return;
  warmed.add(key);
  const c = makeCanvas(2, 2);
  c.getContext("2d").fillRect(0, 0, 2, 2);
  let enc = null;
  try {
    enc = new VideoEncoder({ output: () => {}, error: () => {} });
    enc.configure(config);
    const f = new VideoFrame(c, { timestamp: 0 });
    try {
      enc.encode(f, { keyFrame: true });
    } finally {
      f.close();
    }
    await enc.flush();
  } catch {
    /* the recording itself will say what fails */
  } finally {
    try {
      if (enc && enc.state !== "closed") enc.close();
    } catch {
      /* closed */
    }
  }
}

function makeCanvas(width, height) {
  return typeof OffscreenCanvas === "function" ? new OffscreenCanvas(width, height) : Object.assign(document.createElement("canvas"), { width, height });
}

export async function createEncoder({ width, height, fps, bitrate, onChunk, onError }) {
  const config = await encoderConfig({ width, height, fps, bitrate });
  const enc = new VideoEncoder({ output: onChunk, error: onError });
  enc.configure(config);
  // the picture is copied into a canvas of the recording's size; one of
  // another shape fills it (cut at the edges, never framed in black)
  const canvas = makeCanvas(width, height);
  const g = canvas.getContext("2d", { alpha: false });
  let last = null;
  const duration = Math.round(1e6 / fps);
  return {
    codec: config.codec,
    get queueSize() {
      return enc.encodeQueueSize;
    },
    // source null encodes the last picture taken once more, without a copy
    encode(source, timestampUs, keyFrame) {
      let frame = null;
      if (source) {
        const sw = source.width,
          sh = source.height;
        if (sw === width && sh === height) {
          g.drawImage(source, 0, 0);
        } else {
          const scale = Math.max(width / sw, height / sh);
          const dw = sw * scale,
            dh = sh * scale;
          g.drawImage(source, (width - dw) / 2, (height - dh) / 2, dw, dh);
        }
        frame = new VideoFrame(canvas, { timestamp: timestampUs, duration });
        if (last) last.close();
        last = frame.clone();
      } else if (last) {
        try {
          frame = new VideoFrame(last, { timestamp: timestampUs, duration });
        } catch {
          frame = new VideoFrame(canvas, { timestamp: timestampUs, duration });
        }
      } else {
        return false;
      }
      try {
        enc.encode(frame, { keyFrame });
      } finally {
        frame.close();
      }
      return true;
    },
    flush: () => enc.flush(),
    close: () => {
      if (last) {
        last.close();
        last = null;
      }
      if (enc.state !== "closed") enc.close();
    },
  };
}

export async function createMuxer({ fps, onData }) {
  const mb = await loadMuxer();
  const writable = new WritableStream({
    write(chunk) {
      onData(chunk.data, chunk.position);
    },
  });
  const output = new mb.Output({
    format: new mb.Mp4OutputFormat({ fastStart: "fragmented", minimumFragmentDuration: 1 }),
    target: new mb.StreamTarget(writable),
  });
  const source = new mb.EncodedVideoPacketSource("avc");
  output.addVideoTrack(source, { frameRate: fps });
  let chain = Promise.resolve();
  let failed = null;
  return {
    start: () => output.start(),
    add(chunk, meta) {
      const packet = mb.EncodedPacket.fromEncodedChunk(chunk);
      chain = chain
        .then(() => source.add(packet, meta))
        .catch((e) => {
          failed = failed || e;
        });
    },
    async finalize() {
      await chain;
      if (failed) throw failed;
      source.close();
      await output.finalize();
    },
  };
}
