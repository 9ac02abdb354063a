import { Button, Group, Modal, Text } from "@mantine/core";
import { startTransition, useEffect, useState } from "react";
import { counted } from "../../format";
import type { AppState, MachineState, Prepared } from "../../types";
import { ConfirmDialog } from "./ConfirmDialog";
import { EntryStore } from "./entries";
import classes from "./load.module.css";
import { sendBlock, undoAllAsks, type EntryCounts } from "./rules";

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
export function SendFooter({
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
