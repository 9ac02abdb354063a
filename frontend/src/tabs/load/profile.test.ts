import { describe, expect, it } from "vitest";
import { profileHeight, profileTip, readingTip } from "./profile";

describe("ink profile", () => {
  it.each<[number | null | undefined, number, number]>([
    [0, 99, 0],
    [99, 99, 100],
    [255, 255, 100],
    [51, 255, 20],
    [120, 99, 100], // a reading beyond the keys' range stays in the chart
    [-3, 99, 0],
    [null, 99, 0],
    [Number.NaN, 99, 0],
    [5, 0, 0],
  ])("height of %j on a chart up to %d is %d %%", (v, max, want) => expect(profileHeight(v, max)).toBeCloseTo(want));

  it("tells key, send, now and DEM, with a dash where one is missing", () => {
    expect(profileTip(3, 45, 40, 120)).toBe("Key 3: send 45, now 40, DEM 120");
    expect(profileTip(16, null, undefined, 0)).toBe("Key 16: send \u2013, now \u2013, DEM 0");
    expect(readingTip(2, 0)).toBe("Key 2: now 0");
  });
});
