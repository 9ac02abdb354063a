import { Alert, Button, Group, Modal, Stack, Text } from "@mantine/core";
import { IconAlertTriangle } from "@tabler/icons-react";
import { counted } from "../../format";
import type { MachineState, Prepared } from "../../types";
import { keptUnitsLine, keysSummary, unitsSummary } from "./rules";
import classes from "./load.module.css";

export interface ConfirmDialogProps {
  opened: boolean;
  onClose(): void;
  onSend(): void;
  job: Prepared;
  changed: number;
  machine: MachineState;
  canSend: boolean;
}

/** "Load this job into the press?": target, keys, INK FR, and for a real press the safety warning. */
export function ConfirmDialog({ opened, onClose, onSend, job, changed, machine, canSend }: ConfirmDialogProps) {
  const fr = machine.last?.fr;
  const frNow = fr ? job.units.map((u) => String(fr[u.unit - 1] ?? "\u2013")).join(" · ") : "";
  const kept = keptUnitsLine(
    job.units.map((u) => u.unit),
    machine.units,
  );
  return (
    <Modal opened={opened} onClose={onClose} title="Load this job into the press?" centered size="lg">
      <Stack gap="sm">
        <Text fw={600} className={classes.confirmName} data-testid="confirm-job-name">
          {job.jobName}
        </Text>
        <Fact label="Target">
          <Text size="sm">{machine.simulation ? "Simulation (no press)" : "Press on " + machine.port}</Text>
        </Fact>
        <Fact label="Keys">
          <Text size="sm">{keysSummary(job.units.length, job.zones)}</Text>
          <Text size="sm" c="dimmed">
            {unitsSummary(job.units)}
          </Text>
          {changed > 0 ? <Text size="sm">{"Includes " + counted(changed, "value") + " you changed."}</Text> : null}
          {kept ? (
            <Text size="sm" fw={600} data-testid="confirm-kept-units">
              {kept}
            </Text>
          ) : null}
        </Fact>
        <Fact label="INK FR">
          <Text size="sm">INK FR stays as it is</Text>
          {fr ? (
            <Text size="sm" c="dimmed">
              {"Now: " + frNow}
            </Text>
          ) : null}
        </Fact>
        {!machine.simulation ? (
          <Alert color="yellow" icon={<IconAlertTriangle />} p="xs">
            <Text size="sm">
              <b>Check the press is safe to load keys.</b> The ink keys will move on all these units. Nobody should be
              working at the ink fountains.
            </Text>
          </Alert>
        ) : null}
        <Group justify="flex-end" mt="sm">
          <Button variant="default" onClick={onClose}>
            Cancel
          </Button>
          <Button onClick={onSend} disabled={!canSend}>
            Send to machine
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}

function Fact({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <Group align="flex-start" gap="md" wrap="nowrap">
      <Text size="sm" c="dimmed" w={70} className={classes.confirmLabel}>
        {label}
      </Text>
      <Stack gap={0}>{children}</Stack>
    </Group>
  );
}
