// Auto pilot: a new scene every few bars, always on a bar boundary.

import { SCENE_COUNT } from "./scenes.js";

export class AutoPilot {
  constructor({ barsPerScene = 4, random = Math.random } = {}) {
    this.barsPerScene = barsPerScene;
    this.random = random;
    this.lastPhase = null;
    this.bars = 0;
  }

  reset() {
    this.lastPhase = null;
    this.bars = 0;
  }

  // The bar phase of each drawn frame; true when the scene should change now.
  step(barPhase) {
    const prev = this.lastPhase;
    this.lastPhase = barPhase;
    if (prev === null) return false;
    // a wrap from the end of one bar to the start of the next
    if (prev - barPhase > 0.5) {
      this.bars++;
      if (this.bars >= this.barsPerScene) {
        this.bars = 0;
        return true;
      }
    }
    return false;
  }

  // Another scene number than the current one, from 1..count.
  pick(current, count = SCENE_COUNT) {
    if (count < 2) return 1;
    let n = current;
    while (n === current) n = 1 + Math.floor(this.random() * count);
    return n;
  }
}

// Running beat and bar counts from the phases, for motion that never jumps.
export class PhaseClock {
  constructor() {
    this.beats = 0;
    this.bars = 0;
    this.lb = null;
    this.lr = null;
  }

  step(beatPhase, barPhase) {
    const d = (a, b) => {
      if (b === null) return 0;
      let x = a - b;
      if (x < -0.5) x += 1;
      if (x > 0.5) x -= 1;
      return Math.max(0, x);
    };
    this.beats += d(beatPhase, this.lb);
    this.bars += d(barPhase, this.lr);
    this.lb = beatPhase;
    this.lr = barPhase;
  }
}
