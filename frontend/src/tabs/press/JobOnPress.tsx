import { Anchor, Badge, Card, Group, Stack, Text, Title } from "@mantine/core";
import { useState } from "react";
import * as bridge from "../../bridge";
import { useAppPick } from "../../context";
import { shownError } from "../../errors";
import { useRequestEffect } from "../../hooks/useRequestEffect";
import { counted, shortDateTime, signed } from "../../format";
import { StatusBadge } from "../../components/Display";
import { pressJobShown } from "../../shell/status";
import type { JobDetail } from "../../types";
import { changedKeyLabel, changedKeys } from "./rules";

export function JobOnPress() {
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

  useRequestEffect(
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
