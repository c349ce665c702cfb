import { test } from "node:test";
import assert from "node:assert/strict";
import { Recorder, recordSize, formatElapsed } from "../../../ui/js/recorder.js";

// The program's side as the recorder sees it: replies in JSON text, calls logged.
function fakeBridge({ appendReply, ffmpeg = true, finish } = {}) {
  const calls = [];
  const video = [];
  return {
    calls,
    video,
    has: () => true,
    async tryCall(name, ...args) {
      return this.call(name, ...args);
    },
    async call(name, ...args) {
      calls.push([name, ...args]);
      await new Promise((r) => setTimeout(r, 1));
      switch (name) {
        case "exportProbe":
          return JSON.stringify({ dir: "/v", ffmpeg, ffmpegPath: ffmpeg ? "/usr/bin/ffmpeg" : "", recording: false });
        case "exportAppend": {
          const r = appendReply && appendReply(video.length);
          if (r) return JSON.stringify(r);
          video.push(Buffer.from(args[1], "base64"));
          return JSON.stringify({ ok: true, bytes: video.reduce((n, b) => n + b.length, 0) });
        }
        case "exportAudioStart":
          return JSON.stringify({ video: "/v/a.mp4", ok: true, audio: "/v/a.wav" });
        case "exportFinish":
          return JSON.stringify(finish || { ok: true, video: "/v/a.mp4", bytes: 1, dropped: 0, droppedMs: 0, audio: "/v/a.wav", final: "/v/a-final.mp4" });
        default:
          return null;
      }
    },
  };
}

// A muxer that writes a header at start, one piece per encoded frame and a tail.
// bytesPerFrame sizes the frames; leftOut(n) fills the encoder's queue when it
// is asked for the nth time, so that frame is left out.
function fakeMedia({ badPosition = false, encoderFails = false, bytesPerFrame = 0, leftOut = () => false } = {}) {
  const made = { encoded: [] };
  let pos = 0;
  let onData;
  const write = (bytes) => {
    onData(bytes, badPosition && pos > 0 ? 0 : pos);
    pos += bytes.length;
  };
  made.createEncoder = async ({ onChunk }) => {
    if (encoderFails) throw new Error("no H.264 encoder available");
    let asked = 0;
    return {
      get queueSize() {
        return leftOut(asked++) ? 1000 : 0;
      },
      encode(src, ts, key) {
        made.encoded.push([ts, key]);
        (made.sources ||= []).push(src);
        const bytes = bytesPerFrame > 0 ? new Uint8Array(bytesPerFrame) : Uint8Array.of(ts & 255, key ? 1 : 0);
        onChunk({ ts, bytes, byteLength: bytes.length });
      },
      flush: async () => {},
      close() {},
    };
  };
  made.createMuxer = async (opts) => {
    onData = opts.onData;
    return {
      start: async () => write(Uint8Array.from([0x66, 0x74, 0x79, 0x70])),
      add: (chunk) => write(chunk.bytes),
      finalize: async () => write(Uint8Array.of(0xee)),
    };
  };
  return made;
}

function clock() {
  let t = 1000;
  return {
    now: () => t,
    advance: (ms) => {
      t += ms;
    },
    set: (ms) => {
      t = ms;
    },
  };
}

async function settle() {
  for (let i = 0; i < 20; i++) await new Promise((r) => setTimeout(r, 2));
}

