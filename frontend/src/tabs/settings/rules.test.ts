import { describe, expect, it } from "vitest";
import type { Settings } from "../../types";
import {
  errorCountText,
  errorFields,
  autoConnectHint,
  checkForm,
  curveError,
  formFromSettings,
  formsEqual,
  hasErrors,
  nudgePoint,
  portChoices,
  readPoint,
  readWhole,
  settingsFromForm,
  trimColours,
} from "./rules";

const settings = (over: Partial<Settings> = {}): Settings => ({
  dataDir: "/data",
  port: "/dev/ttyUSB0",
  simulation: false,
  autoConnect: false,
  pollSeconds: 30,
  unitColours: ["Bk", "C", "M", "Y"],
  nextFileId: 1042,
  keepPpf: true,
  demExportDir: "",
  learningEnabled: true,
  learningMinJobs: 5,
  curves: {
    Bk: [7.5, 18, 30, 38, 45, 51],
    C: [6, 16, 28, 36, 43, 50],
    M: [6, 16, 28, 36, 43, 50],
    Y: [5, 14, 25, 33, 40, 47],
    Spot: [1, 2, 3, 4, 5, 6],
  },
  ...over,
});

describe("readPoint", () => {
  it.each([
    ["18,5", 18.5],
    ["18.25", 18.25],
    [" 7 ", 7],
    ["0", 0],
    ["99", 99],
    ["18.255", null],
    ["100", null],
    ["-1", null],
    ["18.", null],
    [".5", null],
    ["1e1", null],
    ["", null],
  ])("%j → %s", (text, want) => {
    expect(readPoint(text)).toBe(want);
  });
});

describe("readWhole", () => {
  it.each([
    [" 30 ", 10, 600, 30],
    ["10", 10, 600, 10],
    ["600", 10, 600, 600],
    ["9", 10, 600, null],
    ["601", 10, 600, null],
    ["30.0", 10, 600, null],
    ["1234567890", 1, 99999999, null],
    ["99999999", 1, 99999999, 99999999],
    ["", 1, 100, null],
  ])("%j in %s..%s → %s", (text, min, max, want) => {
    expect(readWhole(text, min, max)).toBe(want);
  });
});

describe("curveError", () => {
  it.each([
    [["5", "18,5", "30.25", "38", "45", "51"], ""],
    [["5", "18", "18", "38", "45", "51"], ""],
    [["5", "18", "x", "38", "45", "51"], "Each point must be a number from 0 to 99 (for example 18.5)."],
    [["5", "18", "30", "38", "45", "100"], "Each point must be a number from 0 to 99 (for example 18.5)."],
    [["5", "18", "30", "29.5", "45", "51"], "The point at DEM 60 (29.5) is lower than the point before it (30)."],
  ])("%j", (points, want) => {
    expect(curveError(points)).toBe(want);
  });
});

describe("checkForm", () => {
  const base = formFromSettings(settings());
  it("finds nothing in good settings", () => {
    expect(hasErrors(checkForm(base))).toBe(false);
  });
  it.each([
    ["pollSeconds", { pollSeconds: "5" }, "Enter whole seconds from 10 to 600."],
    ["nextFileId", { nextFileId: "0" }, "Enter a whole number from 1 to 99999999."],
    ["learningMinJobs", { learningMinJobs: "101" }, "Enter a whole number from 1 to 100."],
    ["unitColours", { unitColours: ["", "", "", "", "", ""] }, "Set a colour for at least one unit."],
    ["unitColours", { unitColours: ["Bk", "C", "Bk", "", "", ""] }, "Each colour can be on one unit only."],
    ["dataDir", { dataDir: "  " }, "Enter the folder for the jobs and readings."],
  ])("%s %j", (field, change, message) => {
    const e = checkForm({ ...base, ...change });
    expect(e[field as "pollSeconds"]).toBe(message);
    expect(hasErrors(e)).toBe(true);
  });
  it("names the colour whose curve is wrong", () => {
    const e = checkForm({ ...base, curves: { ...base.curves, M: ["5", "4", "30", "38", "45", "51"] } });
    expect(e.curves).toEqual({ M: "The point at DEM 20 (4) is lower than the point before it (5)." });
  });
  it("lists the fields in error in the order of the tab, for the bar's count and link", () => {
    const e = checkForm({
      ...base,
      learningMinJobs: "0",
      pollSeconds: "x",
      curves: { ...base.curves, Y: ["", "", "", "", "", ""] },
    });
    expect(errorFields(e).map((f) => f.label)).toEqual([
      "Read the press every (seconds)",
      "Finished jobs per colour before learning starts",
      "Base curve Yellow",
    ]);
    expect(errorFields(e)[0].id).toBe("settings-poll");
    expect(errorCountText(3)).toBe("3 fields need fixing");
    expect(errorCountText(1)).toBe("1 field needs fixing");
    expect(errorFields(checkForm(base))).toEqual([]);
  });
});

describe("trimColours and saving", () => {
  it.each([
    [["Bk", "", "M", "", "", ""], ["Bk", "", "M"]],
    [["", "", "", "", "", ""], [""]],
    [["Bk", "C", "M", "Y", "", "Bk"], ["Bk", "C", "M", "Y", "", "Bk"]],
  ])("%j → %j", (slots, want) => {
    expect(trimColours(slots)).toEqual(want);
  });

  it("puts the form over the current settings and keeps what the form does not hold", () => {
    const cur = settings({ simulation: true });
    const f = formFromSettings(cur);
    f.pollSeconds = " 45 ";
    f.demExportDir = "  /out  ";
    f.unitColours = ["Bk", "", "M", "", "", ""];
    f.curves.C = ["6", "16,5", "x", "36", "43", "50"];
    const s = settingsFromForm(cur, f);
    expect(s.pollSeconds).toBe(45);
    expect(s.demExportDir).toBe("/out");
    expect(s.unitColours).toEqual(["Bk", "", "M"]);
    expect(s.curves.C).toEqual([6, 16.5, 0, 36, 43, 50]);
    expect(s.curves.Spot).toEqual([1, 2, 3, 4, 5, 6]);
    expect(s.simulation).toBe(true);
  });

  it("sees a form built from the same settings as unchanged", () => {
    const f = formFromSettings(settings());
    expect(formsEqual(f, formFromSettings(settings()))).toBe(true);
    expect(formsEqual(f, { ...f, keepPpf: false })).toBe(false);
  });
});

describe("small form rules", () => {
  it.each([
    ["18.2", true, "18.5"],
    ["18.3", false, "18"],
    ["x", true, "0.5"],
    ["x", false, "0"],
    ["99", true, "99"],
    ["0", false, "0"],
  ])("nudge %j up=%s → %s", (text, up, want) => {
    expect(nudgePoint(text, up)).toBe(want);
  });

  it.each([
    [true, "/dev/ttyUSB0", "Uses Simulation, as last connected."],
    [false, "/dev/ttyUSB0", "Uses /dev/ttyUSB0, as last connected."],
    [false, "", "Uses the port above, as last connected."],
  ])("auto connect hint %s %j", (sim, port, want) => {
    expect(autoConnectHint(sim, port)).toBe(want);
  });

  it("marks a port that was not found", () => {
    expect(portChoices(["COM3"], "COM5").map((c) => c.label)).toEqual(["No port chosen", "COM3", "COM5 (not found now)"]);
    expect(portChoices(["COM3"], "COM3").map((c) => c.label)).toEqual(["No port chosen", "COM3"]);
  });
});
