import { Alert, Button, Card, Collapse, Group, List, Loader, Modal, Stack, Text, Title, UnstyledButton } from "@mantine/core";
import {
  IconAlertTriangle,
  IconChevronDown,
  IconChevronRight,
  IconFileImport,
  IconHistory,
  IconInfoCircle,
  IconUpload,
} from "@tabler/icons-react";
import { memo, startTransition, useEffect, useRef, useState } from "react";
import * as bridge from "../../bridge";
import { isNoAnswer } from "../../contact";
import { useAppPick, useAppPickWhileShown } from "../../context";
import { staleReading } from "../../shell/status";
import { shownError } from "../../errors";
import { counted, dateTime, formatSize } from "../../format";
import type { AppState, MachineState, Prepared, SendJobResult } from "../../types";
import { ConfirmDialog } from "./ConfirmDialog";
import { BulkBar } from "./BulkBar";
import { EntryStore, KeySelection } from "./entries";
import { InkProfiles, ProfileLegend } from "./InkProfile";
import { ZonesDialog } from "./ZonesDialog";
import { KeyGrid } from "./KeyGrid";
import classes from "./load.module.css";
import { ResultPanel } from "./ResultPanel";
import {
  failureLocks,
  keepSameRows,
  keysToSend,
  missingLine,
  NO_ANSWER_MESSAGE,
  sendBlock,
  undoAllAsks,
  unprintedLine,
  type EntryCounts,
} from "./rules";

/** The "Load job" tab: the drop zone, or the prepared job with its key grid and the send. */
export function LoadTab() {
  const prepared = useAppPick((v) => v.prepared);
  if (!prepared) return <NoJob />;
  // A new prepared job gives a fresh screen: no edits, no result, not locked.
  return <JobScreen key={prepared.id} job={prepared} />;
}

function NoJob() {
  const { preparing, openPpf } = useAppPick((v) => ({ preparing: v.preparing, openPpf: v.openPpf }));
  return (
    <Stack gap="lg" maw={980} mx="auto">
      <div className={classes.dropZone}>
        <Stack align="center" gap="sm">
          {preparing ? <Loader size={48} /> : <IconUpload size={48} stroke={1.4} color="var(--mantine-color-blue-6)" />}
          <Title order={2}>{preparing ? "Reading the PPF…" : "Drop a PPF print job here"}</Title>
          <Text c="dimmed" maw={520}>
            The app works out the ink key values for each colour. You can check and change them before anything goes to
            the press.
          </Text>
          <Button size="lg" leftSection={<IconFileImport />} onClick={() => void openPpf()} disabled={preparing}>
            Open PPF
          </Button>
        </Stack>
      </div>
      <div className={classes.steps}>
        <Step n={1} title="Open the job" text="Drop the .ppf file or press Open PPF." />
        <Step n={2} title="Check the keys" text="Change any value you want. INK FR is never changed." />
        <Step n={3} title="Send to machine" text="All keys load at once. The app checks the press after." />
      </div>
    </Stack>
  );
}

function Step({ n, title, text }: { n: number; title: string; text: string }) {
  return (
    <Card withBorder padding="md">
      <Group gap="sm" wrap="nowrap" align="flex-start">
        <span className={classes.stepNumber}>{n}</span>
        <div>
          <Text fw={600}>{title}</Text>
          <Text size="sm" c="dimmed">
            {text}
          </Text>
        </div>
      </Group>
    </Card>
  );
}

