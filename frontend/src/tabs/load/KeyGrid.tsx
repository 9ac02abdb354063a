import { Text } from "@mantine/core";
import { memo, useEffect, useLayoutEffect, useRef } from "react";
import { Swatch } from "../../components/Display";
import { colourName, DASH } from "../../format";
import type { PreparedUnit } from "../../types";
import classes from "./load.module.css";
import { stepBox } from "./bulk";
import { entryState, type EntryStore, type KeySelection } from "./entries";
import { digitsOnly, entryHint, learnedDiffers, parseEntry, REFUSED_TEXT, refusedKey, stepEntry } from "./rules";

export interface KeyGridProps {
  units: PreparedUnit[];
  zones: number;
  /** The boxes' texts: a box and its "Press now" cell follow their own entry, the grid itself does not. */
  entries: EntryStore;
  /** The keys selected for a change of many at once (Shift+click, Shift+arrows). */
  selection: KeySelection;
  /** Key rows of the machine's last reading, by unit number - 1. */
  pressKeys: number[][] | undefined;
  /** Fountain-roller values of the last reading, by unit number - 1. */
  pressFr: number[] | undefined;
  /** The reading is older than the last failed read, or the press is not connected. */
  pressStale: boolean;
  disabled: boolean;
}

/** Units × keys: for each unit the boxes to send, the DEM values and what the press shows now. */
export const KeyGrid = memo(function KeyGrid({
  units,
  zones,
  entries,
  selection,
  pressKeys,
  pressFr,
  pressStale,
  disabled,
}: KeyGridProps) {
  const table = useRef<HTMLTableElement>(null);
  const note = useRef<HTMLDivElement>(null);
  // The boxes' typing, arrows, Enter, Escape, undo and focus, handled once for the whole grid.
  useEffect(() => {
    const grid = table.current;
    if (!grid) return;
    return listenToBoxes(grid, units, zones, entries, note.current, selection);
  }, [units, zones, entries, selection]);
  return (
    <>
      <div className={classes.gridWrap}>
        <table ref={table} className={classes.grid} data-testid="key-grid">
          <GridHead zones={zones} />
          <tbody>
            {units.map((u, i) => (
              <UnitRows
                key={u.unit}
                unit={u}
                unitIndex={i}
                zones={zones}
                entries={entries}
                pressRow={pressKeys?.[u.unit - 1]}
                fr={pressFr?.[u.unit - 1]}
                stale={pressStale}
                disabled={disabled}
              />
            ))}
          </tbody>
        </table>
      </div>
      <div ref={note} className={classes.entryNote} role="status" aria-live="polite" data-testid="entry-note" />
    </>
  );
});



/**
 * The key boxes' own events, on the grid: digits only as typed, arrow up/down
 * step the value, Enter moves to the next box, focus selects the text. These
 * events end at the grid: nothing above it handles a key box's keys or input,
 * and a keystroke then runs only this code before the browser draws the box.
 */
