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

/** A unit's INK FR before and final: the lists hold one value per press unit, unit 1 first. */
export function unitFr(d: Pick<JobDetail, "frBefore" | "frFinal">, unit: number): { text: string; changed: boolean } {
  return frCell(d.frBefore[unit - 1], d.frFinal[unit - 1]);
}

export interface MachineMode {
  connected: boolean;
  simulation: boolean;
}

/**
 * The side History lists at first: the connection's while connected, else
 * the side with the most recently made job, else the real press.
 */
export function initialSide(machine: MachineMode, newestJob: { simulation: boolean } | undefined): boolean {
  if (machine.connected) return machine.simulation;
  return newestJob?.simulation ?? false;
}

/**
 * The side to switch to when the machine changes: a connection, or another
 * mode while connected; null for anything else (a disconnect above all, whose
 * state says "not the simulation" without being a mode).
 */
export function followMachine(before: MachineMode, now: MachineMode): boolean | null {
  if (!now.connected) return null;
  if (!before.connected || before.simulation !== now.simulation) return now.simulation;
  return null;
}

/** A run of drawn rows [from, to), or a gap of rows left out, by the count of rows it stands for. */
export type RowPart = { rows: [number, number] } | { gap: number };

/**
 * Which rows of a long list to draw: those in view in a scroller of
 * `viewHeight` pixels scrolled to `scrollTop`, `overscan` more on each side,
 * and the row `keep` (the selected one) wherever it is, so that it is always
 * in the page. The rest become gaps of the same height.
 */
export function rowWindow(opts: {
  total: number;
  scrollTop: number;
  viewHeight: number;
  rowHeight: number;
  overscan: number;
  keep: number;
}): RowPart[] {
  const { total, overscan, keep } = opts;
  if (total <= 0) return [];
  const rowHeight = opts.rowHeight > 0 ? opts.rowHeight : 1;
  const shown = Math.ceil(Math.max(0, opts.viewHeight) / rowHeight) + 1;
  // A scroll position past the end (the list got shorter) shows the last rows.
  const first = Math.min(Math.floor(Math.max(0, opts.scrollTop) / rowHeight), Math.max(0, total - shown));
  const from = Math.min(total, Math.max(0, first - overscan));
  const to = Math.min(total, Math.max(from, first + shown + overscan));
  const runs: [number, number][] = [[from, to]];
  if (keep >= 0 && keep < total && (keep < from || keep >= to)) {
    runs.push([keep, keep + 1]);
    runs.sort((a, b) => a[0] - b[0]);
  }
  const parts: RowPart[] = [];
  let at = 0;
  for (const [a, b] of runs) {
    if (a >= b) continue;
    if (a > at) parts.push({ gap: a - at });
    parts.push({ rows: [a, b] });
    at = b;
  }
  if (at < total) parts.push({ gap: total - at });
  return parts;
}
