// The picture's canvas and its compositor, and the sizes it is drawn at.

import { makeCompositor } from "./render.js";

export function createView(canvas, { prefer2d = false } = {}) {
  let compositor = makeCompositor(canvas, { prefer2d });
  document.body.dataset.renderer = compositor.kind;
  // a lost WebGL context (driver reset, too many contexts) goes on in 2D
  compositor.canvas.addEventListener("webglcontextlost", (e) => {
    e.preventDefault();
    const fresh = compositor.canvas.cloneNode(false);
    compositor.canvas.replaceWith(fresh);
    compositor = makeCompositor(fresh, { prefer2d: true });
    document.body.dataset.renderer = compositor.kind;
  });

  // The window's size in device pixels: the picture at full size.
  function viewPixels() {
    const c = compositor.canvas;
    const dpr = Math.min(window.devicePixelRatio || 1, 2);
    return [Math.max(2, Math.round(c.clientWidth * dpr)), Math.max(2, Math.round(c.clientHeight * dpr))];
  }

  // The drawing's size at full scale: the window's pixels, within 1920 x 1200.
  function fullDrawingSize(scale = 1) {
    const [w, h] = viewPixels();
    const s = Math.min(scale, 1920 / w, 1200 / h);
    return [Math.max(2, Math.round(w * s)), Math.max(2, Math.round(h * s))];
  }

  return {
    get compositor() {
      return compositor;
    },
    viewPixels,
    fullDrawingSize,
  };
}