export function listenToBoxes(
  grid: HTMLElement,
  units: readonly PreparedUnit[],
  zones: number,
  entries: EntryStore,
  note: HTMLElement | null = null,
  selection: KeySelection | null = null,
): () => void {
  const boxOf = (e: Event) => {
    const input = e.target;
    if (!(input instanceof HTMLInputElement) || input.dataset.entry === undefined) return null;
    const flat = Number(input.dataset.entry);
    return { input, flat, unitIndex: Math.floor(flat / zones), keyIndex: flat % zones };
  };
  // One focus visit of one box is one edit for undo; Escape goes back to
  // the text the box had when the visit began.
  let visit = 0;
  let visitStart: { flat: number; text: string } | null = null;
  let noteTimer: ReturnType<typeof setTimeout> | undefined;
  const refuse = (input: HTMLInputElement, why: keyof typeof REFUSED_TEXT) => {
    input.dataset.refused = "true";
    setTimeout(() => delete input.dataset.refused, 700);
    if (!note) return;
    note.textContent = REFUSED_TEXT[why];
    note.dataset.visible = "true";
    clearTimeout(noteTimer);
    noteTimer = setTimeout(() => {
      note.textContent = "";
      delete note.dataset.visible;
    }, 5000);
  };
  const focusBox = (unitIndex: number, keyIndex: number) => {
    const input = grid.querySelector<HTMLInputElement>(`input[data-entry="${unitIndex * zones + keyIndex}"]`);
    input?.focus();
    input?.select();
  };
  // A box reached by Shift+click or Shift+arrow extends the selection
  // instead of beginning a new one when it gets the focus.
  let extendingTo: number | null = null;
  const extendTo = (unitIndex: number, keyIndex: number) => {
    if (!selection) return;
    extendingTo = unitIndex * zones + keyIndex;
    selection.extend({ unit: unitIndex, key: keyIndex });
  };
  let marked: HTMLInputElement[] = [];
  const markSelection = () => {
    for (const input of marked) delete input.dataset.selected;
    marked = [];
    const r = selection?.get();
    if (!r) return;
    for (let k = r.from; k <= r.to; k++) {
      const input = grid.querySelector<HTMLInputElement>(`input[data-entry="${r.unit * zones + k}"]`);
      if (input) {
        input.dataset.selected = "true";
        marked.push(input);
      }
    }
  };
  const offSelection = selection?.subscribe(markSelection);
  markSelection();
  const onMouseDown = (e: MouseEvent) => {
    const b = boxOf(e);
    if (!b || !selection) return;
    if (e.shiftKey) extendTo(b.unitIndex, b.keyIndex);
    else extendingTo = null;
  };
  const onInput = (e: Event) => {
    const b = boxOf(e);
    if (!b) return;
    e.stopPropagation();
    const text = digitsOnly(b.input.value);
    entries.edit(b.unitIndex, b.keyIndex, text, visit);
    // Letters typed into a box that holds the same digits change nothing in the store.
    if (b.input.value !== text) b.input.value = text;
  };
  const onKeyDown = (e: KeyboardEvent) => {
    const b = boxOf(e);
    if (!b) return;
    e.stopPropagation();
    const mod = e.ctrlKey || e.metaKey;
    if (selection && e.shiftKey && !mod && (e.key === "ArrowLeft" || e.key === "ArrowRight")) {
      e.preventDefault();
      const r = selection.get();
      // The end of the range that is not the anchor moves.
      const anchor = selection.getAnchor();
      const end =
        r && anchor && anchor.unit === b.unitIndex ? (anchor.key === r.from ? r.to : r.from) : b.keyIndex;
      const to = stepBox({ unit: b.unitIndex, key: end }, e.key === "ArrowRight" ? 1 : -1, zones);
      extendTo(to.unit, to.key);
      focusBox(to.unit, to.key);
      if (to.key === b.keyIndex) extendingTo = null;
      return;
    }
    if (mod && (e.key === "z" || e.key === "Z" || e.key === "y" || e.key === "Y")) {
      e.preventDefault();
      const redo = e.key === "y" || e.key === "Y" || e.shiftKey;
      const changed = redo ? entries.redo() : entries.undo();
      visit++;
      if (changed) focusBox(changed.unit, changed.key);
      visitStart = { flat: b.flat, text: entries.get(b.unitIndex, b.keyIndex) };
      return;
    }
    if (e.key === "Escape") {
      if (visitStart && visitStart.flat === b.flat && entries.get(b.unitIndex, b.keyIndex) !== visitStart.text) {
        e.preventDefault();
        entries.edit(b.unitIndex, b.keyIndex, visitStart.text, visit);
        b.input.select();
      }
      return;
    }
    if (!mod && !e.altKey) {
      const selected = (b.input.selectionEnd ?? 0) - (b.input.selectionStart ?? 0);
      const why = refusedKey(e.key, b.input.value, selected);
      if (why) refuse(b.input, why);
    }
    if (e.key === "ArrowUp" || e.key === "ArrowDown") {
      e.preventDefault();
      const planned = units[b.unitIndex]?.planned[b.keyIndex] ?? 0;
      const next = stepEntry(entries.get(b.unitIndex, b.keyIndex), planned, e.key === "ArrowUp" ? 1 : -1);
      entries.edit(b.unitIndex, b.keyIndex, next, visit);
    } else if (e.key === "Enter") {
      e.preventDefault();
      grid.querySelector<HTMLInputElement>(`input[data-entry="${b.flat + 1}"]`)?.focus();
    }
  };
  const onFocus = (e: FocusEvent) => {
    const b = boxOf(e);
    if (!b) return;
    if (extendingTo !== b.flat) selection?.start({ unit: b.unitIndex, key: b.keyIndex });
    extendingTo = null;
    visit++;
    visitStart = { flat: b.flat, text: entries.get(b.unitIndex, b.keyIndex) };
    b.input.select();
  };
  const stop = (e: Event) => {
    if (boxOf(e)) e.stopPropagation();
  };
  const quiet = ["keypress", "keyup", "textInput", "beforeinput"];
  grid.addEventListener("mousedown", onMouseDown);
  grid.addEventListener("input", onInput);
  grid.addEventListener("keydown", onKeyDown);
  grid.addEventListener("focusin", onFocus);
  for (const type of quiet) grid.addEventListener(type, stop);
  return () => {
    grid.removeEventListener("mousedown", onMouseDown);
    offSelection?.();
    grid.removeEventListener("input", onInput);
    grid.removeEventListener("keydown", onKeyDown);
    grid.removeEventListener("focusin", onFocus);
    for (const type of quiet) grid.removeEventListener(type, stop);
    clearTimeout(noteTimer);
  };
}

