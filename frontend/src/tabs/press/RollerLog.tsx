import { Anchor, Card, Group, Table, Text, Title } from "@mantine/core";
import * as bridge from "../../bridge";
import { useAppPick } from "../../context";
import { clockTime } from "../../format";
import { rollersFromSimulation } from "../../shell/status";
import { orToast } from "../../toasts";
import type { RollerSwitch } from "../../types";
import { pressAnswer, rollerName, switchStatusLine, TONE_COLOUR } from "./rules";

export function RollerLog({ now }: { now: Date }) {
  const { rollers, simulation } = useAppPick((v) => ({
    rollers: v.machine.rollers,
    simulation: rollersFromSimulation(v.machine, v.settings),
  }));
  const openFolder = () => orToast("Cannot open the data folder", () => bridge.openDataFolder());
  return (
    <Card withBorder padding="md" data-testid="roller-log">
      <Title order={4}>Roller switches</Title>
      <Group gap="xs">
        <Text size="sm" c="dimmed">
          {"Every step is also saved in " + (simulation ? "simulation\\" : "") + "rollers.jsonl in the data folder."}
        </Text>
        <Anchor component="button" size="sm" onClick={() => void openFolder()}>
          Open data folder
        </Anchor>
      </Group>
      <Table.ScrollContainer minWidth={600} mt="xs">
        <Table fz="xs" verticalSpacing={4} striped>
          <Table.Thead>
            <Table.Tr>
              <Table.Th>Sent</Table.Th>
              <Table.Th>Roller</Table.Th>
              <Table.Th>Change</Table.Th>
              <Table.Th>Press answer</Table.Th>
              <Table.Th>Result</Table.Th>
              <Table.Th>Details</Table.Th>
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {rollers.slice(0, 8).map((s) => (
              <RollerLogRow key={s.id} sw={s} now={now} />
            ))}
          </Table.Tbody>
        </Table>
      </Table.ScrollContainer>
    </Card>
  );
}

function RollerLogRow({ sw, now }: { sw: RollerSwitch; now: Date }) {
  const line = switchStatusLine(sw, now);
  return (
    <Table.Tr>
      <Table.Td>{clockTime(sw.sentAt)}</Table.Td>
      <Table.Td>{"Unit " + sw.unit + " " + rollerName(sw.roller)}</Table.Td>
      <Table.Td>
        {sw.from + " \u2192 "}
        <b>{sw.to}</b>
      </Table.Td>
      <Table.Td>{pressAnswer(sw)}</Table.Td>
      <Table.Td c={TONE_COLOUR[line.tone]} title={sw.message}>
        {line.text}
      </Table.Td>
      <Table.Td>{sw.message}</Table.Td>
    </Table.Tr>
  );
}
