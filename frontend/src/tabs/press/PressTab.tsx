import {
  Alert,
  Anchor,
  Badge,
  Button,
  Card,
  Group,
  Loader,
  NativeSelect,
  SimpleGrid,
  Stack,
  Table,
  Text,
  Title,
  Tooltip,
  UnstyledButton,
} from "@mantine/core";
import {
  IconAlertTriangle,
  IconChevronDown,
  IconChevronRight,
  IconInfoCircle,
  IconMinus,
  IconPlus,
  IconRefresh,
} from "@tabler/icons-react";
import { memo, useEffect, useState, type CSSProperties } from "react";
import * as bridge from "../../bridge";
import { useAppPick } from "../../context";
import { shownError } from "../../errors";
import { useFreshAnswer } from "../../hooks/useFreshAnswer";
import { age, clockTime, colourName, counted, MINUS, shortDateTime, signed } from "../../format";
import { Swatch, StatusBadge } from "../../components/Display";
import { pressJobShown, rollersFromSimulation, staleReading } from "../../shell/status";
import { orToast, toast } from "../../toasts";
import { ReadingProfiles } from "../load/InkProfile";
import type { JobDetail, MachineState, RollerSwitch } from "../../types";
import {
  allKeysZero,
  changedKeyLabel,
  changedKeys,
  clockInterval,
  decodeModes,
  failedReadingsLead,
  modeBadge,
  panelDisabled,
  pressAnswer,
  relevantSwitch,
  ROLLERS,
  rollerName,
  switchButtons,
  switchStatusLine,
  type RollerModes,
  type Tone,
} from "./rules";

const TONE_COLOUR: Record<Tone, string> = { busy: "blue", good: "green", bad: "red", muted: "dimmed" };

/** The panel's clock: every second while a roller switch runs, else every 5 seconds. */
function useClock(fast: boolean): Date {
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    setNow(new Date());
    const t = setInterval(() => setNow(new Date()), clockInterval(fast));
    return () => clearInterval(t);
  }, [fast]);
  return now;
}

/** The Press tab. */
export function PressTab() {
  const { rollerSwitching, anyRollers, simulating } = useAppPick((v) => ({
    rollerSwitching: v.machine.rollerSwitching,
    anyRollers: v.machine.rollers.length > 0,
    simulating: v.machine.connected && v.machine.simulation,
  }));
  const now = useClock(rollerSwitching);
  return (
    <Stack gap="md" data-testid="press-tab">
      <PressNow now={now} />
      {anyRollers && <RollerLog now={now} />}
      <SimpleGrid cols={simulating ? 2 : 1} spacing="md">
        <JobOnPress />
        {simulating && <SimulationTools />}
      </SimpleGrid>
    </Stack>
  );
}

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

