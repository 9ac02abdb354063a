// The key boxes' edit history: Ctrl+Z takes back the last edit, one at a
// time and across boxes, Ctrl+Shift+Z puts it back. An edit is what one box
// went through while it had the focus, so typing "45" is one step.

export interface CellEdit {
  unit: number;
  key: number;
  before: string;
  after: string;
}

/** A box to set to a text, as an undo or redo gives them. */
export interface CellValue {
  unit: number;
  key: number;
  text: string;
}

interface Step {
  /** The focus visit the step belongs to; -1 for a step of many boxes. */
  visit: number;
  edits: CellEdit[];
}

export class EditHistory {
  private done: Step[] = [];
  private undone: Step[] = [];

  constructor(private readonly max = 1000) {}

  /** One box changed during focus visit `visit`; changes within one visit of one box make one step. */
  record(unit: number, key: number, before: string, after: string, visit: number): void {
    if (before === after) return;
    this.undone = [];
    const top = this.done[this.done.length - 1];
    const edit = top?.edits.length === 1 ? top.edits[0] : undefined;
    if (top && edit && top.visit === visit && visit >= 0 && edit.unit === unit && edit.key === key) {
      edit.after = after;
      // Back where the visit started: nothing to undo any more.
      if (edit.after === edit.before) this.done.pop();
      return;
    }
    this.push({ visit, edits: [{ unit, key, before, after }] });
  }

  /** Many boxes at once ("Undo my edits"), taken back as one step. */
  recordAll(edits: readonly CellEdit[]): void {
    const real = edits.filter((e) => e.before !== e.after);
    if (real.length === 0) return;
    this.undone = [];
    this.push({ visit: -1, edits: real.map((e) => ({ ...e })) });
  }

  /** The boxes to set to take back the last step; null when there is none. */
  undo(): CellValue[] | null {
    const step = this.done.pop();
    if (!step) return null;
    this.undone.push(step);
    return step.edits.map((e) => ({ unit: e.unit, key: e.key, text: e.before }));
  }

  /** The boxes to set to put back the last step taken back; null when there is none. */
  redo(): CellValue[] | null {
    const step = this.undone.pop();
    if (!step) return null;
    this.done.push(step);
    return step.edits.map((e) => ({ unit: e.unit, key: e.key, text: e.after }));
  }

  canUndo(): boolean {
    return this.done.length > 0;
  }

  canRedo(): boolean {
    return this.undone.length > 0;
  }

  private push(step: Step): void {
    this.done.push(step);
    if (this.done.length > this.max) this.done.shift();
  }
}