function JobScreen({ job }: { job: Prepared }) {
  // What the job screen shows; other changes (the data version, the open tab)
  // do not draw it again, nor do readings while another tab is open.
  const { machine, storeError, unitColours, preparing, preparingName, lostContact, openPpf, refresh, bump, showJob } =
    useAppPickWhileShown(
      (v) => v.tab === "load",
      (v) => ({
        machine: v.machine,
        storeError: v.appState.storeError,
        unitColours: v.settings.unitColours,
        preparing: v.preparing,
        preparingName: v.preparingName,
        lostContact: v.lostContact,
        openPpf: v.openPpf,
        refresh: v.refresh,
        bump: v.bump,
        showJob: v.showJob,
      }),
    );
  // The press's key rows as drawn before where a reading left them the same,
  // so that the grid draws again only the rows that changed.
  const pressKeys = useRef<number[][] | undefined>(undefined);
  pressKeys.current = keepSameRows(pressKeys.current, machine.last?.keys);
  const [entries] = useState(() => new EntryStore(job.units));
  const [selection] = useState(() => new KeySelection());
  // Open at first where the grid still fits below it.
  const [profileOpen, setProfileOpen] = useState(() => typeof window !== "undefined" && window.innerHeight >= 820);
  const [sending, setSending] = useState(false);
  const [result, setResult] = useState<SendJobResult | null>(null);
  const [locked, setLocked] = useState(false);
  const resultRef = useRef<HTMLDivElement>(null);
  const [scrollToResult, setScrollToResult] = useState(0);
  useEffect(() => {
    if (scrollToResult > 0) resultRef.current?.scrollIntoView({ block: "nearest", behavior: "smooth" });
  }, [scrollToResult]);

  const send = async () => {
    setSending(true);
    setResult(null);
    try {
      const r = await bridge.sendToMachine({ preparedId: job.id, keys: keysToSend(entries.entries()) });
      setResult(r);
      if (r.transmitted) setLocked(true);
    } catch (e) {
      // No answer at all: the keys may have gone to the press or not.
      const noAnswer = isNoAnswer(e);
      const text = noAnswer ? NO_ANSWER_MESSAGE : shownError(e);
      setResult({
        jobId: "",
        status: noAnswer ? "noanswer" : "error",
        message: text,
        mismatches: [],
        sentKeys: [],
        keptFr: [],
        simulation: machine.simulation,
        exportNote: "",
        warning: "",
        transmitted: false,
      });
      if (failureLocks(text)) setLocked(true);
    } finally {
      setSending(false);
      void refresh();
      bump();
      setScrollToResult((n) => n + 1);
    }
  };

  const last = machine.last;
  const stale = staleReading(machine);
  return (
    <Stack gap="md">
      {preparing ? (
        <Alert color="blue" icon={<Loader size={18} />} data-testid="preparing-note">
          <Text size="sm" fw={600}>
            {(preparingName ? "Reading " + preparingName : "Reading the PPF") +
              "\u2026 The job below stays on show until the new one is ready, and cannot be sent meanwhile."}
          </Text>
        </Alert>
      ) : null}
      <JobCard job={job} disabled={preparing || sending} onOpen={openPpf} />
      <JobNotes job={job} unitColours={unitColours} pressUnits={machine.units} />
      {result ? (
        <div ref={resultRef}>
          <ResultPanel result={result} onShow={showJob} />
        </div>
      ) : null}
      {/* Visible overflow, so that the footer can stick to the bottom of the tab. */}
      <Card withBorder padding="md" style={{ overflow: "visible" }}>
        <GridTitle learned={job.units.some((u) => u.learningUsed)} />
        {stale ? (
          <Text size="sm" fw={600} mb={6} className={classes.staleNote} data-testid="grid-stale">
            {stale}
          </Text>
        ) : null}
        <UnstyledButton
          onClick={() => setProfileOpen((o) => !o)}
          aria-expanded={profileOpen}
          data-testid="profile-toggle"
          mb={4}
        >
          <Group gap={4} wrap="nowrap">
            {profileOpen ? <IconChevronDown size={14} /> : <IconChevronRight size={14} />}
            <Text size="sm" fw={600}>
              Ink profile
            </Text>
            {profileOpen ? <ProfileLegend /> : null}
          </Group>
        </UnstyledButton>
        <Collapse in={profileOpen} transitionDuration={0}>
          {profileOpen ? (
            <InkProfiles units={job.units} zones={job.zones} entries={entries} pressKeys={pressKeys.current} />
          ) : null}
        </Collapse>
        <BulkBar units={job.units} entries={entries} selection={selection} disabled={sending || locked} />
        <KeyGrid
          units={job.units}
          zones={job.zones}
          entries={entries}
          selection={selection}
          pressKeys={pressKeys.current}
          pressFr={last?.fr}
          pressStale={stale !== null}
          disabled={sending || locked}
        />
        <SendFooter
          job={job}
          entries={entries}
          machine={machine}
          storeError={storeError}
          locked={locked}
          sending={sending}
          preparing={preparing}
          preparingName={preparingName}
          lostContact={lostContact}
          onOpen={openPpf}
          onSend={send}
        />
      </Card>
    </Stack>
  );
}