test("one session: the audio, then every byte in order, then the finish", async () => {
  const bridge = fakeBridge();
  const media = fakeMedia();
  const c = clock();
  const rec = new Recorder({ bridge, ...media, now: c.now });
  assert.equal(await rec.start({ width: 1280, height: 720, fps: 30 }), true);
  assert.equal(rec.state, "recording");
  await settle();
  for (let i = 0; i < 10; i++) {
    c.advance(34);
    rec.capture({});
  }
  await settle();
  const result = await rec.stop();
  assert.equal(rec.state, "done");
  assert.equal(result.final, "/v/a-final.mp4");

  const names = bridge.calls.map((x) => x[0]);
  assert.deepEqual(names.slice(0, 3), ["exportAudioStart", "exportProbe", "exportAppend"]);
  assert.equal(names.at(-1), "exportFinish");
  const ids = new Set(bridge.calls.filter((x) => x[0] === "exportAppend" || x[0] === "exportAudioStart").map((x) => x[1]));
  assert.equal(ids.size, 1, "one session name for the whole recording");
  const sent = Buffer.concat(bridge.video);
  assert.deepEqual([...sent.subarray(0, 4)], [0x66, 0x74, 0x79, 0x70]);
  assert.equal(sent.at(-1), 0xee);
  assert.equal(sent.length, 4 + 2 * media.encoded.length + 1);
  assert.equal(media.encoded.length, 10);
  assert.deepEqual(media.encoded[0], [33333, true], "timestamps on the frame rate's steps from the first chunk, key frame first");
  assert.ok(rec.summary().some((l) => l.kind === "ok" && l.text.includes("/v/a-final.mp4")));
});

test("frames come no faster than the frame rate", async () => {
  const media = fakeMedia();
  const c = clock();
  const rec = new Recorder({ bridge: fakeBridge(), ...media, now: c.now });
  await rec.start({ width: 640, height: 360, fps: 30 });
  await settle();
  for (let i = 0; i < 60; i++) {
    c.advance(8);
    rec.capture({});
  }
  assert.ok(media.encoded.length >= 14 && media.encoded.length <= 16, String(media.encoded.length));
  await rec.stop();
});

test("a refused chunk stops the recording, sends nothing more and closes the session", async () => {
  const bridge = fakeBridge({
    appendReply: (n) => (n >= 2 ? { ok: false, bytes: 10, err: "disk write failed (full?)" } : null),
    finish: { ok: false, video: "/v/a.mp4", bytes: 6, err: "disk write failed (full?)" },
  });
  const c = clock();
  const rec = new Recorder({ bridge, ...fakeMedia(), now: c.now });
  await rec.start({ width: 640, height: 360, fps: 30 });
  await settle();
  for (let i = 0; i < 5; i++) {
    c.advance(40);
    rec.capture({});
    await settle();
  }
  await settle();
  assert.equal(rec.state, "failed");
  assert.equal(rec.error, "disk write failed (full?)");
  const names = bridge.calls.map((x) => x[0]);
  assert.equal(names.filter((n) => n === "exportAppend").length, 3);
  assert.equal(names.at(-1), "exportFinish");
  rec.capture({});
  assert.equal(await rec.stop(), rec.result, "stop after a failure does nothing more");
  assert.equal(bridge.calls.map((x) => x[0]).filter((n) => n === "exportFinish").length, 1);
  assert.ok(rec.summary().some((l) => l.kind === "err" && l.text.includes("disk write failed")));
});

test("no encoder: nothing is sent and the user is told", async () => {
  const bridge = fakeBridge();
  const rec = new Recorder({ bridge, ...fakeMedia({ encoderFails: true }) });
  assert.equal(await rec.start({ width: 640, height: 360 }), false);
  assert.equal(rec.state, "failed");
  assert.match(rec.error, /no H.264 encoder/);
  assert.deepEqual(
    bridge.calls.map((x) => x[0]),
    []
  );
});

test("a muxer that seeks back is caught before the file is spoilt", async () => {
  const bridge = fakeBridge();
  const c = clock();
  const rec = new Recorder({ bridge, ...fakeMedia({ badPosition: true }), now: c.now });
  await rec.start({ width: 640, height: 360 });
  await settle();
  c.advance(40);
  rec.capture({});
  await settle();
  assert.equal(rec.state, "failed");
  assert.match(rec.error, /out of order/);
  assert.equal(bridge.calls.at(-1)[0], "exportFinish");
});

