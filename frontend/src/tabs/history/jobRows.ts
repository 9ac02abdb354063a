// The job list as the History tab holds it between readings: the program
// sends the whole list once and then only what changed (ListJobRows), so a
// reading on the press costs one row, not the whole history.
import type { JobSummary } from "../../types";

/** One answer of ListJobRows, normalised. */
export interface JobRowsAnswer {
  listing: number;
  everything: boolean;
  active: string;
  gone: string[];
  rows: JobSummary[];
}

/** What the tab holds: the list, newest first, and where it stands. */
export interface HeldJobs {
  simulation: boolean;
  listing: number;
  active: string;
  jobs: JobSummary[];
}

const str = (v: unknown): string => (typeof v === "string" ? v : "");

/**
 * A raw answer: {"listing", "everything", "active", "gone": [ids], "rows": [[id, name,
 * created, sentAt, status, message, closed, hasFinal, keysChanged, learning, fileId,
 * demName], ...]}.
 */
export function normaliseJobRows(v: unknown, simulation: boolean): JobRowsAnswer {
  const a = (v !== null && typeof v === "object" ? v : {}) as Record<string, unknown>;
  const active = str(a.active);
  const raw: unknown[] = Array.isArray(a.rows) ? a.rows : [];
  // Tens of thousands of rows at a time: every row is made in one go with
  // the same members in the same order ("sentAt" undefined when never sent),
  // so that the engine gives them all one shape.
  const rows: JobSummary[] = [];
  for (let i = 0; i < raw.length; i++) {
    const r = raw[i];
    if (!Array.isArray(r)) continue;
    const id = str(r[0]);
    const sentAt = str(r[3]);
    rows.push({
      id,
      name: str(r[1]),
      created: str(r[2]),
      sentAt: sentAt === "" ? undefined : sentAt,
      status: str(r[4]),
      message: str(r[5]),
      simulation,
      active: id === active,
      closed: r[6] === true,
      hasFinal: r[7] === true,
      keysChanged: typeof r[8] === "number" && Number.isFinite(r[8]) ? r[8] : 0,
      learning: r[9] === true,
      fileId: typeof r[10] === "number" && Number.isFinite(r[10]) ? r[10] : 0,
      demName: str(r[11]),
    });
  }
  return {
    listing: typeof a.listing === "number" ? a.listing : 0,
    everything: a.everything === true,
    active,
    gone: (Array.isArray(a.gone) ? a.gone : []).map(str),
    rows,
  };
}

// Newest first, as the program lists them: by creation time, then by id, both descending.
function createdMs(j: JobSummary): number {
  const t = Date.parse(j.created);
  return Number.isNaN(t) ? -Infinity : t;
}
function newerFirst(a: JobSummary, b: JobSummary): number {
  const d = createdMs(b) - createdMs(a);
  if (d !== 0) return d;
  return a.id < b.id ? 1 : a.id > b.id ? -1 : 0;
}

function sameRow(a: JobSummary, b: JobSummary): boolean {
  return (
    a.id === b.id &&
    a.name === b.name &&
    a.created === b.created &&
    a.sentAt === b.sentAt &&
    a.status === b.status &&
    a.message === b.message &&
    a.simulation === b.simulation &&
    a.active === b.active &&
    a.closed === b.closed &&
    a.hasFinal === b.hasFinal &&
    a.keysChanged === b.keysChanged &&
    a.learning === b.learning &&
    a.fileId === b.fileId &&
    a.demName === b.demName
  );
}

/**
 * The held list after an answer. The list keeps its identity when nothing in
 * it changed (a reading that changed no row), so that nothing is drawn again.
 * `held` is for the same mode, or null.
 */
export function applyJobRows(held: HeldJobs | null, answer: JobRowsAnswer, simulation: boolean): HeldJobs {
  if (answer.everything || !held || held.simulation !== simulation) {
    return { simulation, listing: answer.listing, active: answer.active, jobs: answer.rows };
  }
  let jobs = held.jobs;
  let changed = false;
  const edit = () => {
    if (!changed) jobs = [...jobs];
    changed = true;
  };
  if (answer.gone.length > 0) {
    const drop = new Set(answer.gone);
    const before = jobs.length;
    const kept = jobs.filter((j) => !drop.has(j.id));
    if (kept.length !== before) {
      jobs = kept;
      changed = true;
    }
  }
  // The active flag follows the program's active job, also for rows it did not send again.
  if (answer.active !== held.active) {
    for (let i = 0; i < jobs.length; i++) {
      const j = jobs[i];
      const active = j.id === answer.active;
      if (j.active !== active) {
        edit();
        jobs[i] = { ...j, active };
      }
    }
  }
  for (const row of answer.rows) {
    const at = jobs.findIndex((j) => j.id === row.id);
    if (at >= 0 && sameRow(jobs[at], row)) continue;
    edit();
    if (at >= 0) jobs.splice(at, 1);
    // Binary search for the first job that lists after this row.
    let lo = 0;
    let hi = jobs.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (newerFirst(jobs[mid], row) <= 0) lo = mid + 1;
      else hi = mid;
    }
    jobs.splice(lo, 0, row);
  }
  return { simulation, listing: answer.listing, active: answer.active, jobs };
}
