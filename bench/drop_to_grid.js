// The body of an async function run in the operator page by both drop benches
// (page_drop.mjs in Chromium, window_drop.cpp in the desktop window), so that
// both time the same thing: the job in window.__ppf (a Uint8Array) dropped on
// the page as a File, until the key grid is drawn. window.__marks.sent and
// .answered are set by the bench's watch on the preparation's call. Gives
// milliseconds from the drop: { ms, sent, answered }.
const dt = new DataTransfer();
dt.items.add(new File([window.__ppf], "standard.ppf"));
const t0 = performance.now();
document.body.dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
for (;;) {
  await new Promise((r) => requestAnimationFrame(r));
  const grid = document.querySelector('[data-testid="key-grid"]');
  if (grid && grid.querySelector("input")) {
    const end = performance.now();
    return { ms: end - t0, sent: window.__marks.sent - t0, answered: window.__marks.answered - t0 };
  }
  if (performance.now() - t0 > 60_000) throw new Error("no key grid in 60 s");
}
