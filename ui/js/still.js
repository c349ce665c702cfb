// A still is the picture at the window's full size: when the drawing runs
// reduced, a few pictures are drawn at full size first (the trails build up again).

import { encodeBase64 } from "./frame.js";

const STILL_FRAMES = 4;

function canvasPngBase64(canvas) {
  return new Promise((resolve, reject) => {
    canvas.toBlob(async (blob) => {
      if (!blob) {
        reject(new Error("no picture"));
        return;
      }
      resolve(encodeBase64(new Uint8Array(await blob.arrayBuffer())));
    }, "image/png");
  });
}

export function createStills(view, recorder) {
  let stillWanted = null;

  function fullSizePicture() {
    return new Promise((resolve, reject) => {
      if (recorder.busy) {
        canvasPngBase64(view.compositor.canvas).then(resolve, reject);
        return;
      }
      stillWanted = { frames: 0, resolve, reject };
    });
  }

  // called by the loop after each picture
  function takeStillIfDue() {
    if (!stillWanted) return;
    const c = view.compositor.canvas;
    const [w, h] = view.fullDrawingSize();
    if (c.width !== w || c.height !== h) {
      stillWanted.frames = 0;
      return;
    }
    if (++stillWanted.frames < STILL_FRAMES) return;
    const { resolve, reject } = stillWanted;
    stillWanted = null;
    canvasPngBase64(c).then(resolve, reject);
  }

  return {
    get wanted() {
      return !!stillWanted;
    },
    fullSizePicture,
    takeStillIfDue,
  };
}
