import { Alert, Badge, Button, Card, Collapse, Group, Stack, Text, Title, UnstyledButton } from "@mantine/core";
import {
  IconAlertTriangle,
  IconChevronDown,
  IconChevronRight,
  IconFileExport,
  IconFolderOpen,
  IconHistory,
} from "@tabler/icons-react";
import { useState } from "react";
import * as bridge from "../../bridge";
import { useAppPick } from "../../context";
import { shownError } from "../../errors";
import { dateTime, DASH } from "../../format";
import { StatusBadge } from "../../components/Display";
import { orToast, toast } from "../../toasts";
import type { JobDetail } from "../../types";
import { detailLine, finalSourceText, finalTimeText, skippedText } from "./rules";
import { canRepeat, csvFileName, jobCsv } from "./find";
import { JobKeys } from "./JobKeys";
import { useRequestEffect } from "../../hooks/useRequestEffect";
import classes from "./history.module.css";

/** One job in full: its keys, its readings and the bytes of its send. */
export function JobCard({ id, simulation }: { id: string; simulation: boolean }) {
  const { dataVersion, repeatJob, preparing } = useAppPick((v) => ({
    dataVersion: v.dataVersion,
    repeatJob: v.repeatJob,
    preparing: v.preparing,
  }));
  const [detail, setDetail] = useState<JobDetail | null>(null);
  const [error, setError] = useState("");
  const [traceOpen, setTraceOpen] = useState(false);

  useRequestEffect(() => bridge.getJob(id, simulation), [id, simulation, dataVersion], {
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
        <div className={classes.heading}>
          <Group gap="xs" wrap="nowrap">
            <Title order={3} className={classes.jobName} title={s.name}>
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
        <Group gap="xs" wrap="nowrap" className={classes.actions}>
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
      {detail.units.length > 0 && <JobKeys detail={detail} />}
      <Group align="flex-start" grow mt="sm" gap="md">
        <Stack gap={2}>
          <Title order={5}>Timeline</Title>
          {detail.timeline.length === 0 ? (
            <Text size="sm" c="dimmed">
              No readings saved for this job.
            </Text>
          ) : (
            <Stack gap={0} mah={220} className={classes.timeline} data-testid="timeline">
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
                <pre className={classes.trace}>
                  {detail.trace.join("\n")}
                </pre>
              </Collapse>
            </>
          )}
          <Text size="xs" c="dimmed">
            {"PPF: " + (detail.ppf.name || DASH) + (detail.ppf.stored ? " (copy kept)" : "")}
          </Text>
          <Text size="xs" c="dimmed" className={classes.folder}>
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
