import { test } from "node:test";
import assert from "node:assert/strict";
import { budgetedFrameRate, encoderBitrate } from "../../../ui/js/media.js";

// The probe's frames (bytes) at 921 600 bit/s: a key frame and the starting
// buffer first, then what the encoder allots to a frame.
const probeBitrate = 640 * 360 * 4;
const frames = (first, rest) => [first, first / 2, first / 3, ...Array(7).fill(rest)];

test("the probe's frame rate is the probe's bit rate over a settled frame's bits", () => {
  // one frame a second (WebKit's x264 whatever its configured rate), then an encoder that keeps to 30
  assert.ok(Math.abs(budgetedFrameRate(frames(200000, 60000), probeBitrate) - 1.92) < 0.01);
  assert.ok(Math.abs(budgetedFrameRate(frames(60000, 3840), probeBitrate) - 30) < 0.01);
  assert.equal(budgetedFrameRate([], probeBitrate), null);
  assert.equal(budgetedFrameRate(frames(0, 0), probeBitrate), null);
});

test("the encoder is given a frame's share only where it budgets about a frame a second", () => {
  const cases = [
    // chosen bit/s, fps, probe's frame rate, given to the encoder
    [8e6, 30, 1, 355556],
    [8e6, 30, 2.4, 355556],
    [2e6, 24, 1.1, 111111],
    [40e6, 60, 1, 888889],
    [8e6, 30, 30, 8e6],
    [8e6, 30, 22, 8e6],
    [8e6, 60, 45, 8e6],
    [8e6, 30, null, 8e6],
    [8e6, 30, NaN, 8e6],
  ];
  for (const [bitrate, fps, budgeted, given] of cases) assert.equal(encoderBitrate(bitrate, fps, budgeted), given, JSON.stringify([bitrate, fps, budgeted]));
});
