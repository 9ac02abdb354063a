// The key boxes' texts outside React state: a keystroke redraws only its own
// box (and the "Press now" cell under it); the summary, the reasons and the
// confirmation follow the counts, which change far less often.
import type { PreparedUnit } from "../../types";
import { countEntries, parseEntry, plannedEntries, type EntryCounts } from "./rules";
import { selectRange, type BoxRef, type KeyRange } from "./bulk";
import { EditHistory, type CellEdit, type CellValue } from "./undo";

type Listener = () => void;

/** What a box's text means against the plan. */
export type EntryState = "plan" | "changed" | "invalid";

export function entryState(text: string, planned: number | undefined): EntryState {
  const v = parseEntry(text);
  return v === null ? "invalid" : v !== planned ? "changed" : "plan";
}

export class EntryStore {
  private rows: string[][];
  private counts: EntryCounts;
  private readonly cellListeners = new Map<number, Set<Listener>>();
  private readonly countListeners = new Set<Listener>();
  readonly history = new EditHistory();

  constructor(private readonly units: readonly PreparedUnit[]) {
    this.rows = plannedEntries(units);
    this.counts = countEntries(this.rows, units);
  }

  /** The text of one box ("" outside the grid). */
  get = (unitIndex: number, key: number): string => this.rows[unitIndex]?.[key] ?? "";

  /** All rows; a new array after every change, so a snapshot taken earlier stays as it was. */
  entries = (): readonly (readonly string[])[] => this.rows;

  /** The same object until a count changes. */
  getCounts = (): EntryCounts => this.counts;

  set(unitIndex: number, key: number, text: string): void {
    const row = this.rows[unitIndex];
    if (!row || key < 0 || key >= row.length || row[key] === text) return;
    const planned = this.units[unitIndex]?.planned[key];
    const before = entryState(row[key], planned);
    const after = entryState(text, planned);
    const next = row.slice();
    next[key] = text;
    this.rows = this.rows.slice();
    this.rows[unitIndex] = next;
    this.notifyCell(unitIndex, key);
    if (before !== after) {
      const c = { ...this.counts };
      if (before !== "plan") c[before]--;
      if (after !== "plan") c[after]++;
      this.counts = c;
      this.notifyCounts();
    }
  }

  /** A change made in a box during focus visit `visit`: set, and kept for undo. */
  edit(unitIndex: number, key: number, text: string, visit: number): void {
    const before = this.get(unitIndex, key);
    this.set(unitIndex, key, text);
    this.history.record(unitIndex, key, before, this.get(unitIndex, key), visit);
  }

  /** Takes back the last edit; gives the first box it set, or null when there was nothing to undo. */
  undo(): CellValue | null {
    return this.apply(this.history.undo());
  }

  /** Puts back the last edit taken back; the first box it set, or null. */
  redo(): CellValue | null {
    return this.apply(this.history.redo());
  }

  private apply(values: CellValue[] | null): CellValue | null {
    if (!values || values.length === 0) return null;
    for (const v of values) this.set(v.unit, v.key, v.text);
    return values[0];
  }

  /** Many boxes of one unit at once, as one step that undo takes back. */
  editMany(unitIndex: number, changes: readonly { key: number; after: string }[]): void {
    const edits: CellEdit[] = [];
    for (const c of changes) {
      const before = this.get(unitIndex, c.key);
      this.set(unitIndex, c.key, c.after);
      edits.push({ unit: unitIndex, key: c.key, before, after: this.get(unitIndex, c.key) });
    }
    this.history.recordAll(edits);
  }

  /** Back to the planned values, as one step that undo can take back. */
  reset(): void {
    const old = this.rows;
    this.rows = plannedEntries(this.units);
    const edits: CellEdit[] = [];
    old.forEach((row, u) =>
      row.forEach((text, k) => {
        const planned = this.rows[u]?.[k];
        if (planned !== undefined && planned !== text) edits.push({ unit: u, key: k, before: text, after: planned });
      }),
    );
    this.history.recordAll(edits);
    old.forEach((row, u) =>
      row.forEach((text, k) => {
        if (this.rows[u]?.[k] !== text) this.notifyCell(u, k);
      }),
    );
    const c = countEntries(this.rows, this.units);
    if (c.changed !== this.counts.changed || c.invalid !== this.counts.invalid) {
      this.counts = c;
      this.notifyCounts();
    }
  }

  subscribeCell(unitIndex: number, key: number, listener: Listener): () => void {
    const id = this.cellId(unitIndex, key);
    let set = this.cellListeners.get(id);
    if (!set) this.cellListeners.set(id, (set = new Set()));
    set.add(listener);
    return () => {
      set.delete(listener);
    };
  }

  subscribeCounts = (listener: Listener): (() => void) => {
    this.countListeners.add(listener);
    return () => {
      this.countListeners.delete(listener);
    };
  };

  private cellId(unitIndex: number, key: number): number {
    return unitIndex * 1024 + key;
  }

  private notifyCell(unitIndex: number, key: number): void {
    const set = this.cellListeners.get(this.cellId(unitIndex, key));
    if (set) for (const l of [...set]) l();
  }

  private notifyCounts(): void {
    for (const l of [...this.countListeners]) l();
  }
}

/**
 * The keys selected for a change of many at once: a range of one unit, made
 * with Shift+click or Shift+arrows from the box where it began. Outside React
 * state, like the entries: the grid marks the boxes itself.
 */
export class KeySelection {
  private anchor: BoxRef | null = null;
  private range: KeyRange | null = null;
  private readonly listeners = new Set<Listener>();

  get = (): KeyRange | null => this.range;
  getAnchor = (): BoxRef | null => this.anchor;

  /** A box got the focus on its own: it becomes where the next range begins, and no range is selected. */
  start(at: BoxRef): void {
    this.anchor = at;
    this.setRange(null);
  }

  /** From the anchor to `to`; a box of another unit begins again there. */
  extend(to: BoxRef): void {
    const r = selectRange(this.anchor, to);
    if (!this.anchor || this.anchor.unit !== to.unit) this.anchor = to;
    this.setRange(r);
  }

  clear(): void {
    this.setRange(null);
  }

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  private setRange(r: KeyRange | null): void {
    const same = r === this.range || (r && this.range && r.unit === this.range.unit && r.from === this.range.from && r.to === this.range.to);
    if (same) return;
    this.range = r;
    for (const l of [...this.listeners]) l();
  }
}
