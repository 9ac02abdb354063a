// The job screen's rules: reading the key boxes, counting edits, and why a
// send is not possible.
import { colourName, counted } from "../../format";
import type { MachineState, PreparedUnit } from "../../types";

export const MAX_KEY = 99;

/** A key box's value: one or two digits, white space around allowed; null when invalid. */
export function parseEntry(text: string): number | null {
  const m = /^\s*(\d{1,2})\s*$/.exec(text);
  return m ? Number(m[1]) : null;
}

/** What a key box keeps of typed text: digits only, at most two. */
export function digitsOnly(text: string): string {
  return text.replace(/\D+/g, "").slice(0, 2);
}

/** What a key box says when it did not take what was typed. */
export const REFUSED_TEXT = {
  long: "A key box takes 0 to 99: the third digit was not taken.",
  letter: "Key boxes take digits only (0 to 99).",
} as const;

/** Whether a key typed into a box holding `value` with `selected` characters selected is refused, and why. */
export function refusedKey(key: string, value: string, selected: number): keyof typeof REFUSED_TEXT | null {
  if (key.length !== 1) return null;
  if (!/\d/.test(key)) return /\s/.test(key) ? null : "letter";
  return value.length - selected >= 2 ? "long" : null;
}

/** Arrow up or down: the box's value (or the plan when invalid) moved by one, kept within 0..99. */
export function stepEntry(text: string, planned: number, delta: number): string {
  const base = parseEntry(text) ?? planned;
  return String(Math.min(MAX_KEY, Math.max(0, base + delta)));
}

/** Half up, as the learned marks compare values. */
export const roundHalfUp = (x: number): number => Math.floor(x + 0.5);

/** Whether the learned value and the curve value round to different whole numbers. */
export function learnedDiffers(base: number, learned: number | undefined): boolean {
  if (learned === undefined || !Number.isFinite(learned) || !Number.isFinite(base)) return false;
  return roundHalfUp(base) !== roundHalfUp(learned);
}

export interface EntryCounts {
  invalid: number;
  changed: number;
}

export function countEntries(entries: readonly (readonly string[])[], units: readonly PreparedUnit[]): EntryCounts {
  let invalid = 0;
  let changed = 0;
  entries.forEach((row, u) =>
    row.forEach((text, k) => {
      const v = parseEntry(text);
      if (v === null) invalid++;
      else if (v !== units[u]?.planned[k]) changed++;
    }),
  );
  return { invalid, changed };
}

/** The boxes at the start: each planned value as text. */
export function plannedEntries(units: readonly PreparedUnit[]): string[][] {
  return units.map((u) => u.planned.map((v) => (Number.isFinite(v) ? String(v) : "")));
}

/** The key rows to send: an invalid entry counts as 0 (the reasons keep such a send from starting). */
export function keysToSend(entries: readonly (readonly string[])[]): number[][] {
  return entries.map((row) => row.map((t) => parseEntry(t) ?? 0));
}

export interface ReasonInput {
  /** The page gets no answer from the program. */
  lostContact?: boolean;
  /** A preparation runs: the name of its file ("" when not known yet). */
  preparing?: string | null;
  locked: boolean;
  machine: Pick<MachineState, "connected" | "busy" | "rollerSwitching" | "zones">;
  invalid: number;
  jobZones: number;
  storeError?: string;
}

export interface SendBlock {
  text: string;
  /** Something is wrong (red); otherwise a state that passes (a plain note). */
  error: boolean;
}

/** Why sending is not possible: the first reason that applies, or null. */
export function sendBlock(r: ReasonInput): SendBlock | null {
  const m = r.machine;
  const note = (text: string): SendBlock => ({ text, error: false });
  const error = (text: string): SendBlock => ({ text, error: true });
  if (r.lostContact) return error("Lost contact with Inkhaven. Nothing can be sent until it answers again.");
  if (r.preparing !== undefined && r.preparing !== null) {
    return note((r.preparing ? "Reading " + r.preparing : "Reading the PPF") + "\u2026");
  }
  if (r.locked) return note("This plan was sent. To send the job again, open the PPF again.");
  if (!m.connected) return note("Connect to the press first (top right).");
  if (m.busy === "sending") return note("A send is running. Wait for it to finish.");
  if (m.rollerSwitching || m.busy === "rollers") {
    return note("A roller switch is running (Press tab). Keys can be sent when it is finished (at most 30 s).");
  }
  if (m.busy !== "") return note("The press is being read. Wait a moment.");
  if (r.invalid > 0) return error("Fix the " + counted(r.invalid, "red box", "red boxes") + ": whole numbers 0 to 99.");
  if (m.zones !== 0 && m.zones !== r.jobZones) {
    return error("The press has " + m.zones + " keys per unit; this job has " + r.jobZones + ".");
  }
  if (r.storeError) return error("The data folder cannot be used (see the red message at the top).");
  return null;
}

/** The text of `sendBlock`, or null. */
export function sendBlockedReason(r: ReasonInput): string | null {
  return sendBlock(r)?.text ?? null;
}

