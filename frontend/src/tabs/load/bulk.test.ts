import { describe, expect, it } from "vitest";
import { applyOp, bulkChanges, changesText, parseAmount, rangeText, selectRange, stepBox, type BulkOp } from "./bulk";

describe("selecting keys", () => {
  it.each([
    ["no anchor: the box alone", null, { unit: 1, key: 4 }, { unit: 1, from: 4, to: 4 }],
    ["forwards", { unit: 1, key: 2 }, { unit: 1, key: 6 }, { unit: 1, from: 2, to: 6 }],
    ["backwards", { unit: 1, key: 6 }, { unit: 1, key: 2 }, { unit: 1, from: 2, to: 6 }],
    ["another unit starts again", { unit: 0, key: 2 }, { unit: 1, key: 6 }, { unit: 1, from: 6, to: 6 }],
  ])("%s", (_, anchor, to, want) => expect(selectRange(anchor, to)).toEqual(want));

  it("Shift+arrows stay within the unit's keys", () => {
    expect(stepBox({ unit: 2, key: 0 }, -1, 16)).toEqual({ unit: 2, key: 0 });
    expect(stepBox({ unit: 2, key: 15 }, 1, 16)).toEqual({ unit: 2, key: 15 });
    expect(stepBox({ unit: 2, key: 7 }, 1, 16)).toEqual({ unit: 2, key: 8 });
  });
});

describe("amounts and values", () => {
  it.each<[BulkOp, string, number | null]>([
    ["set", "45", 45],
    ["set", " 7 ", 7],
    ["set", "100", null],
    ["set", "4.5", null],
    ["add", "", null],
    ["subtract", "-3", null],
    ["scale", "110", 110],
    ["scale", "92,5", 92.5],
    ["scale", "92.55", null],
    ["scale", "501", null],
    ["scale", "0", 0],
  ])("parseAmount(%s, %j) = %j", (op, text, want) => expect(parseAmount(op, text)).toBe(want));

  it.each<[BulkOp, number, number, number]>([
    ["set", 10, 45, 45],
    ["add", 95, 10, 99],
    ["subtract", 3, 5, 0],
    ["add", 40, 0, 40],
    ["scale", 45, 110, 50], // 49.5 rounds up
    ["scale", 15, 70, 11], // 10.5 rounds up
    ["scale", 44, 110, 48], // 48.4 rounds down
    ["scale", 80, 150, 99],
    ["scale", 33, 0, 0],
    ["scale", 7, 92.5, 6], // 6.475
  ])("%s %d by %d gives %d", (op, value, amount, want) => expect(applyOp(op, value, amount)).toBe(want));
});

describe("changes of a range", () => {
  const texts = ["10", "", "99", "20", "30"];
  const planned = [10, 50, 98, 20, 30];

  it("takes the plan for an empty box, leaves out boxes that keep their text and keys outside the range", () => {
    expect(bulkChanges(texts, planned, { from: 0, to: 3 }, "add", 5)).toEqual([
      { key: 0, before: "10", after: "15" },
      { key: 1, before: "", after: "55" },
      { key: 3, before: "20", after: "25" },
    ]);
  });

  it("a range past the last key stops at the last key", () => {
    expect(bulkChanges(texts, planned, { from: 3, to: 40 }, "set", 30).map((c) => c.key)).toEqual([3]);
  });

  it("words for the range and the preview", () => {
    expect(rangeText({ unit: 0, from: 2, to: 6 }, 1)).toBe("Keys 3\u20137 of unit 1");
    expect(rangeText({ unit: 1, from: 4, to: 4 }, 2)).toBe("Key 5 of unit 2");
    expect(changesText([])).toBe("No key changes.");
    expect(changesText([{ key: 1, before: "", after: "55" }])).toBe("1 key changes: key 2 \u2013 \u2192 55.");
    const many = Array.from({ length: 10 }, (_, k) => ({ key: k, before: "1", after: "2" }));
    expect(changesText(many, 2)).toBe("10 keys change: key 1 1 \u2192 2, key 2 1 \u2192 2, and 8 more.");
  });
});
