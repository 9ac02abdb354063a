import { describe, expect, it } from "vitest";
import type { KeyZones } from "../../types";
import { zoneLayout } from "./zones";

const walk = (over: Partial<KeyZones>): KeyZones => ({
  keys: 4,
  lines: 100,
  keyLines: [25, 25, 25],
  start: 1,
  end: 4,
  step: 1,
  rowStart: 0,
  rowEnd: 25,
  previewReversed: false,
  key1Leftmost: true,
  ...over,
});

// Stripes as [key, left, width] in whole lines of a 100-line image.
const lines = (z: KeyZones) => {
  const l = zoneLayout(z);
  return { turned: l.turned, stripes: l.stripes.map((s) => [s.key, Math.round(s.left * 100), Math.round(s.width * 100)]) };
};

describe("key zones over the preview", () => {
  it.each<[string, Partial<KeyZones>, { turned: boolean; stripes: number[][] }]>([
    [
      "key 1 at the image's start",
      {},
      { turned: false, stripes: [[1, 0, 25], [2, 25, 25], [3, 50, 25], [4, 75, 25]] },
    ],
    [
      "a walk that starts inside key 1 and ends inside key 4",
      { rowStart: 10, rowEnd: 5 },
      { turned: false, stripes: [[1, 0, 15], [2, 15, 25], [3, 40, 25], [4, 65, 5]] },
    ],
    [
      // Walking down from the last key: key 1 lies at the far end and the
      // picture is turned.
      "walking down from the last key",
      { start: 4, end: 1, step: -1, rowStart: 25, rowEnd: 0 },
      { turned: true, stripes: [[1, 0, 25], [2, 25, 25], [3, 50, 25], [4, 75, 25]] },
    ],
    [
      "walking down, the first key entered part way",
      { start: 4, end: 1, step: -1, rowStart: 10, rowEnd: 0, lines: 85 },
      { turned: true, stripes: [[1, 0, 29], [2, 29, 29], [3, 59, 29], [4, 88, 12]] },
    ],
    [
      "a preview that shows the image from its end",
      { previewReversed: true },
      { turned: true, stripes: [[1, 0, 25], [2, 25, 25], [3, 50, 25], [4, 75, 25]] },
    ],
    [
      "key 1 counted from the other end",
      { key1Leftmost: false },
      { turned: true, stripes: [[1, 0, 25], [2, 25, 25], [3, 50, 25], [4, 75, 25]] },
    ],
    [
      "nothing past the image's last line; unreached keys get no stripe",
      { lines: 60 },
      { turned: false, stripes: [[1, 0, 42], [2, 42, 42], [3, 83, 17]] },
    ],
    [
      "wider outer keys",
      { keyLines: [10, 30, 20], lines: 80 },
      { turned: false, stripes: [[1, 0, 13], [2, 13, 38], [3, 50, 38], [4, 88, 13]] },
    ],
    ["a walk that goes the wrong way gives nothing", { start: 4, end: 1, step: 1 }, { turned: false, stripes: [] }],
    ["no lines give nothing", { lines: 0 }, { turned: false, stripes: [] }],
  ])("%s", (_, over, want) => expect(lines(walk(over))).toEqual(want));

  // The carried press walks from key 16 down to key 1 and its DEM counts the
  // keys from the other end: DEM key 1 is at the image's first rows, on the
  // preview's left, and the picture is not turned.
  it("stripes of the carried 16-key press over its 1040 rows", () => {
    const l = zoneLayout({
      keys: 16,
      lines: 1040,
      keyLines: [63, 63, 63],
      start: 16,
      end: 1,
      step: -1,
      rowStart: 63,
      rowEnd: 0,
      previewReversed: false,
      key1Leftmost: false,
    });
    expect(l.turned).toBe(false);
    expect(l.stripes.map((s) => s.key)).toEqual(Array.from({ length: 16 }, (_, k) => k + 1));
    // 16 keys of 63 rows from the first row on leave the last 32 rows outside any key.
    expect(l.stripes[0].left).toBe(0);
    expect(l.stripes[15].left + l.stripes[15].width).toBeCloseTo(1008 / 1040);
    expect(l.stripes[7].width).toBeCloseTo(63 / 1040);
  });
});
