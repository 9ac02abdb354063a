import { Button, NativeSelect, Text, TextInput } from "@mantine/core";
import { memo, startTransition, useEffect, useState, useSyncExternalStore, type KeyboardEvent } from "react";
import { colourName } from "../../format";
import { Segmented } from "../../components/Segmented";
import type { PreparedUnit } from "../../types";
import { bulkChanges, changesText, parseAmount, rangeText, type BulkOp, type KeyRange } from "./bulk";
import type { EntryStore, KeySelection } from "./entries";
import classes from "./load.module.css";

const OPS: { value: BulkOp; label: string }[] = [
  { value: "set", label: "Set to" },
  { value: "add", label: "Add" },
  { value: "subtract", label: "Subtract" },
  { value: "scale", label: "Scale %" },
];

const AMOUNT_HINT: Record<BulkOp, string> = {
  set: "a value 0 to 99",
  add: "a number 0 to 99",
  subtract: "a number 0 to 99",
  scale: "a percentage 0 to 500, e.g. 110",
};

/**
 * Changes of many keys at once: the keys selected in the grid (Shift+click,
 * Shift+arrows) or all keys of a unit, set to a value, raised or lowered by a
 * number, or scaled by a percentage. The line under it tells which keys
 * change before anything is applied; each change is one step for Ctrl+Z.
 */
export const BulkBar = memo(function BulkBar({
  units,
  entries,
  selection,
  disabled,
}: {
  units: PreparedUnit[];
  entries: EntryStore;
  selection: KeySelection;
  disabled: boolean;
}) {
  const selected = useSyncExternalStore(selection.subscribe, selection.get);
  const [target, setTarget] = useState("unit:0");
  const [op, setOp] = useState<BulkOp>("scale");
  const [amountText, setAmountText] = useState("");
  const [done, setDone] = useState("");
  // A new selection becomes the target.
  useEffect(() => {
    if (selected) setTarget("sel");
    else setTarget((t) => (t === "sel" ? "unit:" + 0 : t));
  }, [selected]);

  const range: KeyRange | null =
    target === "sel"
      ? selected
      : (() => {
          const i = Number(target.slice(5));
          const u = units[i];
          return u ? { unit: i, from: 0, to: u.planned.length - 1 } : null;
        })();
  const amount = parseAmount(op, amountText);

  // The preview follows the boxes of the target's unit (after the box typed in is drawn).
  const [, setTick] = useState(0);
  useEffect(() => {
    if (!range || amount === null) return;
    const offs = units[range.unit]?.planned.map((_, k) =>
      entries.subscribeCell(range.unit, k, () => startTransition(() => setTick((n) => n + 1))),
    );
    return () => offs?.forEach((off) => off());
  }, [entries, units, range?.unit, amount]); // eslint-disable-line react-hooks/exhaustive-deps

  const unit = range ? units[range.unit] : undefined;
  const changes =
    range && unit && amount !== null
      ? bulkChanges(
          unit.planned.map((_, k) => entries.get(range.unit, k)),
          unit.planned,
          range,
          op,
          amount,
        )
      : [];

  const apply = () => {
    if (!range || changes.length === 0) return;
    entries.editMany(range.unit, changes);
    setDone(
      (changes.length === 1 ? "1 key changed" : changes.length + " keys changed") +
        ". Ctrl+Z here or in a key box takes it back.",
    );
  };
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const mod = e.ctrlKey || e.metaKey;
    if (!mod || (e.key !== "z" && e.key !== "Z" && e.key !== "y" && e.key !== "Y")) return;
    // The amount box keeps its own undo.
    if (e.target instanceof HTMLInputElement) return;
    e.preventDefault();
    if (e.key === "y" || e.key === "Y" || e.shiftKey) entries.redo();
    else entries.undo();
    setDone("");
  };

  const targets = [
    ...(selected ? [{ value: "sel", label: "Selected: " + rangeText(selected, units[selected.unit]?.unit ?? 0) }] : []),
    ...units.map((u, i) => ({ value: "unit:" + i, label: "All keys of unit " + u.unit + " · " + colourName(u.colour) })),
  ];
  const preview =
    amountText.trim() === ""
      ? done || "Select keys with Shift+click or Shift+\u2190/\u2192 in a unit, or change all keys of a unit."
      : amount === null
        ? "Enter " + AMOUNT_HINT[op] + "."
        : changesText(changes);
  return (
    <div className={classes.bulkBar} data-testid="bulk-bar" onKeyDown={onKeyDown}>
      <Text size="sm" fw={600}>
        Change many keys
      </Text>
      <NativeSelect
        size="xs"
        aria-label="Keys to change"
        data={targets}
        value={target}
        onChange={(e) => setTarget(e.currentTarget.value)}
        disabled={disabled}
      />
      <Segmented<BulkOp> aria-label="How to change them" data={OPS} value={op} onChange={setOp} disabled={disabled} />
      <TextInput
        size="xs"
        w={72}
        aria-label={"Amount: " + AMOUNT_HINT[op]}
        placeholder={op === "scale" ? "%" : "0–99"}
        value={amountText}
        inputMode="decimal"
        onChange={(e) => {
          setAmountText(e.currentTarget.value);
          setDone("");
        }}
        onKeyDown={(e) => {
          if (e.key === "Enter") apply();
        }}
        error={amountText.trim() !== "" && amount === null}
        disabled={disabled}
      />
      <Button size="xs" onClick={apply} disabled={disabled || changes.length === 0}>
        Apply
      </Button>
      {selected ? (
        <Button size="xs" variant="subtle" onClick={() => selection.clear()}>
          Clear selection
        </Button>
      ) : null}
      <div className={classes.bulkPreview} data-testid="bulk-preview" role="status">
        {preview}
      </div>
    </div>
  );
});
