import {
  Alert,
  Badge,
  Button,
  Card,
  Collapse,
  Group,
  Loader,
  SegmentedControl,
  Stack,
  Table,
  Text,
  TextInput,
  Title,
  UnstyledButton,
} from "@mantine/core";
import {
  IconAlertTriangle,
  IconChevronDown,
  IconChevronRight,
  IconFileExport,
  IconFolderOpen,
  IconHistory,
  IconSearch,
} from "@tabler/icons-react";
import {
  Fragment,
  memo,
  useCallback,
  useDeferredValue,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent,
} from "react";
import * as bridge from "../../bridge";
import { useAppPick } from "../../context";
import { shownError } from "../../errors";
import { counted, dateTime, groupDigits, shortDateTime, signed, DASH } from "../../format";
import { StatusBadge, UnitLabel } from "../../components/Display";
import { orToast, toast } from "../../toasts";
import type { JobDetail, JobSummary } from "../../types";
import {
  cell,
  detailLine,
  finalSourceText,
  finalTimeText,
  finalValuesCell,
  followMachine,
  initialSide,
  keyColumns,
  keysChangedCell,
  pickSelection,
  rowWindow,
  skippedText,
  unitFr,
  type MachineMode,
} from "./rules";
import { canRepeat, csvFileName, filterJobs, isFiltering, jobCsv, NO_FILTER, type JobFilter } from "./find";
import { applyJobRows, type HeldJobs } from "./jobRows";
import { useFreshAnswer } from "../../hooks/useFreshAnswer";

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

  useFreshAnswer(
    () => {
      const from = held.current?.simulation === simulation ? held.current : null;
      return bridge
        .listJobRows(simulation, from?.listing ?? 0, from?.active ?? "")
        .then((answer) => applyJobRows(from, answer, simulation));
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
            <SegmentedControl
              size="xs"
              aria-label="Which jobs"
              value={simulation ? "sim" : "real"}
              onChange={(v) => {
                chosen.current = false;
                setSimulation(v === "sim");
              }}
              data={[
                { value: "real", label: "Real press" },
                { value: "sim", label: "Simulation" },
              ]}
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

/** The search box, the date range and how many jobs they leave. */
const FindBar = memo(function FindBar({
  filter,
  onChange,
  shown,
  total,
}: {
  filter: JobFilter;
  onChange(f: JobFilter): void;
  shown: number;
  total: number;
}) {
  const set = (part: Partial<JobFilter>) => onChange({ ...filter, ...part });
  return (
    <Group gap="sm" mt="xs" wrap="wrap" align="flex-end" data-testid="find-bar">
      <TextInput
        size="xs"
        w={280}
        leftSection={<IconSearch size={14} />}
        aria-label="Find a job"
        placeholder="Find: job name, DEM file or file id"
        value={filter.text}
        onChange={(e) => set({ text: e.currentTarget.value })}
      />
      <TextInput size="xs" type="date" label="Sent from" value={filter.from} onChange={(e) => set({ from: e.currentTarget.value })} />
      <TextInput size="xs" type="date" label="to" value={filter.to} onChange={(e) => set({ to: e.currentTarget.value })} />
      {isFiltering(filter) ? (
        <Button size="xs" variant="subtle" onClick={() => onChange(NO_FILTER)}>
          Show all
        </Button>
      ) : null}
      <Text size="xs" c="dimmed" data-testid="find-count">
        {isFiltering(filter) ? groupDigits(shown) + " of " + counted(total, "job") : counted(total, "job")}
      </Text>
    </Group>
  );
});

// Rows drawn beyond those in view on each side, and the row height assumed
// until a drawn row has been measured.
const OVERSCAN = 10;
const ROW_GUESS = 30;
const LIST_HEIGHT = 260;

/**
 * The job list. Only the rows in view (and the selected one) are drawn, so
 * that a thousand jobs open as fast as ten; the rest are empty space of the
 * same height. Each row's name is a button; arrow keys, Home and End move
 * between the names, bringing rows into view as they go.
 */
const JobList = memo(function JobList({
  jobs,
  selected,
  onSelect,
}: {
  jobs: JobSummary[];
  selected: string | null;
  onSelect(id: string): void;
}) {
  const now = new Date();
  const scroller = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [rowHeight, setRowHeight] = useState(ROW_GUESS);
  const [viewHeight, setViewHeight] = useState(LIST_HEIGHT);
  const [focusRow, setFocusRow] = useState<number | null>(null);
  const selectedIndex = useMemo(() => jobs.findIndex((j) => j.id === selected), [jobs, selected]);
  const parts = rowWindow({ total: jobs.length, scrollTop, viewHeight, rowHeight, overscan: OVERSCAN, keep: selectedIndex });

  // The row to keep in view: the selected one, or the one the keyboard moved
  // to, until the operator scrolls the list himself.
  const pinned = useRef<number | null>(null);
  const ownScrollTop = useRef(-1);
  const rowHeightNow = useRef(rowHeight);
  rowHeightNow.current = rowHeight;

  // Scrolls row i into view (nearest edge) with the row height of this drawing.
  const bringIntoView = useCallback((i: number) => {
    const el = scroller.current;
    if (!el || i < 0) return;
    const rh = rowHeightNow.current;
    const head = el.querySelector("thead")?.getBoundingClientRect().height ?? 0;
    const top = i * rh;
    let to = el.scrollTop;
    if (top < to) to = top;
    else if (top + rh > to + el.clientHeight - head) to = top + rh - el.clientHeight + head;
    if (Math.abs(to - el.scrollTop) < 1) return;
    el.scrollTop = to;
    ownScrollTop.current = el.scrollTop;
    setScrollTop(el.scrollTop);
  }, []);

  useLayoutEffect(() => {
    pinned.current = selectedIndex >= 0 ? selectedIndex : null;
  }, [selectedIndex]);

  // The list may be drawn while its tab is hidden: it measures itself again
  // when it comes into sight.
  useEffect(() => {
    const el = scroller.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const watch = new ResizeObserver(() => setViewHeight(el.clientHeight));
    watch.observe(el);
    return () => watch.disconnect();
  }, []);

  // After each drawing: measure the rows (their mean height: badges make some
  // a little taller) and the scroller, and keep the pinned row in view.
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const rows = el.querySelectorAll<HTMLElement>("tr[data-job-id]");
    let sum = 0;
    rows.forEach((r) => (sum += r.getBoundingClientRect().height));
    const h = rows.length > 0 ? sum / rows.length : 0;
    if (h > 0 && Math.abs(h - rowHeight) > 1) setRowHeight(h);
    if (el.clientHeight > 0 && el.clientHeight !== viewHeight) setViewHeight(el.clientHeight);
    if (pinned.current !== null) bringIntoView(pinned.current);
  });

  useLayoutEffect(() => {
    if (focusRow === null) return;
    scroller.current?.querySelector<HTMLElement>(`button[data-row="${focusRow}"]`)?.focus();
    setFocusRow(null);
  }, [focusRow]);

  const onKeyDown = (e: KeyboardEvent<HTMLButtonElement>, i: number) => {
    const to =
      e.key === "ArrowDown" ? i + 1 : e.key === "ArrowUp" ? i - 1 : e.key === "Home" ? 0 : e.key === "End" ? jobs.length - 1 : null;
    if (to === null) return;
    e.preventDefault();
    const target = Math.max(0, Math.min(jobs.length - 1, to));
    pinned.current = target;
    bringIntoView(target);
    setFocusRow(target);
  };

  const row = (j: JobSummary, i: number) => (
    <Table.Tr
      key={j.id}
      onClick={() => onSelect(j.id)}
      aria-selected={j.id === selected}
      aria-rowindex={i + 2}
      bg={j.id === selected ? "var(--mantine-color-blue-light)" : undefined}
      style={{ cursor: "pointer" }}
      data-job-id={j.id}
    >
      <Table.Td style={{ whiteSpace: "nowrap" }}>{shortDateTime(j.sentAt || j.created, now)}</Table.Td>
      <Table.Td maw={260}>
        <UnstyledButton
          onClick={() => onSelect(j.id)}
          onKeyDown={(e) => onKeyDown(e, i)}
          title={j.name}
          style={{ maxWidth: 260 }}
          data-row={i}
        >
          <Text size="sm" truncate="end">
            {j.name}
          </Text>
        </UnstyledButton>
      </Table.Td>
      <Table.Td>
        <Group gap={4} wrap="nowrap">
          <StatusBadge status={j.status} message={j.message} />
          {j.active && (
            <Badge color="blue" variant="filled" title="This job is on the press now">
              Active
            </Badge>
          )}
        </Group>
      </Table.Td>
      <Table.Td>{keysChangedCell(j)}</Table.Td>
      <Table.Td>{finalValuesCell(j)}</Table.Td>
      <Table.Td>
        <Badge color={j.learning ? "teal" : "gray"} variant="light">
          {j.learning ? "Learned" : "Curve"}
        </Badge>
      </Table.Td>
    </Table.Tr>
  );

  return (
    <div
      ref={scroller}
      onScroll={(e) => {
        const top = e.currentTarget.scrollTop;
        if (Math.abs(top - ownScrollTop.current) > 1) pinned.current = null;
        setScrollTop(top);
      }}
      // The browser must not move the scroll position itself when rows are
      // swapped for gaps above the view.
      style={{ maxHeight: LIST_HEIGHT, overflow: "auto", overflowAnchor: "none", marginTop: "var(--mantine-spacing-xs)" }}
    >
      <Table stickyHeader highlightOnHover fz="sm" verticalSpacing={4} miw={640} data-testid="job-list" aria-rowcount={jobs.length + 1}>
        <Table.Thead>
          <Table.Tr aria-rowindex={1}>
            <Table.Th>Sent</Table.Th>
            <Table.Th>Job</Table.Th>
            <Table.Th>Status</Table.Th>
            <Table.Th>Keys changed</Table.Th>
            <Table.Th>Final values</Table.Th>
            <Table.Th>Learning</Table.Th>
          </Table.Tr>
        </Table.Thead>
        <Table.Tbody>
          {/* One flat list of keyed rows, so that a row keeps its element (and the focus) as the view moves. */}
          {parts.flatMap((p, n) =>
            "gap" in p
              ? [
                  <tr key={"gap-" + n} aria-hidden="true" style={{ height: p.gap * rowHeight }}>
                    <td colSpan={6} style={{ padding: 0, border: 0 }} />
                  </tr>,
                ]
              : jobs.slice(p.rows[0], p.rows[1]).map((j, k) => row(j, p.rows[0] + k)),
          )}
        </Table.Tbody>
      </Table>
    </div>
  );
});

