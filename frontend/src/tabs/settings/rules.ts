// The settings form: built from the settings, checked in the page, and turned
// back into settings for the save.
import { capitalise } from "../../errors";
import { colourName } from "../../format";
import type { Settings } from "../../types";

export const ANCHORS = [5, 20, 40, 60, 80, 99];
export const CURVE_COLOURS = ["Bk", "C", "M", "Y"] as const;
export const UNIT_SLOTS = 6;

export interface SettingsForm {
  port: string;
  autoConnect: boolean;
  pollSeconds: string;
  /** Six slots; "" for none. */
  unitColours: string[];
  nextFileId: string;
  keepPpf: boolean;
  demExportDir: string;
  dataDir: string;
  learningEnabled: boolean;
  learningMinJobs: string;
  /** For Bk, C, M and Y: the six points as texts. */
  curves: Record<string, string[]>;
}

export function formFromSettings(s: Settings): SettingsForm {
  const curves: Record<string, string[]> = {};
  for (const c of CURVE_COLOURS) {
    const pts = s.curves[c] ?? [];
    curves[c] = ANCHORS.map((_, i) => (Number.isFinite(pts[i]) ? String(pts[i]) : ""));
  }
  return {
    port: s.port,
    autoConnect: s.autoConnect,
    pollSeconds: String(s.pollSeconds),
    unitColours: Array.from({ length: UNIT_SLOTS }, (_, i) => s.unitColours[i] ?? ""),
    nextFileId: String(s.nextFileId),
    keepPpf: s.keepPpf,
    demExportDir: s.demExportDir,
    dataDir: s.dataDir,
    learningEnabled: s.learningEnabled,
    learningMinJobs: String(s.learningMinJobs),
    curves,
  };
}

export function formsEqual(a: SettingsForm, b: SettingsForm): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

/** A whole number of 1 to 9 digits within min..max, white space around allowed; null otherwise. */
export function readWhole(text: string, min: number, max: number): number | null {
  const t = text.trim();
  if (!/^\d{1,9}$/.test(t)) return null;
  const n = Number(t);
  return n >= min && n <= max ? n : null;
}

/** A curve point: one or two digits, optionally "." or "," and one or two digits; null otherwise. */
export function readPoint(text: string): number | null {
  const t = text.trim();
  if (!/^\d{1,2}([.,]\d{1,2})?$/.test(t)) return null;
  return Number(t.replace(",", "."));
}

/** The error of one colour's six points, or "" when they are fine. */
export function curveError(points: readonly string[]): string {
  const values = points.map(readPoint);
  if (values.length !== ANCHORS.length || values.some((v) => v === null))
    return "Each point must be a number from 0 to 99 (for example 18.5).";
  let previous = 0;
  for (let i = 0; i < ANCHORS.length; i++) {
    const v = values[i]!;
    if (v < 0 || v > 99) return capitalise("the point at DEM " + ANCHORS[i] + " must be 0..99") + ".";
    if (v < previous)
      return (
        capitalise(
          "the point at DEM " + ANCHORS[i] + " (" + v + ") is lower than the point before it (" + previous + ")",
        ) + "."
      );
    previous = v;
  }
  return "";
}

export interface FormErrors {
  pollSeconds?: string;
  nextFileId?: string;
  dataDir?: string;
  learningMinJobs?: string;
  unitColours?: string;
  curves: Record<string, string>;
}

export function checkForm(f: SettingsForm): FormErrors {
  const e: FormErrors = { curves: {} };
  if (readWhole(f.pollSeconds, 10, 600) === null) e.pollSeconds = "Enter whole seconds from 10 to 600.";
  if (readWhole(f.nextFileId, 1, 99999999) === null) e.nextFileId = "Enter a whole number from 1 to 99999999.";
  if (readWhole(f.learningMinJobs, 1, 100) === null) e.learningMinJobs = "Enter a whole number from 1 to 100.";
  if (f.dataDir.trim() === "") e.dataDir = "Enter the folder for the jobs and readings.";
  const set = f.unitColours.filter((c) => c !== "");
  if (set.length === 0) e.unitColours = "Set a colour for at least one unit.";
  else if (new Set(set).size !== set.length) e.unitColours = "Each colour can be on one unit only.";
  for (const c of CURVE_COLOURS) {
    const err = curveError(f.curves[c] ?? []);
    if (err) e.curves[c] = err;
  }
  return e;
}

