import { Group, Loader, Text, Tooltip } from "@mantine/core";
import { useApp } from "../context";
import { headerStatus } from "./status";
import classes from "./shell.module.css";

const DOT_COLOURS = { grey: "#adb5bd", red: "#e03131", blue: "#1c7ed6", green: "#2f9e44" } as const;

/** The machine status in the header: dot, connection text, activity or last reading, failures. */
export function MachineStatus() {
  const { machine } = useApp();
  const s = headerStatus(machine);
  const body = (
    <Group gap={8} wrap="nowrap" className={classes.status} data-testid="machine-status" aria-live="polite">
      <span
        className={s.pulse ? classes.dotPulse : classes.dot}
        style={{ background: DOT_COLOURS[s.dot] }}
        data-dot={s.dot}
        aria-hidden="true"
      />
      <div className={classes.statusLines}>
        <Text size="sm" fw={600} lh={1.2} truncate>
          {s.text}
        </Text>
        {s.activity ? (
          <Group gap={4} wrap="nowrap">
            <Loader size={10} />
            <Text size="xs" c="dimmed" lh={1.2}>
              {s.activity}
            </Text>
          </Group>
        ) : s.lastReading ? (
          <Text size="xs" c="dimmed" lh={1.2}>
            {s.lastReading}
          </Text>
        ) : null}
        {s.error ? (
          <Text size="xs" c="red" lh={1.2} truncate className={classes.statusError}>
            {s.error}
          </Text>
        ) : null}
      </div>
    </Group>
  );
  return s.hint ? (
    <Tooltip label={s.hint} multiline maw={420} withinPortal>
      {body}
    </Tooltip>
  ) : (
    body
  );
}