function JobCard({ id, simulation }: { id: string; simulation: boolean }) {
  const { dataVersion, repeatJob, preparing } = useAppPick((v) => ({
    dataVersion: v.dataVersion,
    repeatJob: v.repeatJob,
    preparing: v.preparing,
  }));
  const [detail, setDetail] = useState<JobDetail | null>(null);
  const [error, setError] = useState("");
  const [traceOpen, setTraceOpen] = useState(false);

  useFreshAnswer(() => bridge.getJob(id, simulation), [id, simulation, dataVersion], {
    answer: (d) => {
      setDetail(d);
      setError("");
    },
    failed: (e) => setError(shownError(e)),
  });

  if (error)
    return (
      <Alert color="red" title="Could not open this job" icon={<IconAlertTriangle />}>
        {error}
      </Alert>
    );
  if (!detail)
    return (
      <Card withBorder padding="md">
        <Text>Loading the job…</Text>
      </Card>
    );

  const s = detail.summary;
  const live = detail.finalSource === "live";
  const keys = keyColumns(detail);
  const openFolder = () => orToast("Could not open the folder", () => bridge.openJobFolder(s.id, s.simulation));
  const exportCsv = async () => {
    const name = csvFileName(s.name);
    const text = jobCsv(detail);
    // A browser has no save dialog of the program: it downloads the file.
    if (bridge.backendKind === "http" || bridge.backendKind === "demo") {
      downloadText(name, text);
      return;
    }
    await orToast("Could not save the CSV", async () => {
      const path = await bridge.saveCsv(name, text);
      if (path) toast.success("CSV saved", path);
    });
  };
  return (
    <Card withBorder padding="md" data-testid="job-detail">
      <Group justify="space-between" wrap="nowrap" align="flex-start">
        <div style={{ minWidth: 0 }}>
          <Group gap="xs" wrap="nowrap">
            <Title order={3} style={{ overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }} title={s.name}>
              {s.name}
            </Title>
            <StatusBadge status={s.status} message={s.message} />
            {s.active && (
              <Badge color="blue" variant="filled">
                Active
              </Badge>
            )}
            {s.simulation && (
              <Badge color="grape" variant="light">
                Simulation
              </Badge>
            )}
          </Group>
          <Text size="sm" c="dimmed">
            {detailLine(detail)}
          </Text>
        </div>
        <Group gap="xs" wrap="nowrap" style={{ flex: "0 0 auto" }}>
          {canRepeat(detail) ? (
            <Button
              size="xs"
              leftSection={<IconHistory size={14} />}
              onClick={() => void repeatJob(s.id, s.simulation, Boolean(detail.ppf.stored))}
              disabled={preparing}
              title={
                detail.ppf.stored
                  ? "A new job from the kept copy of the PPF, starting from this job's final values"
                  : "Open this job's PPF again; the new job starts from this job's final values"
              }
            >
              Use these values again
            </Button>
          ) : null}
          <Button variant="default" size="xs" leftSection={<IconFileExport size={14} />} onClick={() => void exportCsv()}>
            Export CSV
          </Button>
          <Button variant="default" size="xs" leftSection={<IconFolderOpen size={14} />} onClick={() => void openFolder()}>
            Open folder
          </Button>
        </Group>
      </Group>
      {s.message && (
        <Text size="sm" mt="xs">
          {s.message}
        </Text>
      )}
      <Text size="sm" mt="xs" data-testid="final-source">
        {finalSourceText(detail.finalSource) + finalTimeText(detail.finalTime)}
        {detail.skippedResets > 0 && (
          <Text span c="blue">
            {" " + skippedText(detail.skippedResets)}
          </Text>
        )}
      </Text>
      {detail.mismatches.length > 0 && (
        <Alert color="yellow" mt="xs" title="The check read after the send showed differences">
          <Stack gap={0}>
            {detail.mismatches.map((m, i) => (
              <Text key={i} size="sm">
                {m}
              </Text>
            ))}
          </Stack>
        </Alert>
      )}
      {detail.units.length > 0 && (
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
                      <Table.Td rowSpan={4} style={{ verticalAlign: "top" }}>
                        <UnitLabel unit={u.unit} colour={u.colour} size="xs" />
                      </Table.Td>
                      <Table.Td>Sent</Table.Td>
                      {keyCells(u.sent, (v, k) => (
                        <Table.Td key={k} ta="center" fw={700}>
                          {cell(v)}
                        </Table.Td>
                      ))}
                      <Table.Td rowSpan={4} ta="center" style={{ verticalAlign: "top" }}>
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
      )}
      <Group align="flex-start" grow mt="sm" gap="md">
        <Stack gap={2}>
          <Title order={5}>Timeline</Title>
          {detail.timeline.length === 0 ? (
            <Text size="sm" c="dimmed">
              No readings saved for this job.
            </Text>
          ) : (
            <Stack gap={0} mah={220} style={{ overflowY: "auto" }} data-testid="timeline">
              {detail.timeline.map((t, i) => (
                <Text
                  key={i}
                  size="xs"
                  px={4}
                  bg={t.kind === "event" ? "var(--mantine-color-gray-1)" : undefined}
                >
                  {dateTime(t.time, true) + "  " + t.text}
                </Text>
              ))}
            </Stack>
          )}
        </Stack>
        <Stack gap={4}>
          {detail.trace.length === 0 ? (
            <Text size="sm" c="dimmed">
              No serial bytes were saved.
            </Text>
          ) : (
            <>
              <UnstyledButton onClick={() => setTraceOpen((o) => !o)} aria-expanded={traceOpen}>
                <Group gap={4}>
                  {traceOpen ? <IconChevronDown size={14} /> : <IconChevronRight size={14} />}
                  <Text size="sm" fw={600}>
                    {"Serial trace of the send (" + detail.trace.length + " lines)"}
                  </Text>
                </Group>
              </UnstyledButton>
              <Collapse in={traceOpen}>
                <pre
                  style={{
                    fontSize: 11,
                    maxHeight: 220,
                    overflow: "auto",
                    background: "var(--mantine-color-gray-0)",
                    padding: 6,
                    margin: 0,
                  }}
                >
                  {detail.trace.join("\n")}
                </pre>
              </Collapse>
            </>
          )}
          <Text size="xs" c="dimmed">
            {"PPF: " + (detail.ppf.name || DASH) + (detail.ppf.stored ? " (copy kept)" : "")}
          </Text>
          <Text size="xs" c="dimmed" style={{ wordBreak: "break-all" }}>
            {"Folder: " + detail.folder}
          </Text>
        </Stack>
      </Group>
    </Card>
  );
}

/** Saves a text as a file through the browser's download. */
function downloadText(name: string, text: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: "text/csv;charset=utf-8" }));
  const a = document.createElement("a");
  a.href = url;
  a.download = name;
  a.style.display = "none";
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}
