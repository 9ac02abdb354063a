import { Alert, Button, Card, Group, Stack, Table, Text, Title, UnstyledButton } from "@mantine/core";
import { IconAlertTriangle, IconChevronDown, IconChevronRight, IconInfoCircle, IconRefresh } from "@tabler/icons-react";
import { useState } from "react";
import * as bridge from "../../bridge";
import { useAppPick } from "../../context";
import { age, clockTime, shortDateTime } from "../../format";
import { staleReading } from "../../shell/status";
import { orToast } from "../../toasts";
import { ReadingProfiles } from "../load/InkProfile";
import type { MachineState } from "../../types";
import { allKeysZero, decodeModes, failedReadingsLead, panelDisabled } from "./rules";
import { ReadingRow } from "./ReadingRow";
import classes from "./press.module.css";

function connectionLine(m: MachineState): string {
  if (!m.connected) return "Not connected";
  return (
    (m.simulation ? "Simulation" : "Connected on " + m.port) +
    " · " +
    m.units +
    " units · " +
    m.zones +
    " keys · reads every " +
    m.pollSeconds +
    " s"
  );
}

export function PressNow({ now }: { now: Date }) {
  const { machine, settings, setMachine } = useAppPick((v) => ({
    machine: v.machine,
    settings: v.settings,
    setMachine: v.setMachine,
  }));
  const [reading, setReading] = useState(false);
  const [calling, setCalling] = useState(false);
  const last = machine.last;
  const modes = decodeModes(last?.modes);

  const readNow = async () => {
    setReading(true);
    await orToast("Reading failed", async () => setMachine(await bridge.readNow()));
    setReading(false);
  };

  const keyCount = last?.keys[0]?.length ?? 0;
  const stale = machine.connected ? staleReading(machine, now) : null;
  return (
    <Card withBorder padding="md">
      <Group justify="space-between" align="flex-start" wrap="nowrap">
        <div>
          <Title order={3}>Press now</Title>
          <Text size="sm" c="dimmed">
            {connectionLine(machine)}
          </Text>
          {last && parseable(last.time) && (
            <Text size="sm" c="dimmed" data-testid="last-reading">
              {"Last reading " + clockTime(last.time) + " (" + age(last.time, now) + ")"}
            </Text>
          )}
        </div>
        <Button
          leftSection={<IconRefresh size={16} />}
          loading={machine.busy === "reading"}
          disabled={!machine.connected || machine.busy !== "" || reading}
          onClick={() => void readNow()}
        >
          Read now
        </Button>
      </Group>
      {machine.connected && machine.lastError && (
        <Alert color="red" mt="sm" icon={<IconAlertTriangle />} data-testid="reading-alert">
          <b>{failedReadingsLead(machine.errorsInARow)}</b>
          {machine.lastError}
          {stale ? <Text size="sm" fw={600} mt={4} data-testid="press-stale">{stale}</Text> : null}
        </Alert>
      )}
      {!machine.connected && last && (
        <Text size="sm" mt="sm">
          {"Not connected. These are the last values read, at " + shortDateTime(last.time, now) + "."}
        </Text>
      )}
      {last && allKeysZero(last.keys) && (
        <Alert color="blue" mt="sm" icon={<IconInfoCircle />}>
          All keys show 0. This is what the press shows after a restart. Such readings are kept but never used as a
          job's final values.
        </Alert>
      )}
      {last ? (
        <>
          <Table.ScrollContainer minWidth={0} mt="sm">
            <Table
              striped
              withTableBorder
              verticalSpacing={4}
              horizontalSpacing={4}
              fz="xs"
              data-testid="press-table"
              data-stale={stale !== null || undefined}
            >
              <Table.Thead>
                <Table.Tr>
                  <Table.Th>Unit</Table.Th>
                  {Array.from({ length: keyCount }, (_, i) => (
                    <Table.Th key={i} ta="center">
                      {i + 1}
                    </Table.Th>
                  ))}
                  <Table.Th ta="center">INK FR</Table.Th>
                  <Table.Th ta="center">INK FORM</Table.Th>
                  <Table.Th ta="center">DUCTOR</Table.Th>
                </Table.Tr>
              </Table.Thead>
              <Table.Tbody>
                {last.keys.map((row, i) => (
                  <ReadingRow
                    key={i}
                    unit={i + 1}
                    colour={settings.unitColours[i] ?? ""}
                    row={row}
                    fr={last.fr[i]}
                    modes={modes}
                    now={now}
                    setCalling={setCalling}
                    connected={machine.connected}
                    disabledPanel={panelDisabled(machine, calling)}
                    rollers={machine.rollers}
                  />
                ))}
              </Table.Tbody>
            </Table>
          </Table.ScrollContainer>
          <ReadingProfileSection rows={last.keys} colours={settings.unitColours} />
          <Text size="xs" c="dimmed" mt="xs" data-testid="roller-note">
            Click MAN or AUTO to switch a roller. The highlighted button is what the press reports. The press can take
            10 s or more to switch; the app watches until the press shows the new mode (at most 30 s) and never resends.
            Keys can be sent again when the switch is finished.
            {modes ? " Status bytes " + modes.status + "." : " The press did not report roller modes."}
            {machine.configRaw ? " Configuration " + machine.configRaw + "." : ""}
          </Text>
        </>
      ) : (
        <Stack align="center" gap={4} py="xl" data-testid="press-empty">
          <Text fw={600}>{machine.connected ? "Waiting for the first reading" : "Not connected"}</Text>
          <Text size="sm" c="dimmed">
            {machine.connected
              ? "The values appear after the first reading."
              : "Choose the COM port or Simulation at the top right and press Connect."}
          </Text>
        </Stack>
      )}
    </Card>
  );
}

/** The last reading's keys as one bar chart per unit, collapsible. */
function ReadingProfileSection({ rows, colours }: { rows: number[][]; colours: string[] }) {
  const [open, setOpen] = useState(true);
  return (
    <div className={classes.profileSection}>
      <UnstyledButton onClick={() => setOpen((o) => !o)} aria-expanded={open} data-testid="reading-profile-toggle">
        <Group gap={4} wrap="nowrap">
          {open ? <IconChevronDown size={14} /> : <IconChevronRight size={14} />}
          <Text size="sm" fw={600}>
            Ink profile of this reading
          </Text>
        </Group>
      </UnstyledButton>
      {open ? <ReadingProfiles rows={rows} colours={colours} /> : null}
    </div>
  );
}

function parseable(t: string): boolean {
  return clockTime(t) !== "";
}
