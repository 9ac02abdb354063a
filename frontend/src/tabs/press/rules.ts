// The rules of the Press tab that do not draw anything: roller modes read
// from the status bytes, the switch controls' states and texts, and the
// operator's changes of the job on the press.
import { colourName, parseTime, signed } from "../../format";
import type { JobDetail, MachineState, RollerSwitch } from "../../types";

export const UNITS = 6;

export interface RollerModes {
  /** The first 8 characters in capitals. */
  status: string;
  /** Mode per unit 1..6 (index 0 = unit 1): 0 none, 1 MANUAL, 2 AUTO, 3 unknown. */
  iform: number[];
  ductor: number[];
}

/** Reads the roller modes from a reading's "modes" text; null when it holds none. */
export function decodeModes(text: string | undefined | null): RollerModes | null {
  const hex = (text ?? "").replace(/\s+/g, "");
  if (hex.length < 16 || hex.length % 2 !== 0 || !/^[0-9a-fA-F]+$/.test(hex)) return null;
  const byte = (i: number) => parseInt(hex.slice(2 * i, 2 * i + 2), 16);
  const word = (lo: number) => byte(lo) | (byte(lo + 1) << 8);
  const perUnit = (v: number) => Array.from({ length: UNITS }, (_, u) => (v >> (2 * u)) & 3);
  return { status: hex.slice(0, 8).toUpperCase(), iform: perUnit(word(4)), ductor: perUnit(word(6)) };
}

export type Roller = "iform" | "ductor";
export const ROLLERS: Roller[] = ["iform", "ductor"];

/** "INK FORM", "DUCTOR". */
export function rollerName(roller: string): string {
  if (roller === "iform") return "INK FORM";
  if (roller === "ductor") return "DUCTOR";
  return roller;
}

/** "none", "MANUAL", "AUTO"; "" for 3 and anything else. */
export function modeName(value: number | undefined): string {
  switch (value) {
    case 0:
      return "none";
    case 1:
      return "MANUAL";
    case 2:
      return "AUTO";
    default:
      return "";
  }
}

export interface ModeBadgeLook {
  label: string;
  color: "gray" | "yellow" | "green" | "red";
  hint: string;
}

/** The badge of a roller mode; `value` undefined when no modes were read. */
export function modeBadge(roller: string, value: number | undefined): ModeBadgeLook {
  const name = rollerName(roller);
  if (value === 1) return { label: "MANUAL", color: "yellow", hint: name + ": MANUAL" };
  if (value === 2) return { label: "AUTO", color: "green", hint: name + ": AUTO" };
  if (value === 3) return { label: "?", color: "red", hint: name + ": value 3 (meaning unknown)" };
  return { label: "\u2013", color: "gray", hint: name + ": " + (value === 0 ? "none" : "no value") };
}

/** Seconds a finished switch stays under its buttons after it was sent. */
export const DONE_SHOWN_SECONDS = 120;

/** The switch that a control shows: the waiting one, else the first, hidden when replaced or done long ago. */
export function relevantSwitch(
  rollers: readonly RollerSwitch[],
  unit: number,
  roller: string,
  now: Date,
): RollerSwitch | null {
  const mine = rollers.filter((s) => s.unit === unit && s.roller === roller);
  const sw = mine.find((s) => s.status === "waiting") ?? mine[0];
  if (!sw || sw.status === "replaced") return null;
  if (sw.status === "done") {
    const sent = parseTime(sw.sentAt);
    if (!sent || now.getTime() - sent.getTime() > DONE_SHOWN_SECONDS * 1000) return null;
  }
  return sw;
}

export type Tone = "busy" | "good" | "bad" | "muted";

/** The status line of a switch and its tone. */
export function switchStatusLine(sw: RollerSwitch, now: Date): { text: string; tone: Tone } {
  switch (sw.status) {
    case "waiting": {
      const sent = parseTime(sw.sentAt);
      const s = sent ? Math.max(0, Math.floor((now.getTime() - sent.getTime()) / 1000)) : 0;
      return { text: "Switching… " + s + " s", tone: "busy" };
    }
    case "done":
      return { text: sw.doneMs > 0 ? "Done in " + (sw.doneMs / 1000).toFixed(1) + " s" : "Done", tone: "good" };
    case "reverted":
      return { text: "Went back to " + sw.now, tone: "bad" };
    case "timeout":
      return { text: "No change in 30 s", tone: "bad" };
    case "refused":
      return { text: "Refused by the press", tone: "bad" };
    case "replaced":
      return { text: "Replaced", tone: "muted" };
    case "stopped":
      return { text: "Stopped (disconnected)", tone: "muted" };
    default:
      return { text: sw.status, tone: "muted" };
  }
}