/** Above this many changed or red boxes, "Undo my edits" asks first. */
export const UNDO_ALL_WITHOUT_ASKING = 5;

export function undoAllAsks(counts: EntryCounts): boolean {
  return counts.changed + counts.invalid > UNDO_ALL_WITHOUT_ASKING;
}

/**
 * `next` with the rows of `prev` in place of equal ones, and `prev` itself when
 * every row is equal: a reading that left a unit's keys alone keeps its row.
 */
export function keepSameRows(prev: number[][] | undefined, next: number[][] | undefined): number[][] | undefined {
  if (!prev || !next) return next;
  let same = prev.length === next.length;
  const out = next.map((row, i) => {
    const p = prev[i];
    if (p && p.length === row.length && p.every((x, k) => x === row[k])) return p;
    same = false;
    return row;
  });
  return same ? prev : out;
}

/** The key box's hint, up to four lines. */
export function entryHint(
  unit: PreparedUnit,
  key: number,
  entry: string,
): string {
  const k = key - 1;
  const lines = ["Unit " + unit.unit + " key " + key + " · DEM " + unit.dem[k]];
  const base = oneDecimalOrDash(unit.base[k]);
  lines.push(unit.learningUsed ? "curve " + base + " → learned " + oneDecimalOrDash(unit.learned[k]) : "curve " + base);
  const v = parseEntry(entry);
  if (v === null) lines.push("Enter a whole number from 0 to 99.");
  else if (v !== unit.planned[k]) lines.push("You changed it. The app suggests " + unit.planned[k] + ".");
  return lines.join("\n");
}

function oneDecimalOrDash(n: number | undefined): string {
  return n !== undefined && Number.isFinite(n) ? n.toFixed(1) : "\u2013";
}

export interface ResultTitle {
  title: string;
  color: "green" | "yellow" | "red";
}

const RESULT_TITLES: Record<string, ResultTitle> = {
  sent: { title: "Loaded and checked", color: "green" },
  mismatch: { title: "Loaded, but the press shows other values", color: "yellow" },
  uncertain: { title: "Check the panel", color: "red" },
  refused: { title: "Not loaded", color: "red" },
  error: { title: "Nothing was sent", color: "red" },
  noanswer: { title: "No answer: the outcome is unknown", color: "red" },
};

/** The message of a send whose answer never came: it may or may not have reached the press. */
export const NO_ANSWER_MESSAGE =
  "The connection to Inkhaven broke while the keys were being sent, so the app cannot tell whether they reached the press. Check the press panel and the History tab before sending again.";

export function resultTitle(status: string): ResultTitle {
  return Object.prototype.hasOwnProperty.call(RESULT_TITLES, status)
    ? RESULT_TITLES[status]
    : { title: "Result: " + status, color: "red" };
}

/** A failed send locks the plan when the backend no longer holds it. */
export const failureLocks = (text: string): boolean => text.toLowerCase().includes("no longer prepared");

/** "4 units × 32 keys". */
export function keysSummary(unitCount: number, zones: number): string {
  return counted(unitCount, "unit") + " × " + zones + " keys";
}

/** "Unit 1 Black · Unit 2 Cyan". */
export function unitsSummary(units: readonly Pick<PreparedUnit, "unit" | "colour">[]): string {
  return units.map((u) => "Unit " + u.unit + " " + colourName(u.colour)).join(" · ");
}

/** "Cyan is not printed: unit 2 is not used." for a colour of the job that no unit is set to. */
export function unprintedLine(colour: string, unitColours: readonly string[], pressUnits: number): string {
  const slots = Math.max(pressUnits, unitColours.length);
  const unused: number[] = [];
  for (let i = 0; i < slots; i++) if (!unitColours[i]) unused.push(i + 1);
  const name = colourName(colour);
  if (unused.length === 0) return name + " is not printed: no unit is set to " + name + ".";
  if (unused.length === 1) return name + " is not printed: unit " + unused[0] + " is not used.";
  return name + " is not printed: units " + joinAnd(unused.map(String)) + " are not used.";
}

/** The units of the press that the job leaves alone, as a sentence; "" when it sets every unit. */
export function keptUnitsLine(jobUnits: readonly number[], pressUnits: number): string {
  const kept: number[] = [];
  for (let u = 1; u <= pressUnits; u++) if (!jobUnits.includes(u)) kept.push(u);
  if (kept.length === 0) return "";
  if (kept.length === 1) return "Unit " + kept[0] + " gets no values and keeps its keys as they are.";
  return "Units " + joinAnd(kept.map(String)) + " get no values and keep their keys as they are.";
}

function joinAnd(items: readonly string[]): string {
  return items.length < 2 ? items.join("") : items.slice(0, -1).join(", ") + " and " + items[items.length - 1];
}

/** "This job has no Magenta." with " Unit 3 is not changed." when a unit is set to that colour. */
export function missingLine(colour: string, unitColours: readonly string[]): string {
  const unit = unitColours.indexOf(colour);
  return "This job has no " + colourName(colour) + "." + (unit >= 0 ? " Unit " + (unit + 1) + " is not changed." : "");
}
