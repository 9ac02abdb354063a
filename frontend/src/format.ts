// Display rules shared by every screen: numbers, counts, sizes, times, ages,
// signed changes, colours and job status badges.

export const MINUS = "\u2212";
export const DASH = "\u2013";

/** Whole numbers with "," between groups of three digits. */
export function groupDigits(n: number): string {
  if (!Number.isFinite(n)) return DASH;
  const sign = n < 0 ? "-" : "";
  const digits = String(Math.trunc(Math.abs(n)));
  return sign + digits.replace(/\B(?=(\d{3})+(?!\d))/g, ",");
}

/** "1 value", "2 values", "1 red box", "3 red boxes". */
export function counted(n: number, noun: string, plural = noun + "s"): string {
  return groupDigits(n) + " " + (n === 1 ? noun : plural);
}

/** "512 bytes", "1.5 KB", "2.25 MB". */
export function formatSize(bytes: number): string {
  if (bytes < 1024) return counted(bytes, "byte");
  if (bytes < 1024 * 1024) return (bytes / 1024).toFixed(1) + " KB";
  return (bytes / (1024 * 1024)).toFixed(2) + " MB";
}

/** An RFC 3339 text as a Date; null when unreadable or before 1900. */
export function parseTime(text: string | undefined | null): Date | null {
  if (!text) return null;
  const ms = Date.parse(text);
  if (Number.isNaN(ms)) return null;
  const d = new Date(ms);
  if (d.getFullYear() < 1900) return null;
  return d;
}

const two = (n: number) => String(n).padStart(2, "0");

function hm(d: Date): string {
  return two(d.getHours()) + ":" + two(d.getMinutes());
}

/** "14:03:09"; "" for an unreadable time. */
export function clockTime(text: string | undefined | null): string {
  const d = parseTime(text);
  return d ? hm(d) + ":" + two(d.getSeconds()) : "";
}

/** "2026-12-15 14:03" or with seconds "2026-12-15 14:03:09"; "" for an unreadable time. */
export function dateTime(text: string | undefined | null, withSeconds = false): string {
  const d = parseTime(text);
  if (!d) return "";
  const date = String(d.getFullYear()).padStart(4, "0") + "-" + two(d.getMonth() + 1) + "-" + two(d.getDate());
  return date + " " + hm(d) + (withSeconds ? ":" + two(d.getSeconds()) : "");
}

/** The short form: "today 14:03" for a time of today, else the date and time. */
export function shortDateTime(text: string | undefined | null, now: Date = new Date()): string {
  const d = parseTime(text);
  if (!d) return "";
  const today =
    d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate();
  return today ? "today " + hm(d) : dateTime(text);
}

/** "just now", "12 s ago", "3 min ago", "5 h ago", "2 d ago"; "" for an unreadable time. */
export function age(text: string | undefined | null, now: Date = new Date()): string {
  const d = parseTime(text);
  if (!d) return "";
  const seconds = Math.max(0, (now.getTime() - d.getTime()) / 1000);
  if (seconds < 5) return "just now";
  if (seconds < 60) return Math.floor(seconds) + " s ago";
  if (seconds < 3600) return Math.floor(seconds / 60) + " min ago";
  if (seconds < 86400) return Math.floor(seconds / 3600) + " h ago";
  return Math.floor(seconds / 86400) + " d ago";
}

/** A change with its sign: "+3", "−3", "0"; with decimals=1 "+1.5", "−0.3", "0.0", and "–" for not a number. */
export function signed(n: number, decimals = 0): string {
  if (!Number.isFinite(n)) return DASH;
  const shown = Math.abs(n).toFixed(decimals);
  if (Number(shown) === 0) return shown;
  return (n > 0 ? "+" : MINUS) + shown;
}

/** A value with one decimal, "–" when not a number. */
export function oneDecimal(n: number): string {
  return Number.isFinite(n) ? n.toFixed(1) : DASH;
}

const COLOUR_NAMES: Record<string, string> = { Bk: "Black", C: "Cyan", M: "Magenta", Y: "Yellow" };

/** "Black", "Cyan", "Magenta", "Yellow"; "Not used" for none; other codes as they stand. */
export function colourName(code: string | undefined | null): string {
  if (!code) return "Not used";
  return COLOUR_NAMES[code] ?? code;
}

export interface SwatchLook {
  letter: string;
  background: string;
  color: string;
}

const SWATCHES: Record<string, SwatchLook> = {
  Bk: { letter: "K", background: "#231F20", color: "#FFFFFF" },
  C: { letter: "C", background: "#00AEEF", color: "#FFFFFF" },
  M: { letter: "M", background: "#EC008C", color: "#FFFFFF" },
  Y: { letter: "Y", background: "#FFF200", color: "#231F20" },
};

/** The letter and colours of a colour swatch; a grey "–" for none or an unknown code. */
export function swatchLook(code: string | undefined | null): SwatchLook {
  return (code && SWATCHES[code]) || { letter: DASH, background: "#CED4DA", color: "#495057" };
}

/** "Unit 2 · Cyan". */
export function unitText(unit: number, colour: string | undefined | null): string {
  return "Unit " + unit + " · " + colourName(colour);
}

export type Tone = "green" | "yellow" | "red" | "gray";

export interface StatusBadgeLook {
  label: string;
  color: Tone;
  hint: string;
}

const STATUS_BADGES: Record<string, StatusBadgeLook> = {
  sent: { label: "Loaded", color: "green", hint: "Loaded and checked" },
  mismatch: { label: "Differs", color: "yellow", hint: "Loaded, but the check read showed other values" },
  uncertain: { label: "Unclear", color: "red", hint: "Sent, but the press gave no clear answer" },
  refused: { label: "Refused", color: "red", hint: "Not loaded: refused or nothing sent" },
  sending: { label: "Not finished", color: "gray", hint: "The app stopped during the send" },
};

/**
 * The badge of a job status. A job still "sending" whose record carries a
 * message is one whose send ended but whose outcome could not be saved: the
 * app did not stop, so the badge says what happened instead.
 */
export function statusBadge(status: string, message = ""): StatusBadgeLook {
  if (status === "sending" && message) return { label: "Not saved", color: "yellow", hint: message };
  return (
    (Object.prototype.hasOwnProperty.call(STATUS_BADGES, status) ? STATUS_BADGES[status] : undefined) ?? {
      label: status || "unknown",
      color: "gray",
      hint: status,
    }
  );
}
