import { describe, expect, it, vi } from "vitest";
import type { PreparedUnit } from "../../types";
import { bulkChanges } from "./bulk";
import { EntryStore, KeySelection } from "./entries";

const unit = (n: number, planned: number[]): PreparedUnit => ({
  unit: n,
  colour: "Bk",
  dem: planned.map((p) => p * 2),
  base: planned,
  learned: [],
  planned,
  learningUsed: false,
});

const twoUnits = () => new EntryStore([unit(1, [10, 20, 30]), unit(2, [5, 0, 99])]);

describe("key box entries", () => {
  it("counts changed and red boxes through a sequence of edits", () => {
    const s = twoUnits();
    const steps: [number, number, string, { changed: number; invalid: number }][] = [
      [0, 0, "11", { changed: 1, invalid: 0 }],
      [0, 0, "12", { changed: 1, invalid: 0 }],
      [0, 0, "", { changed: 0, invalid: 1 }],
      [1, 2, "7", { changed: 1, invalid: 1 }],
      [0, 0, "10", { changed: 1, invalid: 0 }],
      [1, 2, "99", { changed: 0, invalid: 0 }],
      [1, 1, "00", { changed: 0, invalid: 0 }],
    ];
    for (const [u, k, text, want] of steps) {
      s.set(u, k, text);
      expect(s.getCounts(), `${u}/${k} = "${text}"`).toEqual(want);
    }
    expect(s.entries()).toEqual([
      ["10", "20", "30"],
      ["5", "00", "99"],
    ]);
  });

  it("tells only the edited box, and the counts only when a count moves", () => {
    const s = twoUnits();
    const edited = vi.fn();
    const other = vi.fn();
    const counts = vi.fn();
    s.subscribeCell(1, 0, edited);
    s.subscribeCell(0, 0, other);
    s.subscribeCounts(counts);
    const before = s.getCounts();
    s.edit(1, 0, "6", 1);
    s.edit(1, 0, "6", 1);
    s.set(1, 0, "7");
    expect(edited).toHaveBeenCalledTimes(2);
    expect(other).not.toHaveBeenCalled();
    expect(counts).toHaveBeenCalledTimes(1);
    expect(before).toEqual({ changed: 0, invalid: 0 });
    // Unchanged counts keep their object, so that nothing redraws for them.
    const after = s.getCounts();
    s.set(1, 0, "8");
    expect(s.getCounts()).toBe(after);
  });

  it("keeps earlier snapshots as they were and ignores boxes outside the grid", () => {
    const s = twoUnits();
    const snap = s.entries();
    s.set(0, 1, "21");
    s.set(2, 0, "1");
    s.set(0, 3, "1");
    expect(snap[0][1]).toBe("20");
    expect(s.get(0, 1)).toBe("21");
    expect(s.entries()).toHaveLength(2);
    expect(s.entries()[0]).toHaveLength(3);
  });

  it("undo brings back the plan and tells the boxes that were edited", () => {
    const s = twoUnits();
    s.set(0, 2, "");
    s.set(1, 1, "3");
    const edited = vi.fn();
    const untouched = vi.fn();
    const counts = vi.fn();
    s.subscribeCell(0, 2, edited);
    s.subscribeCell(0, 0, untouched);
    s.subscribeCounts(counts);
    s.reset();
    expect(s.entries()).toEqual([
      ["10", "20", "30"],
      ["5", "0", "99"],
    ]);
    expect(s.getCounts()).toEqual({ changed: 0, invalid: 0 });
    expect(edited).toHaveBeenCalledTimes(1);
    expect(untouched).not.toHaveBeenCalled();
    expect(counts).toHaveBeenCalledTimes(1);
  });
});

describe("changes of many keys", () => {
  it("apply as one undo step, with the counts the reasons and the confirmation read", () => {
    const s = twoUnits();
    s.set(0, 1, "");
    const texts = [0, 1, 2].map((k) => s.get(0, k));
    // 110 % of 10, of the plan 20 for the empty box, and of 30.
    s.editMany(0, bulkChanges(texts, [10, 20, 30], { from: 0, to: 2 }, "scale", 110));
    expect([0, 1, 2].map((k) => s.get(0, k))).toEqual(["11", "22", "33"]);
    expect(s.getCounts()).toEqual({ changed: 3, invalid: 0 });
    s.edit(1, 0, "6", 1);
    s.undo(); // the typed box first
    s.undo(); // then the whole change at once
    expect([0, 1, 2].map((k) => s.get(0, k))).toEqual(["10", "", "30"]);
    expect(s.getCounts()).toEqual({ changed: 0, invalid: 1 });
    s.redo();
    expect([0, 1, 2].map((k) => s.get(0, k))).toEqual(["11", "22", "33"]);
  });

  it("a selection runs from where it began, within one unit, and tells its listeners once per change", () => {
    const sel = new KeySelection();
    const heard = vi.fn();
    sel.subscribe(heard);
    sel.start({ unit: 0, key: 5 });
    expect(sel.get()).toBeNull();
    sel.extend({ unit: 0, key: 2 });
    expect(sel.get()).toEqual({ unit: 0, from: 2, to: 5 });
    sel.extend({ unit: 0, key: 2 });
    expect(heard).toHaveBeenCalledTimes(1);
    sel.extend({ unit: 1, key: 7 });
    expect(sel.get()).toEqual({ unit: 1, from: 7, to: 7 });
    sel.extend({ unit: 1, key: 9 });
    expect(sel.get()).toEqual({ unit: 1, from: 7, to: 9 });
    sel.start({ unit: 1, key: 0 });
    expect(sel.get()).toBeNull();
  });
});
