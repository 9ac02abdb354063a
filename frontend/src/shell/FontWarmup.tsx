import { useEffect, useState } from "react";

// The sizes, weights and digit forms of the job screen's texts. WebKitGTK
// looks each new one up through fontconfig, for every family of the font
// list, the first time it lays out such a text: in a fresh window about
// 110 ms for the job screen's set, all of it in the frame that should show
// the key grid. Laid out once, just after the first screen is drawn, they
// are in the font cache when a job comes.
const FACES: readonly (readonly [number, number, boolean])[] = [
  [11, 400, true],
  [11, 700, false],
  [11, 700, true],
  [12, 400, false],
  [12, 400, true],
  [12, 500, true],
  [12, 600, false],
  [12, 600, true],
  [12, 700, true],
  [13, 400, false],
  [14, 400, false],
  [14, 500, false],
  [14, 600, false],
  [16, 400, false],
  [18, 700, false],
  [20, 700, true],
  [22, 700, false],
];

/** Once the frame in hand is drawn (the callback runs before its paint, the task it queues after). */
function afterPaint(then: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const frame = requestAnimationFrame(() => {
    timer = setTimeout(then, 0);
  });
  return () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
}

/** Hidden texts in the job screen's faces, laid out for one frame after the first screen. */
export function FontWarmup() {
  const [phase, setPhase] = useState<"wait" | "show" | "done">("wait");
  useEffect(() => {
    if (phase === "done") return;
    return afterPaint(() => setPhase(phase === "wait" ? "show" : "done"));
  }, [phase]);
  if (phase !== "show") return null;
  return (
    <div
      aria-hidden="true"
      data-testid="font-warmup"
      style={{ position: "fixed", left: -10000, top: 0, visibility: "hidden", pointerEvents: "none", whiteSpace: "nowrap" }}
    >
      {FACES.map(([size, weight, tabular]) => (
        <span
          key={size + "-" + weight + "-" + tabular}
          style={{ fontSize: size, fontWeight: weight, fontVariantNumeric: tabular ? "tabular-nums" : "normal" }}
        >
          Unit 0123456789
        </span>
      ))}
    </div>
  );
}
