import { describe, expect, it } from "vitest";
import type { PreparedUnit } from "../../types";
import {
  countEntries,
  digitsOnly,
  entryHint,
  failureLocks,
  keptUnitsLine,
  keepSameRows,
  keysSummary,
  keysToSend,
  learnedDiffers,
  missingLine,
  parseEntry,
  resultTitle,
  refusedKey,
  sendBlock,
  sendBlockedReason,
  stepEntry,
  undoAllAsks,
  UNDO_ALL_WITHOUT_ASKING,
  unitsSummary,
  unprintedLine,
  type ReasonInput,
} from "./rules";

const unit = (over: Partial<PreparedUnit> = {}): PreparedUnit => ({
  unit: 1,
  colour: "Bk",
  dem: [120, 0, 255],
  base: [47.06, 0, 99],
  learned: [],
  planned: [47, 0, 99],
  learningUsed: false,
  ...over,
});

describe("key boxes", () => {
  it.each<[string, number | null]>([
    ["0", 0],
    ["7", 7],
    ["99", 99],
    [" 42 ", 42],
    ["07", 7],
    ["", null],
    ["100", null],
    ["4 2", null],
    ["-1", null],
    ["1.5", null],
    ["٣", null],
  ])("parseEntry(%j) = %j", (text, want) => expect(parseEntry(text)).toBe(want));

  it("drops typed characters other than digits", () => {
    expect(digitsOnly("7a")).toBe("7");
    expect(digitsOnly("a")).toBe("");
    expect(digitsOnly("1x2y3")).toBe("12");
  });

  it.each([
    ["99", 50, +1, "99"],
    ["0", 50, -1, "0"],
    ["41", 50, +1, "42"],
    ["", 50, -1, "49"],
    ["", 0, -1, "0"],
  ])("arrow on %j (plan %d, %d) gives %j", (text, planned, delta, want) =>
    expect(stepEntry(text, planned, delta)).toBe(want),
  );

  it("counts invalid and changed boxes against the plan", () => {
    const units = [unit(), unit({ unit: 2, planned: [1, 2, 3] })];
    expect(countEntries([["47", "0", "99"], ["1", "2", "3"]], units)).toEqual({ invalid: 0, changed: 0 });
    expect(countEntries([["48", "", "99"], ["1", "x", "4"]], units)).toEqual({ invalid: 2, changed: 2 });
    expect(keysToSend([["48", "", " 9"]])).toEqual([[48, 0, 9]]);
  });

  it("marks learned values that round apart from the curve, half up", () => {
    expect(learnedDiffers(47.4, 47.49)).toBe(false);
    expect(learnedDiffers(47.4, 47.5)).toBe(true);
    expect(learnedDiffers(2.5, 3.4)).toBe(false);
    expect(learnedDiffers(10, Number.NaN)).toBe(false);
    expect(learnedDiffers(10, undefined)).toBe(false);
  });

  it("writes the box hint in up to four lines", () => {
    expect(entryHint(unit(), 1, "47")).toBe("Unit 1 key 1 · DEM 120\ncurve 47.1");
    expect(entryHint(unit(), 1, "50")).toBe("Unit 1 key 1 · DEM 120\ncurve 47.1\nYou changed it. The app suggests 47.");
    const learned = unit({ learningUsed: true, learned: [52.44, 0, 99] });
    expect(entryHint(learned, 1, "")).toBe(
      "Unit 1 key 1 · DEM 120\ncurve 47.1 → learned 52.4\nEnter a whole number from 0 to 99.",
    );
  });
});

describe("why sending is not possible", () => {
  const ready: ReasonInput = {
    locked: false,
    machine: { connected: true, busy: "", rollerSwitching: false, zones: 32 },
    invalid: 0,
    jobZones: 32,
  };
  const withMachine = (m: Partial<ReasonInput["machine"]>, r: Partial<ReasonInput> = {}): ReasonInput => ({
    ...ready,
    ...r,
    machine: { ...ready.machine, ...m },
  });

  it.each<[string, ReasonInput, string | null]>([
    ["nothing in the way", ready, null],
    ["locked, before anything else", withMachine({ connected: false }, { locked: true, invalid: 3 }), "This plan was sent. To send the job again, open the PPF again."],
    ["not connected", withMachine({ connected: false, busy: "sending" }, { invalid: 1 }), "Connect to the press first (top right)."],
    ["sending", withMachine({ busy: "sending", rollerSwitching: true }), "A send is running. Wait for it to finish."],
    ["roller switch watched", withMachine({ rollerSwitching: true, busy: "reading" }), "A roller switch is running (Press tab). Keys can be sent when it is finished (at most 30 s)."],
    ["busy with rollers", withMachine({ busy: "rollers" }), "A roller switch is running (Press tab). Keys can be sent when it is finished (at most 30 s)."],
    ["reading", withMachine({ busy: "reading" }, { invalid: 2 }), "The press is being read. Wait a moment."],
    ["one red box", withMachine({ zones: 18 }, { invalid: 1, jobZones: 16 }), "Fix the 1 red box: whole numbers 0 to 99."],
    ["two red boxes", withMachine({}, { invalid: 2 }), "Fix the 2 red boxes: whole numbers 0 to 99."],
    ["other key count", withMachine({ zones: 18 }, { jobZones: 16, storeError: "x" }), "The press has 18 keys per unit; this job has 16."],
    ["press zones unknown", withMachine({ zones: 0 }, { jobZones: 16 }), null],
    ["data folder", withMachine({}, { storeError: "disk full" }), "The data folder cannot be used (see the red message at the top)."],
  ])("%s", (_what, input, want) => expect(sendBlockedReason(input)).toBe(want));
});

