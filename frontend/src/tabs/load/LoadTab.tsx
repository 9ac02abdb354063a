import { Alert, Card, Collapse, Group, Loader, Stack, Text, Title, UnstyledButton } from "@mantine/core";
import { IconChevronDown, IconChevronRight } from "@tabler/icons-react";
import { memo, useEffect, useRef, useState } from "react";
import * as bridge from "../../bridge";
import { isNoAnswer } from "../../contact";
import { useAppPick, useAppPickWhileShown } from "../../context";
import { staleReading } from "../../shell/status";
import { shownError } from "../../errors";
import type { Prepared, SendJobResult } from "../../types";
import { BulkBar } from "./BulkBar";
import { EntryStore, KeySelection } from "./entries";
import { InkProfiles, ProfileLegend } from "./InkProfile";
import { KeyGrid } from "./KeyGrid";
import classes from "./load.module.css";
import { ResultPanel } from "./ResultPanel";
import { failureLocks, keepSameRows, keysToSend, NO_ANSWER_MESSAGE } from "./rules";
import { JobCard } from "./JobCard";
import { JobNotes } from "./JobNotes";
import { NoJob } from "./NoJob";
import { SendFooter } from "./SendFooter";

/** The "Load job" tab: the drop zone, or the prepared job with its key grid and the send. */
export function LoadTab() {
  const prepared = useAppPick((v) => v.prepared);
  if (!prepared) return <NoJob />;
  // A new prepared job gives a fresh screen: no edits, no result, not locked.
  return <JobScreen key={prepared.id} job={prepared} />;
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
      <Card withBorder padding="md" className={classes.gridCard}>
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
        <Text size="sm" className={classes.nowrap}>
          <span className={classes.legendChanged} /> Changed by you
        </Text>
        {learned ? (
          <Text size="sm" className={classes.nowrap}>
            <span className={classes.legendLearned} /> Learned value differs from the curve
          </Text>
        ) : null}
      </Group>
    </Group>
  );
});
