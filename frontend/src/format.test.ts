import { describe, expect, it } from "vitest";
import {
  age,
  clockTime,
  colourName,
  counted,
  dateTime,
  formatSize,
  groupDigits,
  parseTime,
  shortDateTime,
  signed,
  statusBadge,
  swatchLook,
  unitText,
} from "./format";

describe("numbers and counts", () => {
  it.each([
    [0, "0"],
    [999, "999"],
    [1000, "1,000"],
    [1234567, "1,234,567"],
    [-45678, "-45,678"],
  ])("groupDigits(%d) = %s", (n, want) => expect(groupDigits(n)).toBe(want));

  it("uses the singular only for one", () => {
    expect(counted(1, "value")).toBe("1 value");
    expect(counted(0, "value")).toBe("0 values");
    expect(counted(2, "red box", "red boxes")).toBe("2 red boxes");
    expect(counted(12000, "reading")).toBe("12,000 readings");
  });

  it.each([
    [1, "1 byte"],
    [1023, "1,023 bytes"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1024 * 1024 - 1, "1024.0 KB"],
    [1024 * 1024, "1.00 MB"],
    [5.5 * 1024 * 1024, "5.50 MB"],
  ])("formatSize(%d) = %s", (n, want) => expect(formatSize(n)).toBe(want));
});

describe("signed changes", () => {
  it.each([
    [3, 0, "+3"],
    [-3, 0, "\u22123"],
    [0, 0, "0"],
    [1.25, 1, "+1.3"],
    [-0.3, 1, "\u22120.3"],
    [0, 1, "0.0"],
    [-0.04, 1, "0.0"],
    [Number.NaN, 1, "\u2013"],
  ])("signed(%d, %d) = %s", (n, d, want) => expect(signed(n, d)).toBe(want));
});

describe("times", () => {
  // Local times, so that the expectations hold in any time zone.
  const local = (y: number, mo: number, d: number, h: number, mi: number, s: number) =>
    new Date(y, mo - 1, d, h, mi, s).toISOString();

  it("reads RFC 3339 and rejects unreadable or pre-1900 times", () => {
    expect(parseTime("2026-12-15T09:05:03.250+01:00")?.getTime()).toBe(Date.UTC(2026, 11, 15, 8, 5, 3, 250));
    expect(parseTime("")).toBeNull();
    expect(parseTime("yesterday")).toBeNull();
    expect(parseTime("0001-01-01T00:00:00Z")).toBeNull();
    expect(clockTime("0001-01-01T00:00:00Z")).toBe("");
    expect(dateTime("garbage")).toBe("");
  });

  it("writes clock time, date and time, and the short form", () => {
    const t = local(2026, 3, 7, 9, 5, 3);
    expect(clockTime(t)).toBe("09:05:03");
    expect(dateTime(t)).toBe("2026-03-07 09:05");
    expect(dateTime(t, true)).toBe("2026-03-07 09:05:03");
    expect(shortDateTime(t, new Date(2026, 2, 7, 18, 0, 0))).toBe("today 09:05");
    expect(shortDateTime(t, new Date(2026, 2, 8, 0, 0, 1))).toBe("2026-03-07 09:05");
  });

  it.each([
    [0, "just now"],
    [4.9, "just now"],
    [5, "5 s ago"],
    [59, "59 s ago"],
    [60, "1 min ago"],
    [3599, "59 min ago"],
    [3600, "1 h ago"],
    [86399, "23 h ago"],
    [86400, "1 d ago"],
    [3 * 86400 + 5, "3 d ago"],
  ])("age of %d s is %s", (seconds, want) => {
    const now = new Date(2026, 11, 15, 12, 0, 0);
    const then = new Date(now.getTime() - seconds * 1000).toISOString();
    expect(age(then, now)).toBe(want);
  });
});

describe("colours and badges", () => {
  it("names colours and draws swatches", () => {
    expect(["Bk", "C", "M", "Y", "", "Z"].map(colourName)).toEqual(["Black", "Cyan", "Magenta", "Yellow", "Not used", "Z"]);
    expect(swatchLook("Bk")).toEqual({ letter: "K", background: "#231F20", color: "#FFFFFF" });
    expect(swatchLook("Y")).toMatchObject({ letter: "Y", background: "#FFF200" });
    expect(swatchLook("").letter).toBe("\u2013");
    expect(unitText(3, "M")).toBe("Unit 3 · Magenta");
  });

  it.each([
    ["sent", "Loaded", "green", "Loaded and checked"],
    ["mismatch", "Differs", "yellow", "Loaded, but the check read showed other values"],
    ["uncertain", "Unclear", "red", "Sent, but the press gave no clear answer"],
    ["refused", "Refused", "red", "Not loaded: refused or nothing sent"],
    ["sending", "Not finished", "gray", "The app stopped during the send"],
    ["odd", "odd", "gray", "odd"],
    ["", "unknown", "gray", ""],
    ["toString", "toString", "gray", "toString"],
  ])("badge of %j", (status, label, color, hint) => {
    expect(statusBadge(status)).toEqual({ label, color, hint });
  });

  it("tells an unsaved outcome from a stop during the send", () => {
    const note = "The send ended, but its outcome could not be saved in the data folder. Check the panel.";
    expect(statusBadge("sending", note)).toEqual({ label: "Not saved", color: "yellow", hint: note });
    expect(statusBadge("sending", "")).toEqual(statusBadge("sending"));
    expect(statusBadge("sent", "All key values were loaded").label).toBe("Loaded");
  });
});