/** The counts, redrawn as a transition: the box the operator types in is drawn first. */
function useCounts(entries: EntryStore): EntryCounts {
  const [counts, setCounts] = useState(entries.getCounts);
  useEffect(() => {
    const update = () => startTransition(() => setCounts(entries.getCounts()));
    update();
    return entries.subscribeCounts(update);
  }, [entries]);
  return counts;
}

interface SendFooterProps {
  job: Prepared;
  entries: EntryStore;
  machine: MachineState;
  storeError: AppState["storeError"];
  locked: boolean;
  sending: boolean;
  preparing: boolean;
  preparingName: string;
  lostContact: boolean;
  onOpen(): Promise<void>;
  onSend(): Promise<void>;
}

/** The edit summary, undo, why sending is not possible, the send button and its confirmation. */
function SendFooter({
  job,
  entries,
  machine,
  storeError,
  locked,
  sending,
  preparing,
  preparingName,
  lostContact,
  onOpen,
  onSend,
}: SendFooterProps) {
  const counts = useCounts(entries);
  const [confirmOpen, setConfirmOpen] = useState(false);
  const [undoAllOpen, setUndoAllOpen] = useState(false);
  const block = sendBlock({
    lostContact,
    preparing: preparing ? preparingName : null,
    locked,
    machine,
    invalid: counts.invalid,
    jobZones: job.zones,
    storeError,
  });
  const reason = block?.text ?? null;
  return (
    <>
      <div className={classes.footer}>
        <Text size="sm" className={classes.footerText} data-testid="edit-summary">
          {(counts.changed > 0
            ? "You changed " + counted(counts.changed, "value") + "."
            : "Values as suggested by the app.") + " INK FR is not sent as a new value; the press keeps its own."}
        </Text>
        <Button
          variant="default"
          onClick={() => (undoAllAsks(counts) ? setUndoAllOpen(true) : entries.reset())}
          disabled={locked || (counts.changed === 0 && counts.invalid === 0)}
        >
          Undo my edits
        </Button>
        {block ? (
          <Text className={block.error ? classes.reason : classes.reasonNote} data-testid="send-reason" data-error={block.error}>
            {block.text}
          </Text>
        ) : null}
        {locked ? (
          <Button size="md" onClick={() => void onOpen()} disabled={preparing}>
            Open PPF again
          </Button>
        ) : (
          <Button
            size="md"
            onClick={() => setConfirmOpen(true)}
            disabled={reason !== null || sending}
            loading={sending}
            loaderProps={{ type: "oval" }}
          >
            {sending ? "Sending…" : "Send to machine"}
          </Button>
        )}
      </div>
      <ConfirmDialog
        opened={confirmOpen}
        onClose={() => setConfirmOpen(false)}
        onSend={() => {
          setConfirmOpen(false);
          void onSend();
        }}
        job={job}
        changed={counts.changed}
        machine={machine}
        canSend={!sending && reason === null}
      />
      <Modal opened={undoAllOpen} onClose={() => setUndoAllOpen(false)} title="Undo all your edits?" centered>
        <Text size="sm">
          {"All " +
            counted(counts.changed + counts.invalid, "edited box", "edited boxes") +
            " go back to the values the app suggests. Ctrl+Z in a key box brings them back."}
        </Text>
        <Group justify="flex-end" mt="md">
          <Button variant="default" onClick={() => setUndoAllOpen(false)}>
            Keep my edits
          </Button>
          <Button
            color="red"
            onClick={() => {
              setUndoAllOpen(false);
              entries.reset();
            }}
          >
            Undo all edits
          </Button>
        </Group>
      </Modal>
    </>
  );
}

const GridTitle = memo(function GridTitle({ learned }: { learned: boolean }) {
  return (
    <Group justify="space-between" align="flex-start" gap="md" mb="xs">
      <div>
        <Title order={3} size="h4">
          Ink keys to send
        </Title>
        <Text size="sm" c="dimmed">
          Key 1 is on the left, as on the press panel. Arrow up/down changes a value by 1.
        </Text>
      </div>
      <Group gap="md" wrap="nowrap">
        <Text size="sm" style={{ whiteSpace: "nowrap" }}>
          <span className={classes.legendChanged} /> Changed by you
        </Text>
        {learned ? (
          <Text size="sm" style={{ whiteSpace: "nowrap" }}>
            <span className={classes.legendLearned} /> Learned value differs from the curve
          </Text>
        ) : null}
      </Group>
    </Group>
  );
});