const GridHead = memo(function GridHead({ zones }: { zones: number }) {
  const keys = Array.from({ length: zones }, (_, k) => k + 1);
  return (
    <>
        <colgroup>
          <col className={classes.colUnit} />
          <col className={classes.colLabel} />
          {keys.map((k) => (
            <col key={k} className={classes.colKey} />
          ))}
          <col className={classes.colFr} />
        </colgroup>
        <thead>
          <tr>
            <th scope="col" className={classes.headUnit}>
              Unit
            </th>
            <th scope="col">
              <span className={classes.hiddenLabel}>
                Row
              </span>
            </th>
            {keys.map((k) => (
              <th scope="col" key={k}>
                {k}
              </th>
            ))}
            <th scope="col">INK FR</th>
          </tr>
        </thead>
    </>
  );
});

interface UnitRowsProps {
  unit: PreparedUnit;
  unitIndex: number;
  zones: number;
  entries: EntryStore;
  pressRow: number[] | undefined;
  fr: number | undefined;
  stale: boolean;
  disabled: boolean;
}

const UnitRows = memo(function UnitRows({
  unit,
  unitIndex,
  zones,
  entries,
  pressRow,
  fr,
  stale,
  disabled,
}: UnitRowsProps) {
  const keys = Array.from({ length: zones }, (_, k) => k);
  const hasFr = fr !== undefined && Number.isFinite(fr);
  return (
    <>
      <tr className={classes.unitFirst} data-unit={unit.unit}>
        <th scope="rowgroup" rowSpan={3} className={classes.unitCell}>
          <div className={classes.unitName}>
            <Swatch colour={unit.colour} />
            <div>
              <Text size="xs" fw={600} lh={1.25}>
                {"Unit " + unit.unit + " · " + colourName(unit.colour)}
              </Text>
              {unit.learningUsed ? (
                <Text size="xs" c="violet" lh={1.25}>
                  Learned values
                </Text>
              ) : null}
            </div>
          </div>
        </th>
        <th scope="row" className={classes.rowLabel}>
          Send
        </th>
        {keys.map((k) => (
          <td key={k}>
            <EntryBox
              unit={unit}
              unitIndex={unitIndex}
              keyIndex={k}
              flatIndex={unitIndex * zones + k}
              entries={entries}
              disabled={disabled}
            />
          </td>
        ))}
        <td rowSpan={3} className={classes.frCell} data-testid={"fr-" + unit.unit} data-stale={(hasFr && stale) || undefined}>
          <div className={classes.frValue}>{hasFr ? fr : DASH}</div>
          <div className={classes.frNote}>{!hasFr ? "read the press" : stale ? "not current" : "kept as is"}</div>
        </td>
      </tr>
      <tr>
        <th scope="row" className={classes.rowLabel}>
          DEM
        </th>
        {keys.map((k) => (
          <td key={k} className={classes.dem}>
            {unit.dem[k] ?? DASH}
          </td>
        ))}
      </tr>
      <tr>
        <th scope="row" className={classes.rowLabel} data-stale={stale || undefined}>
          Press now
        </th>
        {keys.map((k) => {
          const now = pressRow?.[k];
          if (now === undefined || !Number.isFinite(now)) {
            return (
              <td key={k} className={classes.pressNow}>
                {DASH}
              </td>
            );
          }
          return <PressNowCell key={k} entries={entries} unitIndex={unitIndex} keyIndex={k} now={now} />;
        })}
      </tr>
    </>
  );
});

