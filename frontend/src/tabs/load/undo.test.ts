import { describe, expect, it } from "vitest";
import { EntryStore } from "./entries";
import { EditHistory } from "./undo";
import type { PreparedUnit } from "../../types";

const unit = (n: number, planned: number[]): PreparedUnit => ({
  unit: n,
  colour: "C",
  dem: planned,
  base: planned,
  learned: [],
  planned,
  learningUsed: false,
});

describe("key box edit history", () => {
  it("takes back one box visit at a time, across boxes, and puts it back", () => {
    const store = new EntryStore([unit(1, [10, 20]), unit(2, [30, 40])]);
    // Visit 1: "45" typed into unit 1 key 1, digit by digit, then arrow up.
    store.edit(0, 0, "4", 1);
    store.edit(0, 0, "45", 1);
    store.edit(0, 0, "46", 1);
    // Visit 2: unit 2 key 2.
    store.edit(1, 1, "7", 2);

    expect(store.undo()).toEqual({ unit: 1, key: 1, text: "40" });
    expect(store.entries()).toEqual([["46", "20"], ["30", "40"]]);
    expect(store.undo()).toEqual({ unit: 0, key: 0, text: "10" });
    expect(store.entries()).toEqual([["10", "20"], ["30", "40"]]);
    expect(store.undo()).toBeNull();
    expect(store.getCounts()).toEqual({ invalid: 0, changed: 0 });

    expect(store.redo()).toEqual({ unit: 0, key: 0, text: "46" });
    expect(store.redo()).toEqual({ unit: 1, key: 1, text: "7" });
    expect(store.redo()).toBeNull();
    expect(store.getCounts()).toEqual({ invalid: 0, changed: 2 });
  });

  it("forgets what was taken back once a new edit is made", () => {
    const h = new EditHistory();
    h.record(0, 0, "1", "2", 1);
    h.record(0, 1, "3", "4", 2);
    h.undo();
    h.record(0, 2, "5", "6", 3);
    expect(h.canRedo()).toBe(false);
    expect(h.undo()).toEqual([{ unit: 0, key: 2, text: "5" }]);
    expect(h.undo()).toEqual([{ unit: 0, key: 0, text: "1" }]);
  });

  it("a visit that ends where it began leaves nothing to undo (Escape)", () => {
    const h = new EditHistory();
    h.record(0, 0, "10", "1", 4);
    h.record(0, 0, "1", "10", 4);
    expect(h.canUndo()).toBe(false);
    // The same box in a later visit is a step of its own.
    h.record(0, 0, "10", "11", 5);
    h.record(0, 0, "11", "12", 6);
    expect(h.undo()).toEqual([{ unit: 0, key: 0, text: "11" }]);
  });

  it("Undo my edits is one step that undo takes back", () => {
    const store = new EntryStore([unit(1, [10, 20, 30])]);
    store.edit(0, 0, "11", 1);
    store.edit(0, 2, "", 2);
    store.reset();
    expect(store.entries()).toEqual([["10", "20", "30"]]);
    store.undo();
    expect(store.entries()).toEqual([["11", "20", ""]]);
    expect(store.getCounts()).toEqual({ invalid: 1, changed: 1 });
  });
});
