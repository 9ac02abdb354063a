// The rules of the History tab that do not draw anything.
import { clockTime, counted, dateTime, DASH, groupDigits } from "../../format";
import type { JobDetail, JobSummary } from "../../types";

/** The job to select after the list loaded: a kept choice, else the active job, else the first, else none. */
export function pickSelection(list: readonly JobSummary[], selected: string | null, chosen: boolean): string | null {
  if (chosen && selected !== null && list.some((j) => j.id === selected)) return selected;
  return (list.find((j) => j.active) ?? list[0])?.id ?? null;
}

/** "Keys changed": the count, "–" for a refused job. */
export function keysChangedCell(job: JobSummary): string {
  return job.status === "refused" ? DASH : groupDigits(job.keysChanged);
}

/** "Final values": "Yes", "Not yet (on press)" or "No". */
export function finalValuesCell(job: JobSummary): string {
  if (job.hasFinal) return "Yes";
  if (job.active) return "Not yet (on press)";
  return "No";
}

/** The line under the job's name. */
export function detailLine(d: JobDetail): string {
  const s = d.summary;
  const when = s.sentAt && dateTime(s.sentAt, true) ? "Sent " + dateTime(s.sentAt, true) : "Made " + dateTime(s.created) + ", not sent";
  return (
    when +
    " · " +
    (d.port || DASH) +
    " · file id " +
    d.fileId +
    " · " +
    d.dem.name +
    " · " +
    counted(d.readings, "saved reading")
  );
}

/** Where the final values come from, in words. */
export function finalSourceText(source: string): string {
  switch (source) {
    case "readings":
      return "Final = the last reading before the next job was sent.";
    case "verify":
      return "Final = the check read right after the send (no later reading was saved).";
    case "live":
      return "This job is on the press. “Now” is the latest reading; it becomes final when the next job is sent.";
    default:
      return "No final values: nothing was loaded, or there was no usable reading.";
  }
}

/** " Reading time 14:03:09." or "". */
export function finalTimeText(finalTime: string | undefined): string {
  const t = clockTime(finalTime);
  return t ? " Reading time " + t + "." : "";
}

/** "2 restart readings skipped (all keys 0, not used as final)." or "" for none. */
export function skippedText(skipped: number): string {
  return skipped > 0 ? counted(skipped, "restart reading") + " skipped (all keys 0, not used as final)." : "";
}

/** Key columns of the detail table: as many as the longest sent list. */
export function keyColumns(d: JobDetail): number {
  return d.units.reduce((n, u) => Math.max(n, u.sent.length), 0);
}

/** A number or "–" where it is missing. */
export function cell(v: number | undefined): string {
  return v === undefined || v === null || !Number.isFinite(v) ? DASH : String(v);
}

/** The INK FR cell: before → final, and whether it changed on the press. */
export function frCell(before: number | undefined, final: number | undefined): { text: string; changed: boolean } {
  const has = (v: number | undefined) => v !== undefined && v !== null && Number.isFinite(v);
  return { text: cell(before) + " \u2192 " + cell(final), changed: has(before) && has(final) && before !== final };
}
