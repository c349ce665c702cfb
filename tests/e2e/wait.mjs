// Waiting helpers shared by the end-to-end tests.
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls fn until it gives something truthy, or null after ms.
export async function until(fn, ms, step = 250) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const v = await fn();
    if (v) return v;
    await sleep(step);
  }
  return null;
}
