// Debian's Chromium, headless, showing the page from a ui folder with the fake
// bridge in place of the program. No browser is downloaded: the system one is used.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { NATIVE_FUNCTIONS } from "../../ui/js/bridge.js";

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, "../..");
export const CHROMIUM = process.env.PRISMEL_CHROMIUM || "/usr/bin/chromium";

const MIME = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".mjs": "text/javascript",
  ".css": "text/css",
  ".json": "application/json",
  ".png": "image/png",
  ".svg": "image/svg+xml",
};

export function chromiumMissing() {
  if (!fs.existsSync(CHROMIUM)) return `no ${CHROMIUM}`;
  try {
    import.meta.resolve("playwright-core");
  } catch {
    return "playwright-core is not installed (npm ci)";
  }
  return null;
}

export async function openPage({
  uiDir = process.env.PRISMEL_UI_UNDER_TEST || path.join(repoRoot, "ui"),
  config = {},
  query = "?edition=lite",
  width = 1100,
  height = 680,
  beforeLoad = null,
  initScript = null,
  beforeGo = null,
} = {}) {
  const { chromium } = await import("playwright-core");
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "prismel-chromium-"));
  const ctx = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width, height },
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--enable-unsafe-swiftshader",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
      "--use-gl=angle",
      "--use-angle=swiftshader",
    ],
  });
  const page = ctx.pages()[0] || (await ctx.newPage());
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => {
    if (m.type() === "error") errors.push(m.text());
  });
  // the page is served from a made-up origin straight from the folder, as the program serves it
  await page.route("https://prismel.test/**", async (route) => {
    const url = new URL(route.request().url());
    const rel = decodeURIComponent(url.pathname).replace(/^\/+/, "") || "index.html";
    const file = path.join(uiDir, rel);
    if (!file.startsWith(uiDir) || !fs.existsSync(file) || !fs.statSync(file).isFile()) return route.fulfill({ status: 404, body: "" });
    return route.fulfill({ status: 200, contentType: MIME[path.extname(file)] || "application/octet-stream", body: fs.readFileSync(file) });
  });
  // before the fake, so that a clock installed here is the one its frames keep
  if (beforeLoad) await beforeLoad(page);
  await page.addInitScript({ content: `window.__prismelNatives = ${JSON.stringify(NATIVE_FUNCTIONS)};` });
  await page.addInitScript({ content: `window.__fakeConfig = ${JSON.stringify(config)};` });
  await page.addInitScript({ path: path.join(here, "fake-backend.js") });
  if (initScript) await page.addInitScript({ content: initScript });
  if (beforeGo) await beforeGo(page);
  await page.goto("https://prismel.test/" + query);
  await page.waitForFunction(() => window.prismel && window.__fake);
  const close = async () => {
    await ctx.close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return { page, ctx, errors, close, profile };
}
