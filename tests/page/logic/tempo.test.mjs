import { test } from "node:test";
import assert from "node:assert/strict";
import { TempoLock, LOCK_ON, LOCK_OFF } from "../../../ui/js/tempo.js";

const frame = (o) => ({ bpm: 111.2, beatConf: 0, beatPhase: 0.25, onset: 0, playing: false, ...o });

test("the tempo shows once the tracker locks, and holds between the two thresholds", () => {
  const lock = new TempoLock();
  const run = [
    [0.1, "–"],
    [LOCK_ON - 0.01, "–"],
    [LOCK_ON, "111"],
    [LOCK_OFF + 0.01, "111"],
    [LOCK_OFF - 0.01, "–"],
    [LOCK_ON - 0.01, "–"],
    [0.9, "111"],
  ];
  for (const [beatConf, shown] of run) {
    lock.step(frame({ beatConf }), 0.016, 1);
    assert.equal(lock.bpmText(frame({ beatConf }), 0), shown, `confidence ${beatConf}`);
  }
});

test("the host's tempo needs no lock while its transport runs", () => {
  const cases = [
    [0, true, 0, true],
    [0, false, 0.9, false],
    [2, true, 0, true],
    [2, false, 0, false],
    [2, false, 0.9, true],
    [1, true, 0, false],
  ];
  for (const [source, playing, beatConf, locked] of cases) {
    const lock = new TempoLock();
    assert.equal(lock.step(frame({ playing, beatConf }), 0.016, source), locked, `source ${source} playing ${playing} conf ${beatConf}`);
  }
});

test("without a lock the pulse follows the onsets, with one, the beat", () => {
  const lock = new TempoLock();
  const step = (o, dt = 0.016) => {
    lock.step(frame(o), dt, 1);
    return lock.phase;
  };
  assert.equal(step({}), 1, "no onset, no pulse");
  assert.equal(step({ onset: 0.8 }), 0, "an onset starts one");
  assert.ok(step({ onset: 0.7 }, 0.1) > 0.1, "a held onset does not start it again");
  assert.ok(step({ onset: 0.6 }, 0.1) > 0.3);
  assert.equal(step({ onset: 0.1 }, 1), 1, "it fades out");
  assert.equal(step({ onset: 0.9 }), 0, "the next onset starts it again");
  assert.equal(step({ beatConf: 0.9, onset: 0 }), 0.25, "locked: the beat phase");
});
