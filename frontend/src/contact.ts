// Whether the page can reach the program. A call that gets no answer at all
// (the program is gone, the window's bridge failed) or an event stream that
// drops marks contact as lost; any answer, even an error, marks it back.

export const LOST_CONTACT = "Lost contact with Inkhaven";

/** A call that got no answer: whatever it asked for may or may not have happened. */
export class NoAnswerError extends Error {
  readonly noAnswer = true;
  constructor(cause: string) {
    super("No answer from Inkhaven: " + cause);
    this.name = "NoAnswerError";
  }
}

export function isNoAnswer(e: unknown): e is NoAnswerError {
  return e instanceof Error && (e as Partial<NoAnswerError>).noAnswer === true;
}

/**
 * Whether a failure of a call means that no answer came: fetch rejects with a
 * TypeError when the connection fails ("Failed to fetch" in Chromium,
 * "NetworkError when attempting to fetch resource." in Firefox, "Load failed"
 * in WebKit); the window's bridge marks its own failures.
 */
export function meansNoAnswer(e: unknown): boolean {
  if (isNoAnswer(e)) return true;
  if (!(e instanceof Error)) return false;
  if (e.name === "TypeError" && /fetch|network|load failed/i.test(e.message)) return true;
  return (e as { bridgeFailed?: boolean }).bridgeFailed === true;
}

type Listener = () => void;

class Contact {
  private lostNow = false;
  private reason = "";
  private readonly listeners = new Set<Listener>();

  lost = (): boolean => this.lostNow;
  why = (): string => this.reason;

  markLost(reason: string): void {
    if (this.lostNow && this.reason === reason) return;
    this.lostNow = true;
    this.reason = reason;
    this.notify();
  }

  markAlive(): void {
    if (!this.lostNow) return;
    this.lostNow = false;
    this.reason = "";
    this.notify();
  }

  subscribe = (l: Listener): (() => void) => {
    this.listeners.add(l);
    return () => {
      this.listeners.delete(l);
    };
  };

  private notify(): void {
    for (const l of [...this.listeners]) l();
  }
}

export const contact = new Contact();

/** Seconds between tries to reach the program again: quick at first, then every 5 s. */
export function retryDelayMs(attempt: number): number {
  return Math.min(5000, 1000 * (attempt + 1));
}
