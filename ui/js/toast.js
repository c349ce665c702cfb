// The short note at the foot of the page.

import { setBreakable } from "./dom.js";

export function makeToast(el) {
  let toastTimer = 0;
  return function toast(text, ms = 2500) {
    setBreakable(el, text);
    el.hidden = false;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => {
      el.hidden = true;
    }, ms);
  };
}