/** What a box shows besides its text: its state against the plan and its hint. */
function boxLook(unit: PreparedUnit, keyIndex: number, text: string) {
  const state = entryState(text, unit.planned[keyIndex]);
  return { state, hint: entryHint(unit, keyIndex + 1, text) };
}

/** Whether a box's text is a value other than what the press shows. */
function differsFrom(text: string, now: number): boolean {
  const entry = parseEntry(text);
  return entry !== null && entry !== now;
}

/** What the press shows for a key, marked when the box holds another value. */
const PressNowCell = memo(function PressNowCell({
  entries,
  unitIndex,
  keyIndex,
  now,
}: {
  entries: EntryStore;
  unitIndex: number;
  keyIndex: number;
  now: number;
}) {
  const cell = useRef<HTMLTableCellElement>(null);
  // Later edits of the box set the mark directly; drawing the cell again is
  // only for a new reading.
  useLayoutEffect(() => {
    const td = cell.current;
    if (!td) return;
    const show = () => {
      const differs = differsFrom(entries.get(unitIndex, keyIndex), now);
      td.className = differs ? classes.pressDiffers : classes.pressNow;
      td.toggleAttribute("data-differs", differs);
    };
    show();
    return entries.subscribeCell(unitIndex, keyIndex, show);
  }, [entries, unitIndex, keyIndex, now]);
  const differs = differsFrom(entries.get(unitIndex, keyIndex), now);
  return (
    <td ref={cell} className={differs ? classes.pressDiffers : classes.pressNow} data-differs={differs || undefined}>
      {now}
    </td>
  );
});

interface EntryBoxProps {
  unit: PreparedUnit;
  unitIndex: number;
  keyIndex: number;
  flatIndex: number;
  entries: EntryStore;
  disabled: boolean;
}

/**
 * One key box. Its text lives in the entry store; typing, the arrows and Undo
 * change the store, and the box follows it by setting its own value, state and
 * hint, without drawing anything again (the grid's listeners do the typing).
 */
const EntryBox = memo(function EntryBox({ unit, unitIndex, keyIndex, flatIndex, entries, disabled }: EntryBoxProps) {
  const box = useRef<HTMLInputElement>(null);
  useLayoutEffect(() => {
    const input = box.current;
    if (!input) return;
    const show = () => {
      const text = entries.get(unitIndex, keyIndex);
      const look = boxLook(unit, keyIndex, text);
      if (input.value !== text) input.value = text;
      input.dataset.state = look.state;
      input.setAttribute("aria-label", look.hint);
      input.title = look.hint;
      if (look.state === "invalid") input.setAttribute("aria-invalid", "true");
      else input.removeAttribute("aria-invalid");
    };
    show();
    return entries.subscribeCell(unitIndex, keyIndex, show);
  }, [entries, unit, unitIndex, keyIndex]);
  const text = entries.get(unitIndex, keyIndex);
  const look = boxLook(unit, keyIndex, text);
  const learned = unit.learningUsed && learnedDiffers(unit.base[keyIndex], unit.learned[keyIndex]);
  return (
    <div className={classes.entryWrap} data-learned={learned || undefined}>
      <input
        ref={box}
        className={classes.entry}
        type="text"
        inputMode="numeric"
        maxLength={2}
        autoComplete="off"
        spellCheck={false}
        defaultValue={text}
        data-entry={flatIndex}
        data-state={look.state}
        aria-label={look.hint}
        aria-invalid={look.state === "invalid" || undefined}
        title={look.hint}
        disabled={disabled}
      />
    </div>
  );
});
