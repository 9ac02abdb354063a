import { describe, expect, it } from "vitest";
import type { ColourModel } from "../../types";
import { anchorHint, curvePoints, figures, learnedDiffers, modelBadge, offsetBars, xAt, yAt, yTop } from "./rules";

const model = (over: Partial<ColourModel> = {}): ColourModel => ({
  colour: "C",
  jobs: 2,
  samples: 64,
  active: false,
  base: [6, 16, 28, 36, 43, 50],
  learned: [6, 16, 28, 36, 43, 50],
  keyOffsets: [],
  meanAbsEdit: 1.26,
  meanEdit: -0.125,
  editedShare: 0.406,
  meanAbsError: 0.84,
  baseAbsError: 1.26,
  ...over,
});

describe("chart geometry", () => {
  it.each([
    [[50], [51], 60],
    [[50], [61], 70],
    [[70], [70], 70],
    [[80.5], [], 90],
    [[], [], 60],
  ])("y top of %j / %j is %s", (b, l, want) => {
    expect(yTop(b, l)).toBe(want);
  });

  it("maps DEM 0..99 and the y range onto the plot inside the margins", () => {
    expect([xAt(0), xAt(99)]).toEqual([28, 332]);
    expect([yAt(0, 60), yAt(60, 60), yAt(30, 60)]).toEqual([148, 8, 78]);
  });

  it("draws a curve from (0, 0) through the anchors", () => {
    expect(curvePoints([5, 99], [30, 60], 60)).toBe("28,148 43.35,78 332,8");
  });

  it.each([
    [[10, 20], [10.04, 20], false],
    [[10, 20], [10, 20.05], true],
    [[10, 20], [9.9, 20], true],
  ])("learned curve drawn for %j vs %j: %s", (b, l, want) => {
    expect(learnedDiffers(b, l)).toBe(want);
  });

  it("writes the anchor hints", () => {
    expect(anchorHint(20, 18, undefined)).toBe("DEM 20: curve 18.0");
    expect(anchorHint(20, 18, 19.26)).toBe("DEM 20: curve 18.0 → learned 19.3");
  });
});

describe("modelBadge", () => {
  it.each([
    [{ active: true }, true, 3, "Active", "green"],
    [{ active: true }, false, 3, "Ready (learning is off)", "gray"],
    [{ active: false, jobs: 2 }, true, 3, "needs 1 more job", "yellow"],
    [{ active: false, jobs: 0 }, true, 5, "needs 5 more jobs", "yellow"],
    [{ active: false, jobs: 7 }, false, 5, "needs 0 more jobs", "yellow"],
  ])("%j enabled=%s min=%s", (over, enabled, min, label, color) => {
    expect(modelBadge(model(over), enabled, min)).toEqual({ label, color });
  });
});

describe("figures", () => {
  it("shows the six figures with their rounding", () => {
    expect(figures(model()).map((f) => [f.label, f.value])).toEqual([
      ["Avg operator change", "\u22120.13"],
      ["Avg size of change", "1.3"],
      ["Keys edited", "41 %"],
      ["Keys seen", "64"],
      ["Curve error", "1.3"],
      ["Learned error", "0.8"],
    ]);
    expect(figures(model()).at(-1)!.good).toBe(true);
    expect(figures(model({ meanAbsError: 2 })).at(-1)!.good).toBe(false);
  });
  it("shows dashes without samples", () => {
    const f = figures(model({ samples: 0 }));
    expect(f.every((x) => x.value === "\u2013")).toBe(true);
    expect(f.at(-1)!.good).toBe(false);
  });
});

describe("offsetBars", () => {
  it("scales by the largest offset and points negative offsets down", () => {
    const bars = offsetBars([2, -4, 0], 40);
    expect(bars.map((b) => [b.length, b.up, b.hint])).toEqual([
      [10, true, "Key 1: +2.0"],
      [20, false, "Key 2: \u22124.0"],
      [0, true, "Key 3: 0.0"],
    ]);
  });
  it("never scales small offsets above their size", () => {
    expect(offsetBars([0.5], 40)[0].length).toBe(10);
  });
});
