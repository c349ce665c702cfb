// Whether the tempo is worth showing, and the pulse the scenes follow.
// The tracker reports a tempo at all times, also while it has found none
// (ambient music, the first seconds of a track); its confidence tells.

// On ambient music the tracker's confidence stays under about 0.25, also when
// it settles on a tempo; on a steady groove it passes 0.6 within seconds, once
// its tempo is near, and stays above 0.45. Between the two the readout holds.
export const LOCK_ON = 0.6;
export const LOCK_OFF = 0.35;

// Seconds an onset pulse takes to fade out when there is no beat to follow.
const ONSET_PULSE = 0.45;

export class TempoLock {
  constructor() {
    this.locked = false;
    this.trackerLocked = false;
    this.phase = 1;
    this.armed = true;
  }

  // beatSource as the parameter holds it: 0 Host, 1 Auto, 2 Hybrid.
  step(f, dt, beatSource = 2) {
    const t = this.trackerLocked;
    this.trackerLocked = t ? f.beatConf >= LOCK_OFF : f.beatConf >= LOCK_ON;
    // the host's transport sets the tempo in Host, and in Hybrid while it plays
    const host = beatSource === 0 || (beatSource === 2 && f.playing);
    this.locked = host ? f.playing : this.trackerLocked;
    // without a beat the pulse starts on each rise of the onset
    const rise = this.armed && f.onset > 0.35;
    if (rise) this.armed = false;
    else if (f.onset < 0.2) this.armed = true;
    if (this.locked) this.phase = f.beatPhase;
    else this.phase = rise ? 0 : Math.min(1, this.phase + dt / ONSET_PULSE);
    return this.locked;
  }

  // The tempo as the readouts show it: a dash while nothing is locked.
  bpmText(f, decimals) {
    return this.locked ? f.bpm.toFixed(decimals) : "–";
  }
}
