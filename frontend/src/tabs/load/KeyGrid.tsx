import { Text } from "@mantine/core";
import { memo, useEffect, useLayoutEffect, useRef } from "react";
import { Swatch } from "../../components/Display";
import { colourName, DASH } from "../../format";
import type { PreparedUnit } from "../../types";
import classes from "./load.module.css";
import { entryState, type EntryStore } from "./entries";
import { digitsOnly, entryHint, learnedDiffers, parseEntry, stepEntry } from "./rules";

export interface KeyGridProps {
  units: PreparedUnit[];
  zones: number;
  /** The boxes' texts: a box and its "Press now" cell follow their own entry, the grid itself does not. */
  entries: EntryStore;
  /** Key rows of the machine's last reading, by unit number - 1. */
  pressKeys: number[][] | undefined;
  /** Fountain-roller values of the last reading, by unit number - 1. */
  pressFr: number[] | undefined;
  disabled: boolean;
}

/** Units × keys: for each unit the boxes to send, the DEM values and what the press shows now. */
export const KeyGrid = memo(function KeyGrid({ units, zones, entries, pressKeys, pressFr, disabled }: KeyGridProps) {
  const table = useRef<HTMLTableElement>(null);
  // The boxes' typing, arrows, Enter and focus, handled once for the whole grid.
  useEffect(() => {
    const grid = table.current;
    if (!grid) return;
    return listenToBoxes(grid, units, zones, entries);
  }, [units, zones, entries]);
  return (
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
              disabled={disabled}
            />
          ))}
        </tbody>
      </table>
    </div>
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
): () => void {
  const boxOf = (e: Event) => {
    const input = e.target;
    if (!(input instanceof HTMLInputElement) || input.dataset.entry === undefined) return null;
    const flat = Number(input.dataset.entry);
    return { input, flat, unitIndex: Math.floor(flat / zones), keyIndex: flat % zones };
  };
  const onInput = (e: Event) => {
    const b = boxOf(e);
    if (!b) return;
    e.stopPropagation();
    const text = digitsOnly(b.input.value);
    entries.set(b.unitIndex, b.keyIndex, text);
    // Letters typed into a box that holds the same digits change nothing in the store.
    if (b.input.value !== text) b.input.value = text;
  };
  const onKeyDown = (e: KeyboardEvent) => {
    const b = boxOf(e);
    if (!b) return;
    e.stopPropagation();
    if (e.key === "ArrowUp" || e.key === "ArrowDown") {
      e.preventDefault();
      const planned = units[b.unitIndex]?.planned[b.keyIndex] ?? 0;
      entries.set(b.unitIndex, b.keyIndex, stepEntry(entries.get(b.unitIndex, b.keyIndex), planned, e.key === "ArrowUp" ? 1 : -1));
    } else if (e.key === "Enter") {
      e.preventDefault();
      grid.querySelector<HTMLInputElement>(`input[data-entry="${b.flat + 1}"]`)?.focus();
    }
  };
  const onFocus = (e: FocusEvent) => boxOf(e)?.input.select();
  const stop = (e: Event) => {
    if (boxOf(e)) e.stopPropagation();
  };
  const quiet = ["keypress", "keyup", "textInput", "beforeinput"];
  grid.addEventListener("input", onInput);
  grid.addEventListener("keydown", onKeyDown);
  grid.addEventListener("focusin", onFocus);
  for (const type of quiet) grid.addEventListener(type, stop);
  return () => {
    grid.removeEventListener("input", onInput);
    grid.removeEventListener("keydown", onKeyDown);
    grid.removeEventListener("focusin", onFocus);
    for (const type of quiet) grid.removeEventListener(type, stop);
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
            <th scope="col" style={{ textAlign: "left" }}>
              Unit
            </th>
            <th scope="col">
              <span style={{ position: "absolute", width: 1, height: 1, overflow: "hidden", clip: "rect(0 0 0 0)" }}>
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
  disabled: boolean;
}

const UnitRows = memo(function UnitRows({
  unit,
  unitIndex,
  zones,
  entries,
  pressRow,
  fr,
  disabled,
}: UnitRowsProps) {
  const keys = Array.from({ length: zones }, (_, k) => k);
  const hasFr = fr !== undefined && Number.isFinite(fr);
  return (
    <>
      <tr className={classes.unitFirst} data-unit={unit.unit}>
        <th scope="rowgroup" rowSpan={3} className={classes.unitCell}>
          <div style={{ display: "flex", gap: 5, alignItems: "flex-start" }}>
            <Swatch colour={unit.colour} />
            <div>
              <Text size="xs" fw={600} lh={1.25}>
                {"Unit " + unit.unit + " · " + colourName(unit.colour)}
              </Text>
              {unit.learningUsed ? (
                <Text size="xs" c="violet.7" lh={1.25}>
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
        <td rowSpan={3} className={classes.frCell} data-testid={"fr-" + unit.unit}>
          <div className={classes.frValue}>{hasFr ? fr : DASH}</div>
          <div className={classes.frNote}>{hasFr ? "kept as is" : "read the press"}</div>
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
        <th scope="row" className={classes.rowLabel}>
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
  const differsFrom = (text: string) => {
    const entry = parseEntry(text);
    return entry !== null && entry !== now;
  };
  // Later edits of the box set the mark directly; drawing the cell again is
  // only for a new reading.
  useLayoutEffect(() => {
    const td = cell.current;
    if (!td) return;
    const show = () => {
      const differs = differsFrom(entries.get(unitIndex, keyIndex));
      td.className = differs ? classes.pressDiffers : classes.pressNow;
      td.toggleAttribute("data-differs", differs);
    };
    show();
    return entries.subscribeCell(unitIndex, keyIndex, show);
  }, [entries, unitIndex, keyIndex, now]);
  const differs = differsFrom(entries.get(unitIndex, keyIndex));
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