/** The "Press answer" column of the switch log. */
export function pressAnswer(sw: RollerSwitch): string {
  if (sw.ackMs >= 0) return "ACK in " + sw.ackMs + " ms";
  if (sw.status === "refused") return "refused";
  return "no clear answer";
}

export interface SwitchButton {
  mode: "MANUAL" | "AUTO";
  label: "MAN" | "AUTO";
  /** The press reports this mode. */
  highlighted: boolean;
  disabled: boolean;
  spinning: boolean;
  hint: string;
}

/** Whether the switch controls as a whole are off: not connected, a roller call running, busy sending or switching. */
export function panelDisabled(machine: MachineState, calling: boolean): boolean {
  return !machine.connected || calling || machine.busy === "sending" || machine.busy === "rollers";
}

/** The two buttons of one unit's roller control. */
export function switchButtons(
  unit: number,
  roller: string,
  reported: number | undefined,
  sw: RollerSwitch | null,
  disabledPanel: boolean,
): SwitchButton[] {
  const waiting = sw && sw.status === "waiting" ? sw : null;
  const reportedName = modeName(reported);
  return (["MANUAL", "AUTO"] as const).map((mode) => {
    const isReported = reportedName === mode;
    let hint: string;
    if (waiting && waiting.ackMs < 0)
      hint = "The last command got no clear answer. Wait until the app sees the result (at most 30 s).";
    else if (!waiting && isReported) hint = "The press shows " + mode;
    else if (waiting && isReported && waiting.to !== mode) hint = "Cancel: keep " + mode;
    else hint = "Switch unit " + unit + " " + rollerName(roller) + " to " + mode;
    return {
      mode,
      label: mode === "MANUAL" ? "MAN" : "AUTO",
      highlighted: isReported,
      disabled: disabledPanel || (isReported && !waiting) || (waiting !== null && waiting.ackMs < 0),
      spinning: waiting !== null && waiting.to === mode,
      hint,
    };
  });
}

export interface ChangedKey {
  unit: number;
  colour: string;
  key: number;
  sent: number;
  final: number;
  change: number;
}

/** The keys with a non-zero change, unit by unit, key by key. */
export function changedKeys(detail: JobDetail): ChangedKey[] {
  const out: ChangedKey[] = [];
  for (const u of detail.units) {
    u.change.forEach((c, i) => {
      if (Number.isFinite(c) && c !== 0)
        out.push({ unit: u.unit, colour: u.colour, key: i + 1, sent: u.sent[i], final: u.final[i], change: c });
    });
  }
  return out;
}

/** "Unit 2 Cyan · key 5". */
export function changedKeyLabel(k: ChangedKey): string {
  return "Unit " + k.unit + " " + colourName(k.colour) + " · key " + k.key;
}

/** "40 → 41 (+1)". */
export function changedKeyValues(k: ChangedKey): string {
  return k.sent + " \u2192 " + k.final + " (" + signed(k.change) + ")";
}

/** The failure count text of the header and the card: "3 readings in a row failed. " or "The last reading failed. ". */
export function failedReadingsLead(errorsInARow: number): string {
  return errorsInARow > 1 ? errorsInARow + " readings in a row failed. " : "The last reading failed. ";
}

/** Whether every key of a reading with key rows is 0 (a press restart). */
export function allKeysZero(keys: readonly number[][]): boolean {
  return keys.length > 0 && keys.some((r) => r.length > 0) && keys.every((r) => r.every((v) => v === 0));
}

/** Milliseconds between clock ticks: 1 s while a roller switch runs, else 5 s. */
export function clockInterval(rollerSwitching: boolean): number {
  return rollerSwitching ? 1000 : 5000;
}

/** The Mantine colour of each tone. */
export const TONE_COLOUR: Record<Tone, string> = { busy: "blue", good: "green", bad: "red", muted: "dimmed" };
