// Turning whatever a failure carries into the text the operator reads.

const UNKNOWN = "Unknown error";

/** The error text of any failure: a backend text, an Error, or anything thrown. */
export function errorText(e: unknown): string {
  if (e === null || e === undefined) return UNKNOWN;
  if (typeof e === "string") return e.trim() || UNKNOWN;
  if (e instanceof Error) {
    const message = typeof e.message === "string" ? e.message.trim() : "";
    return message || (typeof e.name === "string" && e.name.trim()) || UNKNOWN;
  }
  if (typeof e === "object") {
    const message = (e as { message?: unknown }).message;
    if (typeof message === "string" && message.trim() !== "") return message.trim();
  }
  try {
    const json = JSON.stringify(e);
    if (json !== undefined) return json;
  } catch {
    // BigInt or a cycle: no JSON form.
  }
  return String(e);
}

/** Screens show error texts with the first letter in capitals. */
export function capitalise(s: string): string {
  if (s === "") return s;
  const first = String.fromCodePoint(s.codePointAt(0)!);
  return first.toUpperCase() + s.slice(first.length);
}

/** errorText, ready to show. */
export function shownError(e: unknown): string {
  return capitalise(errorText(e));
}

/** The bridge's error for an operation the backend does not offer. */
export function noMethodError(op: string): Error {
  return new Error("The backend has no method " + op + ". Update the app.");
}

export const NOT_CONNECTED =
  "The backend is not connected. Restart the program.";
