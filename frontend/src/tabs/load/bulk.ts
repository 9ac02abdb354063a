// Changing many keys of a unit at once: the selected range, the new values of
// each change (set, add or take away, scale by a percentage), and the words
// that say what a change will do.
import { MAX_KEY, parseEntry } from "./rules";

/** A box of the grid: unit index (in the prepared units) and key index, both from 0. */
export interface BoxRef {
  unit: number;
  key: number;
}

/** Keys `from`..`to` (both included, from 0) of one unit. */
export interface KeyRange {
  unit: number;
  from: number;
  to: number;
}

/**
 * The range from the anchor (the box where the selection began) to the box
 * now reached, within one unit; a box of another unit starts a new range.
 */
export function selectRange(anchor: BoxRef | null, to: BoxRef): KeyRange {
  if (!anchor || anchor.unit !== to.unit) return { unit: to.unit, from: to.key, to: to.key };
  return { unit: to.unit, from: Math.min(anchor.key, to.key), to: Math.max(anchor.key, to.key) };
}

/** The box Shift+arrow left or right moves to, kept within the unit's keys. */
export function stepBox(at: BoxRef, delta: number, zones: number): BoxRef {
  return { unit: at.unit, key: Math.max(0, Math.min(zones - 1, at.key + delta)) };
}

export function rangeSize(r: KeyRange): number {
  return r.to - r.from + 1;
}

export type BulkOp = "set" | "add" | "subtract" | "scale";

/** Whole numbers half up, as the key boxes round. */
const roundHalfUp = (x: number): number => Math.floor(x + 0.5);
const clampKey = (x: number): number => Math.min(MAX_KEY, Math.max(0, x));

/**
 * The amount typed for a change, or null when it cannot be used: set, add
 * and subtract take whole numbers 0..99, scale a percentage 0..500 with at
 * most one decimal (a comma counts as the point).
 */
export function parseAmount(op: BulkOp, text: string): number | null {
  const t = text.trim().replace(",", ".");
  if (op === "scale") {
    if (!/^\d{1,3}(\.\d)?$/.test(t)) return null;
    const v = Number(t);
    return v <= 500 ? v : null;
  }
  if (!/^\d{1,2}$/.test(t)) return null;
  return Number(t);
}

/** What a change makes of a box's value (0..99, rounded half up). */
export function applyOp(op: BulkOp, value: number, amount: number): number {
  switch (op) {
    case "set":
      return clampKey(roundHalfUp(amount));
    case "add":
      return clampKey(value + roundHalfUp(amount));
    case "subtract":
      return clampKey(value - roundHalfUp(amount));
    case "scale":
      // In hundredths first, so that 45 × 110 % is 49.5 and rounds up to 50.
      return clampKey(roundHalfUp(Math.round(value * amount) / 100));
  }
}

export interface BoxChange {
  key: number;
  before: string;
  after: string;
}

/**
 * The boxes a change alters, key by key: the box's value (the plan where the
 * box holds no valid number) put through the change. Boxes that keep their
 * text are left out.
 */
export function bulkChanges(
  texts: readonly string[],
  planned: readonly number[],
  range: Pick<KeyRange, "from" | "to">,
  op: BulkOp,
  amount: number,
): BoxChange[] {
  const out: BoxChange[] = [];
  for (let k = Math.max(0, range.from); k <= range.to && k < texts.length; k++) {
    const value = parseEntry(texts[k]) ?? planned[k] ?? 0;
    const after = String(applyOp(op, value, amount));
    if (after !== texts[k]) out.push({ key: k, before: texts[k], after });
  }
  return out;
}

/** "Keys 3–7 of unit 2" or "Key 3 of unit 2" (keys and units counted from 1). */
export function rangeText(r: KeyRange, unitNumber: number): string {
  return r.from === r.to
    ? "Key " + (r.from + 1) + " of unit " + unitNumber
    : "Keys " + (r.from + 1) + "\u2013" + (r.to + 1) + " of unit " + unitNumber;
}

/** "3 keys change: key 2 40 → 44, …" for a preview; "No key changes." when none. */
export function changesText(changes: readonly BoxChange[], limit = 8): string {
  if (changes.length === 0) return "No key changes.";
  const shown = changes
    .slice(0, limit)
    .map((c) => "key " + (c.key + 1) + " " + (c.before === "" ? "\u2013" : c.before) + " \u2192 " + c.after);
  const more = changes.length > limit ? ", and " + (changes.length - limit) + " more" : "";
  return (changes.length === 1 ? "1 key changes: " : changes.length + " keys change: ") + shown.join(", ") + more + ".";
}
