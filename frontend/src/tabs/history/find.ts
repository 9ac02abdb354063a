// Finding old jobs: the list filtered by a search text and a date range, and
// a job's units as CSV. Pure rules over the list the tab already holds, so
// that they work the same on any form of the list.
import type { JobDetail, JobSummary } from "../../types";

export interface JobFilter {
  /** Found in the job's name or DEM file name (any case), or in its file id. */
  text: string;
  /** "YYYY-MM-DD", both days included; "" for no limit. */
  from: string;
  to: string;
}

export const NO_FILTER: JobFilter = { text: "", from: "", to: "" };

export function isFiltering(f: JobFilter): boolean {
  return f.text.trim() !== "" || f.from !== "" || f.to !== "";
}

/** The local day ("YYYY-MM-DD") of an RFC 3339 time; "" when unreadable. */
export function localDay(time: string | undefined): string {
  if (!time) return "";
  const d = new Date(time);
  if (Number.isNaN(d.getTime())) return "";
  const two = (n: number) => String(n).padStart(2, "0");
  return String(d.getFullYear()).padStart(4, "0") + "-" + two(d.getMonth() + 1) + "-" + two(d.getDate());
}

// What the search looks through and the row's day, made once per row: the
// list is searched at every keystroke and may hold tens of thousands of rows,
// and a reading replaces only the rows that changed.
// The day is made only when a date is asked for.
interface Found {
  hay: string;
  day?: string;
}
const foundOf = new WeakMap<JobSummary, Found>();
function found(j: JobSummary): Found {
  let f = foundOf.get(j);
  if (f === undefined) {
    f = { hay: j.name.toLowerCase() + "\n" + (j.demName ?? "").toLowerCase() + "\n" + (j.fileId > 0 ? String(j.fileId) : "") };
    foundOf.set(j, f);
  }
  return f;
}
function dayOf(j: JobSummary): string {
  const f = found(j);
  if (f.day === undefined) f.day = localDay(j.sentAt || j.created);
  return f.day;
}

/**
 * The jobs that match, in the list's order. A job's day is that of its send,
 * or of its making when it was never sent (as the list's "Sent" column shows).
 * A "from" after the "to" finds nothing.
 */
export function filterJobs(jobs: readonly JobSummary[], f: JobFilter): JobSummary[] {
  if (!isFiltering(f)) return jobs as JobSummary[];
  const words = f.text.trim().toLowerCase().split(/\s+/).filter(Boolean);
  const out: JobSummary[] = [];
  for (const j of jobs) {
    if (f.from !== "" || f.to !== "") {
      const day = dayOf(j);
      if (day === "" || (f.from !== "" && day < f.from) || (f.to !== "" && day > f.to)) continue;
    }
    if (words.length > 0) {
      const h = found(j).hay;
      if (!words.every((w) => h.includes(w))) continue;
    }
    out.push(j);
  }
  return out;
}

function csvField(v: string): string {
  return /[",\r\n]/.test(v) ? '"' + v.replace(/"/g, '""') + '"' : v;
}

const num = (v: number | undefined) => (v === undefined || v === null || !Number.isFinite(v) ? "" : String(v));

/**
 * The job's units as CSV, one line per unit and key: unit, colour, key (from
 * 1, as on the panel), sent, final, change and DEM; an empty field where the
 * job has no value. Lines end in CR LF, as spreadsheet programs expect.
 */
export function jobCsv(d: Pick<JobDetail, "units">): string {
  const lines = ["Unit,Colour,Key,Sent,Final,Change,DEM"];
  for (const u of d.units) {
    const keys = Math.max(u.sent.length, u.final.length, u.dem.length);
    for (let k = 0; k < keys; k++) {
      lines.push(
        [String(u.unit), csvField(u.colour), String(k + 1), num(u.sent[k]), num(u.final[k]), num(u.change[k]), num(u.dem[k])].join(","),
      );
    }
  }
  return lines.join("\r\n") + "\r\n";
}

/** A file name for the CSV of a job: its name with characters files cannot hold replaced. */
export function csvFileName(jobName: string): string {
  // Control characters are among those a file name cannot hold.
  // eslint-disable-next-line no-control-regex
  const safe = jobName.replace(/[\\/:*?"<>|\x00-\x1f]/g, "_").trim();
  return (safe || "job") + ".csv";
}

/** Whether a job has final values to start a new job from. */
export function canRepeat(d: Pick<JobDetail, "finalSource" | "units">): boolean {
  return d.finalSource !== "" && d.units.some((u) => u.final.length > 0);
}
