import { Button, Card, Group, Table, Text, TextInput, Title } from "@mantine/core";
import { type KeyboardEvent } from "react";
import * as bridge from "../../bridge";
import { Swatch } from "../../components/Display";
import { colourName } from "../../format";
import { orToast, toast } from "../../toasts";
import { ANCHORS, CURVE_COLOURS, formFromSettings, nudgePoint, readPoint } from "./rules";
import type { FormCardProps, SetForm } from "./card";

/** The base curve of each colour, and going back to the default ones. */
export function CurvesCard({ form, errors, setForm }: Omit<FormCardProps, "set"> & { setForm: SetForm }) {
  const resetCurves = async () => {
    await orToast("Could not read the default settings", async () => {
      const d = await bridge.getDefaultSettings();
      const fresh = formFromSettings(d).curves;
      setForm((f) => ({ ...f, curves: fresh }));
      toast.info("Default curves filled in", "Press Save to use them.");
    });
  };

  return (
    <Card withBorder padding="md">
      <Group justify="space-between">
        <Title order={4}>Base curves</Title>
        <Button variant="default" size="xs" onClick={() => void resetCurves()}>
          Reset to defaults
        </Button>
      </Group>
      <Text size="sm" c="dimmed" my="xs">
        The panel value for each DEM value. Between the points the app draws straight lines (DEM 0 = 0). Steps of 0.5
        are fine; arrow up/down changes by 0.5. A point must not be lower than the one before it.
      </Text>
      <Table withTableBorder verticalSpacing={4} data-testid="curve-table">
        <Table.Thead>
          <Table.Tr>
            <Table.Th>Colour</Table.Th>
            {ANCHORS.map((a) => (
              <Table.Th key={a}>{"DEM " + a}</Table.Th>
            ))}
          </Table.Tr>
        </Table.Thead>
        <Table.Tbody>
          {CURVE_COLOURS.map((c) => (
            <CurveRow
              key={c}
              colour={c}
              points={form.curves[c]}
              error={errors.curves[c]}
              onChange={(i, v) =>
                setForm((f) => ({ ...f, curves: { ...f.curves, [c]: f.curves[c].map((x, j) => (j === i ? v : x)) } }))
              }
            />
          ))}
        </Table.Tbody>
      </Table>
    </Card>
  );
}

function CurveRow({
  colour,
  points,
  error,
  onChange,
}: {
  colour: string;
  points: string[];
  error: string | undefined;
  onChange(i: number, v: string): void;
}) {
  const onKey = (i: number) => (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key !== "ArrowUp" && e.key !== "ArrowDown") return;
    e.preventDefault();
    onChange(i, nudgePoint(points[i], e.key === "ArrowUp"));
  };
  return (
    <>
      <Table.Tr>
        <Table.Td>
          <Group gap={6} wrap="nowrap">
            <Swatch colour={colour} />
            <Text size="sm">{colourName(colour)}</Text>
          </Group>
        </Table.Td>
        {ANCHORS.map((a, i) => (
          <Table.Td key={a}>
            <TextInput
              size="xs"
              w={70}
              id={i === 0 ? "settings-curve-" + colour : undefined}
              aria-label={colourName(colour) + " curve at DEM " + a}
              value={points[i]}
              error={readPoint(points[i]) === null}
              onChange={(e) => onChange(i, e.currentTarget.value)}
              onKeyDown={onKey(i)}
            />
          </Table.Td>
        ))}
      </Table.Tr>
      {error && (
        <Table.Tr>
          <Table.Td colSpan={ANCHORS.length + 1}>
            <Text c="red" size="sm" data-testid={"curve-error-" + colour}>
              {colourName(colour) + ": " + error}
            </Text>
          </Table.Td>
        </Table.Tr>
      )}
    </>
  );
}
