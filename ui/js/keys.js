// What the keys that reach the page do. The same codes arrive from the program's
// "prismel-key" event and from the page's own keyboard events.

export function keyAction(code, shift = false) {
  if (typeof code !== "string") return null;
  let m = /^(?:Digit|Numpad)([1-9])$/.exec(code);
  if (m) return { type: "scene", index: Number(m[1]) - 1 };
  switch (code) {
    case "ArrowRight":
      return { type: "sceneStep", by: 1 };
    case "ArrowLeft":
      return { type: "sceneStep", by: -1 };
    case "ArrowUp":
      return { type: "hueStep", by: 10 };
    case "ArrowDown":
      return { type: "hueStep", by: -10 };
    case "KeyA":
      return { type: "autoPilot" };
    case "KeyF":
      return { type: "fullScreen" };
    case "KeyH":
      return { type: "hideControls" };
    case "KeyR":
      return { type: "randomLook" };
    case "KeyS":
      return shift ? { type: "still" } : null;
    case "Slash":
      return { type: "help" };
    case "Enter":
    case "NumpadEnter":
      return { type: "confirm" };
    case "Escape":
      return { type: "escape" };
    default:
      return null;
  }
}

// The address F5 loads: the same page with the next reload counter, as the
// program asks for when the key reaches it.
export function reloadHref(href) {
  const url = new URL(href);
  const count = Number.parseInt(url.searchParams.get("r") ?? "", 10);
  url.searchParams.set("r", String(Number.isSafeInteger(count) && count >= 0 ? count + 1 : 1));
  return url.href;
}
