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

export async function createEncoder({ width, height, fps, bitrate, onChunk, onError }) {
  if (!(await canRecord())) throw new Error("this web view has no video encoder");
  let config = null;
  for (const codec of avcCandidates(width, height, fps)) {
    const c = { codec, width, height, bitrate, framerate: fps, avc: { format: "avc" } };
    try {
      const s = await VideoEncoder.isConfigSupported(c);
      if (s.supported) { config = c; break; }
    } catch { /* try the next profile */ }
  }
  if (!config) throw new Error("no H.264 encoder available");
  const enc = new VideoEncoder({ output: onChunk, error: onError });
  enc.configure(config);
  // the picture is scaled into a canvas of the recording's size, letterboxed
  const canvas = typeof OffscreenCanvas === "function" ? new OffscreenCanvas(width, height) : Object.assign(document.createElement("canvas"), { width, height });
  const g = canvas.getContext("2d", { alpha: false });
  return {
    codec: config.codec,
    get queueSize() { return enc.encodeQueueSize; },
    encode(source, timestampUs, keyFrame) {
      const sw = source.width, sh = source.height;
      const scale = Math.min(width / sw, height / sh);
      const dw = sw * scale, dh = sh * scale;
      g.fillStyle = "#000";
      g.fillRect(0, 0, width, height);
      g.drawImage(source, (width - dw) / 2, (height - dh) / 2, dw, dh);
      const frame = new VideoFrame(canvas, { timestamp: timestampUs, duration: Math.round(1e6 / fps) });
      try {
        enc.encode(frame, { keyFrame });
      } finally {
        frame.close();
      }
    },
    flush: () => enc.flush(),
    close: () => { if (enc.state !== "closed") enc.close(); },
  };
}

export async function createMuxer({ fps, onData }) {
  const mb = await import(MUXER_URL);
  const writable = new WritableStream({
    write(chunk) { onData(chunk.data, chunk.position); },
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
      chain = chain.then(() => source.add(packet, meta)).catch((e) => { failed = failed || e; });
    },
    async finalize() {
      await chain;
      if (failed) throw failed;
      source.close();
      await output.finalize();
    },
  };
}
