import { Badge, Group, Table, Text } from "@mantine/core";
import { memo } from "react";
import { colourName } from "../../format";
import { Swatch } from "../../components/Display";
import type { RollerSwitch } from "../../types";
import { modeBadge, ROLLERS, type RollerModes } from "./rules";
import { SwitchControl } from "./SwitchControl";

interface RowProps {
  unit: number;
  colour: string;
  row: number[];
  fr: number | undefined;
  modes: RollerModes | null;
  now: Date;
  setCalling(v: boolean): void;
  connected: boolean;
  disabledPanel: boolean;
  rollers: readonly RollerSwitch[];
}

function sameNumbers(a: readonly number[] | undefined, b: readonly number[] | undefined): boolean {
  if (a === b) return true;
  if (!a || !b || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (!Object.is(a[i], b[i])) return false;
  return true;
}

/** The roller switches of one unit, as far as they show in its row. */
function unitSwitches(rollers: readonly RollerSwitch[], unit: number): string {
  return JSON.stringify(rollers.filter((s) => s.unit === unit));
}

// Every reading brings new arrays; a row draws again only when what it shows
// changed, so that one turned key redraws one row.
function sameRow(a: RowProps, b: RowProps): boolean {
  return (
    a.unit === b.unit &&
    a.colour === b.colour &&
    Object.is(a.fr, b.fr) &&
    a.now === b.now &&
    a.setCalling === b.setCalling &&
    a.connected === b.connected &&
    a.disabledPanel === b.disabledPanel &&
    sameNumbers(a.row, b.row) &&
    (a.modes === b.modes ||
      (a.modes !== null &&
        b.modes !== null &&
        ROLLERS.every((r) => a.modes![r][a.unit - 1] === b.modes![r][b.unit - 1]))) &&
    (a.rollers === b.rollers || unitSwitches(a.rollers, a.unit) === unitSwitches(b.rollers, b.unit))
  );
}

export const ReadingRow = memo(function ReadingRow({
  unit,
  colour,
  row,
  fr,
  modes,
  now,
  setCalling,
  connected,
  disabledPanel,
  rollers,
}: RowProps) {
  return (
    <Table.Tr>
      <Table.Td>
        <Group gap={4} wrap="nowrap">
          <Swatch colour={colour} size={16} />
          <Text size="xs" title={"Unit " + unit + " · " + colourName(colour)}>
            {unit}
          </Text>
        </Group>
      </Table.Td>
      {row.map((v, k) => (
        <Table.Td key={k} ta="center" fw={v === 0 ? 400 : 700} c={v === 0 ? "dimmed" : undefined} data-zero={v === 0 || undefined}>
          {v}
        </Table.Td>
      ))}
      <Table.Td ta="center" fw={600}>
        {fr ?? "\u2013"}
      </Table.Td>
      {ROLLERS.map((r) => (
        <Table.Td key={r} ta="center">
          {connected && modes ? (
            <SwitchControl
              unit={unit}
              roller={r}
              reported={modes[r][unit - 1]}
              now={now}
              disabledPanel={disabledPanel}
              rollers={rollers}
              setCalling={setCalling}
            />
          ) : (
            <ModeBadge roller={r} value={modes?.[r][unit - 1]} />
          )}
        </Table.Td>
      ))}
    </Table.Tr>
  );
}, sameRow);

function ModeBadge({ roller, value }: { roller: string; value: number | undefined }) {
  const b = modeBadge(roller, value);
  return (
    <Badge color={b.color} variant="light" title={b.hint} aria-label={b.hint} size="sm">
      {b.label}
    </Badge>
  );
}
