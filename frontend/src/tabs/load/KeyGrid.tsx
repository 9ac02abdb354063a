import { Text } from "@mantine/core";
import { memo, useCallback, useSyncExternalStore, type KeyboardEvent } from "react";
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
  const moveOn = useCallback((flatIndex: number) => {
    const next = document.querySelector<HTMLInputElement>(`input[data-entry="${flatIndex + 1}"]`);
    next?.focus();
  }, []);
  return (
    <div className={classes.gridWrap}>
      <table className={classes.grid} data-testid="key-grid">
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
              moveOn={moveOn}
            />
          ))}
        </tbody>
      </table>
    </div>
  );
});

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
  moveOn(flatIndex: number): void;
}

const UnitRows = memo(function UnitRows({
  unit,
  unitIndex,
  zones,
  entries,
  pressRow,
  fr,
  disabled,
  moveOn,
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
              moveOn={moveOn}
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

/** One box's text, redrawing the caller when that box changes. */
function useEntry(entries: EntryStore, unitIndex: number, keyIndex: number): string {
  const subscribe = useCallback(
    (listener: () => void) => entries.subscribeCell(unitIndex, keyIndex, listener),
    [entries, unitIndex, keyIndex],
  );
  return useSyncExternalStore(subscribe, () => entries.get(unitIndex, keyIndex));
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
  const entry = parseEntry(useEntry(entries, unitIndex, keyIndex));
  const differs = entry !== null && entry !== now;
  return (
    <td className={differs ? classes.pressDiffers : classes.pressNow} data-differs={differs || undefined}>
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
  moveOn(flatIndex: number): void;
}

const EntryBox = memo(function EntryBox({
  unit,
  unitIndex,
  keyIndex,
  flatIndex,
  entries,
  disabled,
  moveOn,
}: EntryBoxProps) {
  const text = useEntry(entries, unitIndex, keyIndex);
  const planned = unit.planned[keyIndex];
  const state = entryState(text, planned);
  const learned = unit.learningUsed && learnedDiffers(unit.base[keyIndex], unit.learned[keyIndex]);
  const hint = entryHint(unit, keyIndex + 1, text);
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "ArrowUp" || e.key === "ArrowDown") {
      e.preventDefault();
      entries.set(unitIndex, keyIndex, stepEntry(text, planned ?? 0, e.key === "ArrowUp" ? 1 : -1));
    } else if (e.key === "Enter") {
      e.preventDefault();
      moveOn(flatIndex);
    }
  };
  return (
    <div className={classes.entryWrap} data-learned={learned || undefined}>
      <input
        className={classes.entry}
        type="text"
        inputMode="numeric"
        maxLength={2}
        autoComplete="off"
        spellCheck={false}
        value={text}
        data-entry={flatIndex}
        data-state={state}
        aria-label={hint}
        aria-invalid={state === "invalid" || undefined}
        title={hint}
        disabled={disabled}
        onChange={(e) => entries.set(unitIndex, keyIndex, digitsOnly(e.currentTarget.value))}
        onKeyDown={onKeyDown}
        onFocus={(e) => e.currentTarget.select()}
      />
    </div>
  );
});