test("without ffmpeg the finish says the files stay apart", async () => {
  const bridge = fakeBridge({ ffmpeg: false, finish: { ok: true, video: "/v/a.mp4", bytes: 9, dropped: 0, droppedMs: 0, audio: "/v/a.wav" } });
  const c = clock();
  const rec = new Recorder({ bridge, ...fakeMedia(), now: c.now });
  await rec.start({ width: 640, height: 360 });
  await settle();
  c.advance(40);
  rec.capture({});
  await rec.stop();
  const text = rec
    .summary()
    .map((l) => l.text)
    .join("\n");
  assert.match(text, /No ffmpeg found/);
  assert.match(text, /\/v\/a\.wav/);
});

test("a failed mux is reported with ffmpeg's words", async () => {
  const bridge = fakeBridge({
    finish: { ok: true, video: "/v/a.mp4", bytes: 9, dropped: 4800, droppedMs: 100, audio: "/v/a.wav", muxErr: "Invalid data found" },
  });
  const c = clock();
  const rec = new Recorder({ bridge, ...fakeMedia(), now: c.now });
  await rec.start({ width: 640, height: 360 });
  await settle();
  c.advance(40);
  rec.capture({});
  await rec.stop();
  const text = rec
    .summary()
    .map((l) => l.text)
    .join("\n");
  assert.match(text, /Mux failed: Invalid data found/);
  assert.match(text, /100 ms of audio were lost/);
});

test("sizes and times", () => {
  assert.deepEqual(recordSize("720p", 100, 100), [1280, 720]);
  assert.deepEqual(recordSize("1080p", 100, 100), [1920, 1080]);
  assert.deepEqual(recordSize("window", 1101, 681), [1102, 682]);
  assert.deepEqual(recordSize("window", 3840, 2160), [1920, 1080]);
  assert.equal(formatElapsed(0), "00:00");
  assert.equal(formatElapsed(61999), "01:01");
});

// A bridge whose calls wait until the test answers them.
function heldBridge() {
  const pending = [];
  const replies = {
    exportProbe: { dir: "/v", ffmpeg: true, ffmpegPath: "/usr/bin/ffmpeg", recording: true },
    exportAppend: { ok: true, bytes: 4 },
    exportAudioStart: { video: "/v/a.mp4", ok: true, audio: "/v/a.wav" },
    exportFinish: { ok: true, video: "/v/a.mp4", bytes: 4, dropped: 0, droppedMs: 0, audio: "/v/a.wav", final: "/v/a-final.mp4" },
  };
  return {
    pending,
    names: () => pending.map((p) => p.name),
    answer(name) {
      const i = pending.findIndex((p) => p.name === name);
      assert.ok(i >= 0, `${name} was called (pending: ${pending.map((p) => p.name)})`);
      const [p] = pending.splice(i, 1);
      p.resolve(JSON.stringify(replies[name]));
    },
    has: () => true,
    tryCall(name, ...args) {
      return this.call(name, ...args);
    },
    call(name, ...args) {
      return new Promise((resolve) => pending.push({ name, args, resolve }));
    },
  };
}

test("REC arms the audio and sends the first bytes at once, waiting for no answer", async () => {
  const bridge = heldBridge();
  const c = clock();
  const rec = new Recorder({ bridge, ...fakeMedia(), now: c.now });
  const pressed = c.now();
  c.advance(5);
  const started = rec.start({ width: 640, height: 360, fps: 30, at: pressed });
  assert.equal(rec.state, "starting", "the badge shows at once");
  await settle();
  assert.deepEqual(bridge.names(), ["exportAudioStart", "exportProbe", "exportAppend"]);
  assert.equal(await started, true);
  assert.equal(rec.t0, pressed + 5, "the video starts with the session");
  c.advance(20);
  bridge.answer("exportAudioStart");
  bridge.answer("exportAppend");
  await settle();
  rec.capture({}, c.now() - 10);
  const d = rec.startDelays();
  assert.equal(d.armMs, 25);
  assert.equal(d.firstFrameMs, 5, "the first picture, 10 ms in, takes the first step");
  bridge.answer("exportProbe");
  const stopping = rec.stop();
  await settle();
  while (bridge.pending.length) {
    bridge.answer(bridge.pending[0].name);
    await settle();
  }
  assert.equal((await stopping).final, "/v/a-final.mp4");
});

