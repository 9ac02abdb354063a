import { Card, Group, Loader, Stack, Text, Title } from "@mantine/core";
import { useCallback, useDeferredValue, useEffect, useMemo, useRef, useState } from "react";
import * as bridge from "../../bridge";
import { Segmented } from "../../components/Segmented";
import { useAppPick } from "../../context";
import { shownError } from "../../errors";
import type { JobSummary } from "../../types";
import { followMachine, initialSide, pickSelection, type MachineMode } from "./rules";
import { filterJobs, NO_FILTER, type JobFilter } from "./find";
import { takeEarly } from "./early";
import { applyJobRows, type HeldJobs } from "./jobRows";
import { FindBar } from "./FindBar";
import { JobCard } from "./JobCard";
import { JobList } from "./JobList";
import { useRequestEffect } from "../../hooks/useRequestEffect";

const SIDES = [
  { value: "real", label: "Real press" },
  { value: "sim", label: "Simulation" },
] as const;

/** The History tab: the job list of the real press or the simulation, and one job in full. */
export function HistoryTab() {
  const { connected, machineSimulation, newestJob, dataVersion, jobFocus } = useAppPick((v) => ({
    connected: v.machine.connected,
    machineSimulation: v.machine.simulation,
    newestJob: v.appState.newestJob,
    dataVersion: v.dataVersion,
    jobFocus: v.jobFocus,
  }));
  const [simulation, setSimulation] = useState(() =>
    initialSide({ connected, simulation: machineSimulation }, newestJob),
  );

  const [jobs, setJobs] = useState<JobSummary[]>([]);
  const [error, setError] = useState("");
  const [loading, setLoading] = useState(false);
  const [selected, setSelected] = useState<string | null>(null);
  const [filter, setFilter] = useState<JobFilter>(NO_FILTER);
  // Typing in the search box is drawn first; the list follows.
  const deferredFilter = useDeferredValue(filter);
  const shown = useMemo(() => filterJobs(jobs, deferredFilter), [jobs, deferredFilter]);
  // The selection was made by the operator or by a job focus, not automatically.
  const chosen = useRef(false);
  const select = useCallback((id: string) => {
    chosen.current = true;
    setSelected(id);
  }, []);

  // The switch follows the machine when it connects or changes mode, not
  // when it disconnects.
  const mode = useRef<MachineMode>({ connected, simulation: machineSimulation });
  useEffect(() => {
    const now = { connected, simulation: machineSimulation };
    const side = followMachine(mode.current, now);
    mode.current = now;
    if (side === null) return;
    setSimulation(side);
    chosen.current = false;
  }, [connected, machineSimulation]);

  useEffect(() => {
    if (!jobFocus) return;
    setSimulation(jobFocus.simulation);
    setSelected(jobFocus.id);
    chosen.current = true;
  }, [jobFocus]);

  // The list as last answered: after the first listing of a mode, a reading
  // or a send brings only the rows that changed.
  const held = useRef<HeldJobs | null>(null);

  useRequestEffect(
    () => {
      const from = held.current?.simulation === simulation ? held.current : null;
      const ask = () =>
        bridge
          .listJobRows(simulation, from?.listing ?? 0, from?.active ?? "")
          .then((answer) => applyJobRows(from, answer, simulation));
      // The list asked for before the tab was opened, when it still holds.
      const early = from ? null : takeEarly(simulation, dataVersion);
      return early ? early.catch(ask) : ask();
    },
    [simulation, dataVersion],
    {
      answer: (next) => {
        held.current = next;
        const list = next.jobs;
        setJobs(list);
        setError("");
        setSelected((cur) => {
          const picked = pickSelection(list, cur, chosen.current);
          if (picked !== cur) chosen.current = false;
          return picked;
        });
      },
      failed: (e) => {
        held.current = null;
        setError(shownError(e));
      },
      busy: setLoading,
    },
  );

  return (
    <Stack gap="md" data-testid="history-tab">
      <Card withBorder padding="md">
        <Group justify="space-between" wrap="nowrap">
          <Group gap="sm" wrap="nowrap">
            <Title order={3}>Jobs</Title>
            <Segmented
              aria-label="Which jobs"
              value={simulation ? "sim" : "real"}
              onChange={(v) => {
                chosen.current = false;
                setSimulation(v === "sim");
              }}
              data={SIDES}
            />
            {loading && <Loader size="xs" aria-label="Loading the jobs" />}
          </Group>
          <Text size="xs" c="dimmed" ta="right">
            Newest first. Real and simulation jobs are kept apart.
          </Text>
        </Group>
        {error && (
          <Text c="red" size="sm" mt="xs">
            {error}
          </Text>
        )}
        {!error && jobs.length === 0 && !loading && (
          <Stack gap={2} align="center" py="md">
            <Text fw={600}>{simulation ? "No simulation jobs yet" : "No jobs sent to the press yet"}</Text>
            <Text size="sm" c="dimmed">
              Jobs appear here after “Send to machine”.
            </Text>
          </Stack>
        )}
        {jobs.length > 0 && <FindBar filter={filter} onChange={setFilter} shown={shown.length} total={jobs.length} />}
        {jobs.length > 0 && shown.length === 0 && (
          <Text size="sm" c="dimmed" py="sm" ta="center" data-testid="no-match">
            No job matches. Change the search or the dates.
          </Text>
        )}
        {shown.length > 0 && <JobList jobs={shown} selected={selected} onSelect={select} />}
      </Card>
      {selected && <JobCard key={selected + (simulation ? ":sim" : ":real")} id={selected} simulation={simulation} />}
    </Stack>
  );
}