/** The job's warnings and the colours it has no values for. */
const JobNotes = memo(function JobNotes({
  job,
  unitColours,
  pressUnits,
}: {
  job: Prepared;
  unitColours: readonly string[];
  pressUnits: number;
}) {
  return (
    <>
      {job.unprinted.length > 0 ? (
        <Alert color="orange" title="Not every colour of this job is printed" icon={<IconAlertTriangle />} data-testid="unprinted">
          <Stack gap={2}>
            {job.unprinted.map((c) => (
              <Text size="sm" key={c}>
                {unprintedLine(c, unitColours, pressUnits)}
              </Text>
            ))}
          </Stack>
        </Alert>
      ) : null}
      {job.warnings.length > 0 ? (
        <Alert color="yellow" title="Check these points" icon={<IconAlertTriangle />}>
          <List size="sm">
            {job.warnings.map((w, i) => (
              <List.Item key={i}>{w}</List.Item>
            ))}
          </List>
        </Alert>
      ) : null}
      {job.missing.length > 0 ? (
        <Alert color="blue" title="Some units get no values" icon={<IconInfoCircle />}>
          <Stack gap={2}>
            {job.missing.map((c, i) => (
              <Text size="sm" key={i}>
                {missingLine(c, unitColours)}
              </Text>
            ))}
          </Stack>
        </Alert>
      ) : null}
    </>
  );
});

const JobCard = memo(function JobCard({
  job,
  disabled,
  onOpen,
}: {
  job: Prepared;
  disabled: boolean;
  onOpen(): Promise<void>;
}) {
  const [zonesOpen, setZonesOpen] = useState(false);
  return (
    <Card withBorder padding="md">
      <div className={classes.jobCard}>
        <div>
          {job.previewPng ? (
            <>
              <button
                type="button"
                className={classes.previewButton}
                onClick={() => setZonesOpen(true)}
                title="Show the picture large, with the ink-key zones"
              >
                <img className={classes.preview} src={job.previewPng} alt={"Preview of " + job.jobName} />
              </button>
              <Text size="xs" c="dimmed" mt={2}>
                Click for the key zones
              </Text>
              <ZonesDialog job={job} opened={zonesOpen} onClose={() => setZonesOpen(false)} />
            </>
          ) : (
            <div className={classes.noPicture}>No picture</div>
          )}
        </div>
        <Stack gap={6} style={{ minWidth: 0 }}>
          <Group justify="space-between" align="flex-start" wrap="nowrap" gap="md">
            <div style={{ minWidth: 0 }}>
              <Text size="xs" c="dimmed" tt="uppercase" fw={600}>
                Job
              </Text>
              <Title order={2} size="h3" style={{ overflowWrap: "anywhere" }} data-testid="job-name">
                {job.jobName}
              </Title>
            </div>
            <Button
              variant="default"
              leftSection={<IconFileImport size={18} />}
              onClick={() => void onOpen()}
              disabled={disabled}
              style={{ flex: "0 0 auto" }}
            >
              Open another PPF
            </Button>
          </Group>
          <dl className={classes.facts} style={{ margin: 0 }}>
            <dt>DEM file</dt>
            <dd>{job.demName}</dd>
            <dt>File id</dt>
            <dd>{job.fileId}</dd>
            <dt>Keys per unit</dt>
            <dd>{job.zones}</dd>
            <dt>PPF</dt>
            <dd>{formatSize(job.ppfSize) + (job.ppfPath ? " · " + job.ppfPath : "")}</dd>
          </dl>
          {job.repeatOf ? (
            <Group gap={6} wrap="nowrap" align="flex-start" data-testid="repeat-note">
              <IconHistory size={16} style={{ flex: "0 0 16px", marginTop: 2 }} color="var(--mantine-color-grape-7)" />
              <Text size="sm" fw={600} c="grape.8" title={job.repeatOf.jobName}>
                {"Values from the job of " + (dateTime(job.repeatOf.time) || job.repeatOf.jobName)}
              </Text>
            </Group>
          ) : null}
          {job.learningNote ? (
            <Group gap={6} wrap="nowrap" align="flex-start">
              <IconInfoCircle size={16} style={{ flex: "0 0 16px", marginTop: 2 }} color="var(--mantine-color-blue-6)" />
              <Text size="sm" c="dimmed">
                {job.learningNote}
              </Text>
            </Group>
          ) : null}
        </Stack>
      </div>
    </Card>
  );
});
