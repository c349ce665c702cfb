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