describe("send texts", () => {
  it.each([
    ["sent", "Loaded and checked", "green"],
    ["mismatch", "Loaded, but the press shows other values", "yellow"],
    ["uncertain", "Check the panel", "red"],
    ["refused", "Not loaded", "red"],
    ["error", "Nothing was sent", "red"],
    ["weird", "Result: weird", "red"],
  ])("result title of %s", (status, title, color) => expect(resultTitle(status)).toEqual({ title, color }));

  it("locks the plan only when the backend no longer holds it", () => {
    expect(failureLocks("This job is No Longer Prepared; open the PPF again")).toBe(true);
    expect(failureLocks("not connected")).toBe(false);
  });

  it("sums up the keys and the missing colours", () => {
    expect(keysSummary(1, 32)).toBe("1 unit × 32 keys");
    expect(keysSummary(4, 16)).toBe("4 units × 16 keys");
    expect(unitsSummary([{ unit: 1, colour: "Bk" }, { unit: 2, colour: "C" }])).toBe("Unit 1 Black · Unit 2 Cyan");
    expect(missingLine("M", ["Bk", "C", "M", "Y"])).toBe("This job has no Magenta. Unit 3 is not changed.");
    expect(missingLine("Y", ["Bk", "C"])).toBe("This job has no Yellow.");
  });
});

describe("first-day rules of the job screen", () => {
  const idle = { connected: true, busy: "", rollerSwitching: false, zones: 16 };
  it.each<[string, Parameters<typeof sendBlock>[0], ReturnType<typeof sendBlock>]>([
    ["lost contact comes first", { lostContact: true, preparing: "A.PPF", locked: true, machine: idle, invalid: 2, jobZones: 16 }, { text: "Lost contact with Inkhaven. Nothing can be sent until it answers again.", error: true }],
    ["a preparation names its file", { preparing: "JOB.PPF", locked: false, machine: idle, invalid: 0, jobZones: 16 }, { text: "Reading JOB.PPF\u2026", error: false }],
    ["a preparation from the file dialog", { preparing: "", locked: true, machine: idle, invalid: 0, jobZones: 16 }, { text: "Reading the PPF\u2026", error: false }],
    ["a sent plan is no error", { preparing: null, locked: true, machine: idle, invalid: 0, jobZones: 16 }, { text: "This plan was sent. To send the job again, open the PPF again.", error: false }],
    ["red boxes are", { locked: false, machine: idle, invalid: 1, jobZones: 16 }, { text: "Fix the 1 red box: whole numbers 0 to 99.", error: true }],
    ["nothing in the way", { locked: false, machine: idle, invalid: 0, jobZones: 16 }, null],
  ])("%s", (_, input, expected) => {
    expect(sendBlock(input)).toEqual(expected);
  });

  it.each<[string, string, number, string]>([
    ["Cyan, unit 2 not used", ",,M,Y", 4, "Cyan is not printed: unit 2 is not used."],
    ["two units free", "Bk,,M", 4, "Cyan is not printed: units 2 and 4 are not used."],
    ["every unit busy", "Bk,M,Y,Bk", 4, "Cyan is not printed: no unit is set to Cyan."],
  ])("unprinted colour: %s", (_, colours, units, expected) => {
    const slots = colours.split(",");
    slots[0] = slots[0] || "Bk";
    expect(unprintedLine("C", slots, units)).toBe(expected);
  });

  it("the confirmation names the units the job leaves alone", () => {
    expect(keptUnitsLine([1, 3, 4], 4)).toBe("Unit 2 gets no values and keeps its keys as they are.");
    expect(keptUnitsLine([1], 4)).toBe("Units 2, 3 and 4 get no values and keep their keys as they are.");
    expect(keptUnitsLine([1, 2, 3, 4], 4)).toBe("");
    expect(keptUnitsLine([1], 0)).toBe("");
  });

  it("Undo my edits asks first only past a few boxes", () => {
    expect(undoAllAsks({ changed: UNDO_ALL_WITHOUT_ASKING, invalid: 0 })).toBe(false);
    expect(undoAllAsks({ changed: UNDO_ALL_WITHOUT_ASKING, invalid: 1 })).toBe(true);
  });

  it.each<[string, string, number, ReturnType<typeof refusedKey>]>([
    ["0", "10", 0, "long"],
    ["0", "10", 2, null],
    ["0", "10", 1, null],
    ["5", "1", 0, null],
    ["a", "1", 0, "letter"],
    ["Tab", "10", 0, null],
    [" ", "10", 0, null],
  ])("key %j in a box holding %j with %i selected: %s", (key, value, selected, expected) => {
    expect(refusedKey(key, value, selected)).toBe(expected);
  });
});

describe("press rows kept while a reading leaves them the same", () => {
  const prev = [
    [1, 2],
    [3, 4],
  ];
  it.each([
    { what: "all equal: the rows as before", next: [[1, 2], [3, 4]], same: [true, true], whole: true },
    { what: "one row changed", next: [[1, 2], [3, 5]], same: [true, false], whole: false },
    { what: "a row longer", next: [[1, 2, 0], [3, 4]], same: [false, true], whole: false },
    { what: "a unit more", next: [[1, 2], [3, 4], [5]], same: [true, true, false], whole: false },
  ])("$what", ({ next, same, whole }) => {
    const got = keepSameRows(prev, next)!;
    expect(got).toEqual(next);
    expect(got === prev).toBe(whole);
    expect(got.map((row, i) => row === prev[i])).toEqual(same);
  });
  it("passes no reading through", () => {
    expect(keepSameRows(prev, undefined)).toBeUndefined();
    const next = [[9]];
    expect(keepSameRows(undefined, next)).toBe(next);
  });
});