function PressNow({ now }: { now: Date }) {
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
    <div style={{ marginTop: 8 }}>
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

const ReadingRow = memo(function ReadingRow({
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

interface SwitchProps {
  unit: number;
  roller: string;
  reported: number;
  now: Date;
  disabledPanel: boolean;
  rollers: readonly RollerSwitch[];
  setCalling(v: boolean): void;
}

const MODE_LOOK: Record<"AUTO" | "MANUAL", CSSProperties> = {
  AUTO: { backgroundColor: "#2b7a3b", borderColor: "#2b7a3b", color: "#ffffff", opacity: 1 },
  MANUAL: { backgroundColor: "#f59f00", borderColor: "#d98e00", color: "#1a1a1a", opacity: 1 },
};

function SwitchControl({ unit, roller, reported, now, disabledPanel, rollers, setCalling }: SwitchProps) {
  const sw = relevantSwitch(rollers, unit, roller, now);
  const buttons = switchButtons(unit, roller, reported, sw, disabledPanel);
  const title = "Unit " + unit + " " + rollerName(roller);

  const press = async (mode: string) => {
    setCalling(true);
    await orToast("Roller switch failed", async () => {
      const out = await bridge.setRollerModes([{ unit, roller, mode }]);
      if (out.status === "refused") toast.error(title, out.message);
      else if (out.status === "uncertain") toast.warning(title, out.message);
      else if (out.status === "unchanged") toast.info(title, out.message);
    });
    setCalling(false);
  };

  const line = sw ? switchStatusLine(sw, now) : null;
  return (
    <Stack gap={2} align="center" data-testid={`switch-${unit}-${roller}`}>
      <Button.Group>
        {buttons.map((b) => (
          <Tooltip key={b.mode} label={b.hint}>
            <Button
              size="compact-xs"
              variant={b.highlighted ? "filled" : "default"}
              // The reported mode keeps its colour while it cannot be pressed.
              style={b.highlighted ? MODE_LOOK[b.mode] : undefined}
              disabled={b.disabled}
              // A spinner only: "loading" would also disable the button.
              leftSection={b.spinning ? <Loader size={10} color="currentColor" aria-hidden="true" /> : undefined}
              data-spinning={b.spinning || undefined}
              aria-label={b.label + " · " + b.hint}
              data-mode={b.mode}
              data-highlighted={b.highlighted ? "true" : "false"}
              onClick={() => void press(b.mode)}
            >
              {b.label}
            </Button>
          </Tooltip>
        ))}
      </Button.Group>
      {reported === 3 && (
        <Text size="10px" c="red">
          press shows value 3 (unknown)
        </Text>
      )}
      {line && (
        <Text size="10px" c={TONE_COLOUR[line.tone]} title={sw!.message} data-testid={`switch-line-${unit}-${roller}`}>
          {line.text}
        </Text>
      )}
    </Stack>
  );
}

function RollerLog({ now }: { now: Date }) {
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

function JobOnPress() {
  const { appState, connected, machineSimulation, dataVersion, showJob } = useAppPick((v) => ({
    appState: v.appState,
    connected: v.machine.connected,
    machineSimulation: v.machine.simulation,
    dataVersion: v.dataVersion,
    showJob: v.showJob,
  }));
  const onPress = pressJobShown(appState, { connected, simulation: machineSimulation });
  const active = onPress?.job;
  const simulation = onPress ? onPress.simulation : machineSimulation;
  const [detail, setDetail] = useState<JobDetail | null>(null);
  const [error, setError] = useState("");
  const [loading, setLoading] = useState(false);
  const id = active?.id ?? "";

  useFreshAnswer(
    () => {
      if (!id) {
        setDetail(null);
        return null;
      }
      return bridge.getJob(id, simulation);
    },
    [id, simulation, dataVersion],
    {
      answer: (d) => {
        setDetail(d);
        setError("");
      },
      failed: (e) => setError(shownError(e)),
      busy: setLoading,
    },
  );

  if (!active)
    return (
      <Card withBorder padding="md" data-testid="job-on-press">
        <Title order={4}>Job on the press</Title>
        <Text size="sm" c="dimmed">
          {"No job is loaded" + (machineSimulation ? " in the simulation" : "") + " yet. Send a job from the Load job tab."}
        </Text>
      </Card>
    );

  const shown = detail && detail.summary.id === id ? detail : null;
  const changes = shown ? changedKeys(shown) : [];
  return (
    <Card withBorder padding="md" data-testid="job-on-press">
      <Group justify="space-between" wrap="nowrap">
        <Group gap="xs" wrap="nowrap">
          <Title order={4}>Job on the press</Title>
          <StatusBadge status={active.status} message={active.message} />
          {onPress?.ended && (
            <Badge color="gray" variant="outline" data-testid="simulation-ended">
              last sent (simulation ended)
            </Badge>
          )}
        </Group>
        <Anchor component="button" size="sm" onClick={() => showJob(active.id, simulation)}>
          Open in History
        </Anchor>
      </Group>
      <Text fw={600} truncate="end" title={active.name}>
        {active.name}
      </Text>
      {error && (
        <Text c="red" size="sm">
          {error}
        </Text>
      )}
      {!shown && !error && (loading ? <Text size="sm">Loading…</Text> : null)}
      {shown && (
        <>
          <Text size="sm" c="dimmed">
            {"Sent " +
              shortDateTime(shown.summary.sentAt ?? shown.summary.created) +
              " · " +
              counted(shown.readings, "saved reading") +
              (shown.skippedResets > 0 ? " · " + counted(shown.skippedResets, "restart reading") + " skipped" : "")}
          </Text>
          {changes.length > 0 ? (
            <Stack gap={2} mt="xs" data-testid="operator-changes">
              <Text size="sm">{"The operator changed " + counted(changes.length, "key") + " so far:"}</Text>
              {changes.map((k) => (
                <Text key={k.unit + "-" + k.key} size="sm">
                  {changedKeyLabel(k) + " · " + k.sent + " \u2192 " + k.final + " "}
                  <Text span c={k.change > 0 ? "green" : "red"} fw={600}>
                    {"(" + signed(k.change) + ")"}
                  </Text>
                </Text>
              ))}
            </Stack>
          ) : (
            <Text size="sm" mt="xs">
              No key changes since the send.
            </Text>
          )}
        </>
      )}
    </Card>
  );
}

function SimulationTools() {
  const { units, zones } = useAppPick((v) => ({
    units: v.machine.units > 0 ? v.machine.units : 4,
    zones: v.machine.zones > 0 ? v.machine.zones : 16,
  }));
  const [unit, setUnit] = useState("1");
  const [key, setKey] = useState("1");
  const [busy, setBusy] = useState(false);

  const run = async (what: () => Promise<void>, done: string) => {
    setBusy(true);
    await orToast("Simulation tool failed", async () => {
      await what();
      toast.info(done);
    });
    setBusy(false);
  };
  const nudge = (change: number) =>
    void run(
      () => bridge.simulateOperator(Number(unit), Number(key), change),
      "Unit " + unit + " key " + key + ": " + (change < 0 ? MINUS + "1" : "+1"),
    );

  return (
    <Card withBorder padding="md" data-testid="simulation-tools">
      <Group gap="xs">
        <Title order={4}>Simulation tools</Title>
        <Badge color="grape" variant="light">
          Simulation only
        </Badge>
      </Group>
      <Text size="sm" c="dimmed">
        These change the simulated press only, to try the tracking. They never reach a real press.
      </Text>
      <Group mt="sm" align="flex-end" gap="sm">
        <NativeSelect
          label="Unit"
          value={unit}
          onChange={(e) => setUnit(e.currentTarget.value)}
          data={Array.from({ length: units }, (_, i) => String(i + 1))}
          w={80}
        />
        <NativeSelect
          label="Key"
          value={key}
          onChange={(e) => setKey(e.currentTarget.value)}
          data={Array.from({ length: zones }, (_, i) => String(i + 1))}
          w={80}
        />
        <Button variant="default" leftSection={<IconMinus size={14} />} disabled={busy} onClick={() => nudge(-1)} aria-label="Minus 1">
          1
        </Button>
        <Button variant="default" leftSection={<IconPlus size={14} />} disabled={busy} onClick={() => nudge(1)} aria-label="Plus 1">
          1
        </Button>
      </Group>
      <Button
        mt="sm"
        variant="light"
        color="orange"
        disabled={busy}
        onClick={() => void run(() => bridge.simulateRestart(), "Simulated press restart: all keys are 0")}
      >
        Simulate press restart
      </Button>
      {busy && <Loader size="xs" mt="xs" />}
    </Card>
  );
}