test("drawing slower than the frame rate: one frame on every step, the newest picture repeated", async () => {
  const media = fakeMedia();
  const c = clock();
  const rec = new Recorder({ bridge: fakeBridge(), ...media, now: c.now });
  await rec.start({ width: 640, height: 360, fps: 30 });
  await settle();
  const t0 = rec.t0;
  // ten pictures a second, each drawn 40 ms after the frame it shows arrived
  const pictures = [];
  for (let i = 1; i <= 20; i++) {
    c.set(t0 + i * 100 + 40);
    const p = { n: i };
    pictures.push(p);
    rec.capture(p, t0 + i * 100);
  }
  c.set(t0 + 2100 + 40);
  await rec.stop();
  const ts = media.encoded.map((e) => e[0]);
  assert.equal(ts[0], 100000, "the first frame at the time its picture shows");
  assert.equal(ts.at(-1), 2133333, "the last picture lasts until STOP");
  ts.forEach((t, i) => assert.equal(t, Math.round(((i + 3) * 1e6) / 30), `frame ${i} on the 30 fps grid`));
  // each step has the newest picture whose moment has come
  media.sources.forEach((src, i) => {
    const at = ((i + 3) * 1000) / 30;
    const newest = pictures.filter((p) => p.n * 100 <= at + 1000 / 60).at(-1);
    assert.ok(src === null ? true : src === newest, `frame ${i}`);
  });
  assert.equal(media.sources.filter((s) => s !== null).length, 20, "every picture once");
  assert.equal(media.encoded.filter((e) => e[1]).length, 3, "a key frame every second");
  assert.match(
    rec
      .summary()
      .map((l) => l.text)
      .join("\n"),
    /Drawing 10 of 30 pictures a second/
  );
});

test("the summary says the video's real rate where it is far from the chosen one", async () => {
  for (const [bytesPerFrame, shown] of [
    [33000, null],
    [16000, "Video at 3.8 Mbit/s of the 8 chosen"],
    [50000, "Video at 12.0 Mbit/s of the 8 chosen"],
  ]) {
    const media = fakeMedia({ bytesPerFrame });
    const c = clock();
    const rec = new Recorder({ bridge: fakeBridge(), ...media, now: c.now });
    await rec.start({ width: 1280, height: 720, fps: 30, mbps: 8 });
    await settle();
    for (let i = 0; i < 90; i++) {
      c.advance(34);
      rec.capture({});
    }
    await settle();
    await rec.stop();
    const line = rec.summary().find((l) => l.text.startsWith("Video at"));
    assert.equal(line ? line.text : null, shown, `${bytesPerFrame} bytes a frame`);
  }
});

test("the summary's rate is the file's when the encoder could not take every frame", async () => {
  // 33000 bytes a frame is the chosen 8 Mbit/s at 30 fps; left out, a frame
  // takes no bytes but its time stays in the video
  for (const [leftOut, shown] of [
    [() => false, null],
    [(slot) => slot % 2 === 1, "Video at 4.0 Mbit/s of the 8 chosen"],
    [(slot) => slot % 4 !== 0, "Video at 2.0 Mbit/s of the 8 chosen"],
  ]) {
    // the queue is asked once for each step of the frame rate
    const media = fakeMedia({ bytesPerFrame: 33000, leftOut });
    const c = clock();
    const rec = new Recorder({ bridge: fakeBridge(), ...media, now: c.now });
    await rec.start({ width: 1280, height: 720, fps: 30, mbps: 8 });
    await settle();
    const t0 = rec.t0;
    for (let i = 0; i <= 90; i++) {
      c.set(t0 + (i * 1000) / 30);
      rec.capture({}, t0 + (i * 1000) / 30);
    }
    await rec.stop();
    const line = rec.summary().find((l) => l.text.startsWith("Video at"));
    assert.equal(line ? line.text : null, shown, `${media.encoded.length} of 91 frames encoded`);
  }
});