export function hasErrors(e: FormErrors): boolean {
  return errorFields(e).length > 0;
}

/** Where a field in error is: the id of its box (or section) and its name. */
export interface ErrorField {
  id: string;
  label: string;
}

/** The fields in error, in the order they stand on the tab. */
export function errorFields(e: FormErrors): ErrorField[] {
  const out: ErrorField[] = [];
  if (e.pollSeconds) out.push({ id: "settings-poll", label: "Read the press every (seconds)" });
  if (e.unitColours) out.push({ id: "settings-unit-1", label: "Ink on each unit" });
  if (e.nextFileId) out.push({ id: "settings-next-file-id", label: "Next file id" });
  if (e.dataDir) out.push({ id: "settings-data-dir", label: "Data folder" });
  if (e.learningMinJobs) out.push({ id: "settings-min-jobs", label: "Finished jobs per colour before learning starts" });
  for (const c of CURVE_COLOURS) {
    if (e.curves[c]) out.push({ id: "settings-curve-" + c, label: "Base curve " + colourName(c) });
  }
  return out;
}

/** "1 field needs fixing" / "3 fields need fixing". */
export function errorCountText(n: number): string {
  return n === 1 ? "1 field needs fixing" : n + " fields need fixing";
}

/** The unit colours with empty slots at the end removed, at least one slot kept. */
export function trimColours(slots: readonly string[]): string[] {
  let n = slots.length;
  while (n > 1 && slots[n - 1] === "") n--;
  return slots.slice(0, Math.max(1, n)).map((c) => c ?? "");
}

/** The settings to save: the current ones with the form's values over them. */
export function settingsFromForm(current: Settings, f: SettingsForm): Settings {
  const curves: Record<string, number[]> = { ...current.curves };
  for (const c of CURVE_COLOURS) curves[c] = (f.curves[c] ?? []).map((p) => readPoint(p) ?? 0);
  return {
    ...current,
    port: f.port,
    autoConnect: f.autoConnect,
    pollSeconds: Number(f.pollSeconds.trim()),
    unitColours: trimColours(f.unitColours.length ? f.unitColours : [""]),
    nextFileId: Number(f.nextFileId.trim()),
    keepPpf: f.keepPpf,
    demExportDir: f.demExportDir.trim(),
    dataDir: f.dataDir.trim(),
    learningEnabled: f.learningEnabled,
    learningMinJobs: Number(f.learningMinJobs.trim()),
    curves,
  };
}

/** Arrow up or down on a point: ±0.5 from its value (0 when invalid), to the nearest half, within 0..99. */
export function nudgePoint(text: string, up: boolean): string {
  const v = readPoint(text) ?? 0;
  const next = Math.round((v + (up ? 0.5 : -0.5)) * 2) / 2;
  return String(Math.min(99, Math.max(0, next)));
}

/** The hint of "Connect when the app starts". */
export function autoConnectHint(simulation: boolean, port: string): string {
  return "Uses " + (simulation ? "Simulation" : port || "the port above") + ", as last connected.";
}

/** The port choices: none, the ports found, and the form's port marked when it was not found. */
export function portChoices(found: readonly string[], port: string): { value: string; label: string }[] {
  const out = [{ value: "", label: "No port chosen" }, ...found.map((p) => ({ value: p, label: p }))];
  if (port && !found.includes(port)) out.push({ value: port, label: port + " (not found now)" });
  return out;
}
