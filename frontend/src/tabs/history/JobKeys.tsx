import { Table, Text } from "@mantine/core";
import { Fragment } from "react";
import { signed, DASH } from "../../format";
import { UnitLabel } from "../../components/Display";
import type { JobDetail } from "../../types";
import { cell, keyColumns, unitFr } from "./rules";
import classes from "./history.module.css";

/** The job's keys: for each unit what was sent, the values now or at the end, the change and the DEM values. */
export function JobKeys({ detail }: { detail: JobDetail }) {
  const live = detail.finalSource === "live";
  const keys = keyColumns(detail);
  return (
    <Table.ScrollContainer minWidth={0} mt="sm">
      <Table withTableBorder withColumnBorders fz="xs" verticalSpacing={2} horizontalSpacing={3} data-testid="job-keys">
        <Table.Thead>
          <Table.Tr>
            <Table.Th>Unit</Table.Th>
            <Table.Th />
            {Array.from({ length: keys }, (_, i) => (
              <Table.Th key={i} ta="center">
                {i + 1}
              </Table.Th>
            ))}
            <Table.Th ta="center">INK FR</Table.Th>
          </Table.Tr>
        </Table.Thead>
        <Table.Tbody>
          {detail.units.map((u) => {
            const fr = unitFr(detail, u.unit);
            const keyCells = (values: number[], render: (v: number | undefined, k: number) => JSX.Element) =>
              Array.from({ length: keys }, (_, k) => render(values[k], k));
            return (
              <Fragment key={u.unit}>
                <Table.Tr>
                  <Table.Td rowSpan={4} className={classes.unitTop}>
                    <UnitLabel unit={u.unit} colour={u.colour} size="xs" />
                  </Table.Td>
                  <Table.Td>Sent</Table.Td>
                  {keyCells(u.sent, (v, k) => (
                    <Table.Td key={k} ta="center" fw={700}>
                      {cell(v)}
                    </Table.Td>
                  ))}
                  <Table.Td rowSpan={4} ta="center" className={classes.unitTop}>
                    <Text size="10px" c="dimmed">
                      {"before → " + (live ? "now" : "final")}
                    </Text>
                    <Text size="xs">{fr.text}</Text>
                    {fr.changed && (
                      <Text size="10px" c="orange">
                        changed on the press
                      </Text>
                    )}
                  </Table.Td>
                </Table.Tr>
                <Table.Tr>
                  <Table.Td>{live ? "Now" : "Final"}</Table.Td>
                  {keyCells(u.final, (v, k) => (
                    <Table.Td key={k} ta="center">
                      {cell(v)}
                    </Table.Td>
                  ))}
                </Table.Tr>
                <Table.Tr>
                  <Table.Td>Change</Table.Td>
                  {keyCells(u.change, (v, k) => (
                    <Table.Td
                      key={k}
                      ta="center"
                      c={v === undefined ? undefined : v > 0 ? "green" : v < 0 ? "red" : "dimmed"}
                      fw={v ? 600 : undefined}
                    >
                      {v === undefined || !Number.isFinite(v) ? DASH : signed(v)}
                    </Table.Td>
                  ))}
                </Table.Tr>
                <Table.Tr>
                  <Table.Td c="dimmed">DEM</Table.Td>
                  {keyCells(u.dem, (v, k) => (
                    <Table.Td key={k} ta="center" c="dimmed" fz="10px">
                      {cell(v)}
                    </Table.Td>
                  ))}
                </Table.Tr>
              </Fragment>
            );
          })}
        </Table.Tbody>
      </Table>
    </Table.ScrollContainer>
  );
}
