// The program's windows as the X server has them, through xdotool.
import { execFileSync } from "node:child_process";

function output(cmd, args) {
  try {
    return execFileSync(cmd, args, { stdio: ["ignore", "pipe", "ignore"] }).toString();
  } catch {
    return null;
  }
}

// The windows named after the program (of one process when pid is given)
// larger than 200 x 150, the largest first.
export function programWindows({ pid } = {}) {
  const search = ["search", ...(pid ? ["--pid", String(pid)] : []), "--name", "Halvorin Prismel"];
  const ids = (output("/usr/bin/xdotool", search) || "").trim().split("\n").filter(Boolean);
  const boxes = [];
  for (const id of ids) {
    const g = output("/usr/bin/xdotool", ["getwindowgeometry", "--shell", id]);
    if (!g) continue;
    const v = Object.fromEntries(
      g
        .trim()
        .split("\n")
        .map((l) => l.split("="))
    );
    const box = { id, x: +v.X, y: +v.Y, w: +v.WIDTH, h: +v.HEIGHT };
    if (box.w > 200 && box.h > 150) boxes.push(box);
  }
  return boxes.sort((a, b) => b.w * b.h - a.w * a.h);
}

// The web view's windows inside the program's window `id`: the embedding's
// host window (placed relative to it) and the web view's own window in it,
// with whether the X server shows it.
export function embeddedView(id) {
  const tree = output("/usr/bin/xwininfo", ["-tree", "-id", id]);
  if (!tree) return null;
  // "  0x...  (has no name): ()  1088x668+6+6  +106+106", indented by depth
  const rows = tree
    .split("\n")
    .map((l) => {
      const m = /^(\s+)(0x[0-9a-f]+) .*\s(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+-?\d+\+-?\d+\s*$/.exec(l);
      return m && { depth: m[1].length, id: m[2], w: +m[3], h: +m[4], x: +m[5], y: +m[6] };
    })
    .filter(Boolean);
  const first = rows.length ? rows[0].depth : 0;
  const at = rows.findIndex((r, i) => r.depth === first && rows[i + 1] && rows[i + 1].depth > first);
  if (at < 0) return null;
  const view = rows[at + 1];
  const state = /Map State:\s*(\w+)/.exec(output("/usr/bin/xwininfo", ["-id", view.id]) || "");
  return { host: rows[at], view: { ...view, viewable: state?.[1] === "IsViewable" } };
}
