// The one way the page reaches the program: one async function per backend
// operation, each result normalised. Four backends answer behind the same
// functions; which one is picked once, at start, in chooseBackend below.
import { contact, meansNoAnswer, NoAnswerError } from "./contact";
import { readFileBase64, readFileBytes } from "./drop";
import { errorText, NOT_CONNECTED } from "./errors";
import { normaliseJobRows, type JobRowsAnswer } from "./tabs/history/jobRows";
import {
  normaliseAppState,
  normaliseJobDetail,
  normaliseJobList,
  normaliseLearning,
  normaliseMachine,
  normaliseOptionalPrepared,
  normalisePorts,
  normalisePrepared,
  normaliseRollerOutcome,
  normaliseSendResult,
  normaliseSettings,
} from "./normalise";
import type {
  AppState,
  EventName,
  JobDetail,
  JobSummary,
  LearningInfo,
  MachineState,
  Prepared,
  RollerOutcome,
  RollerRequest,
  SendJobRequest,
  SendJobResult,
  Settings,
} from "./types";

export type BackendKind = "shell" | "webview" | "http" | "demo" | "missing";

export interface Backend {
  kind: BackendKind;
  /** Runs one operation; rejects with the backend's error text or value. */
  call(op: string, args: unknown[]): Promise<unknown>;
  /** Registers a handler for one event; returns the function that unsubscribes. */
  subscribe(name: EventName, handler: (payload: unknown) => void): () => void;
  /**
   * Runs an operation whose last argument is a file's content, sending the
   * file's bytes as they are; a backend without it gets the content in Base64.
   */
  callWithBytes?(op: string, args: unknown[], bytes: ArrayBuffer): Promise<unknown>;
}

type Handler = (payload: unknown) => void;

/** The desktop window's side of the page: set up by the shell backend. */
interface ShellHooks {
  reply(id: number, ok: boolean, value: unknown): void;
  event(name: string, payload: unknown): void;
}

/** The Windows window's web messages (the browser runtime's window.chrome.webview). */
interface WebViewPort {
  postMessage(message: unknown): void;
  addEventListener(type: "message", listener: (e: { data: unknown }) => void): void;
}

interface ShellWindow {
  webkit?: { messageHandlers?: { inkhaven?: { postMessage(message: string): void } } };
  chrome?: { webview?: WebViewPort };
  __inkhaven?: ShellHooks;
}

class Emitter {
  private handlers = new Map<string, Set<Handler>>();
  on(name: string, handler: Handler): () => void {
    let set = this.handlers.get(name);
    if (!set) this.handlers.set(name, (set = new Set()));
    set.add(handler);
    return () => set!.delete(handler);
  }
  emit(name: string, payload: unknown): void {
    for (const h of [...(this.handlers.get(name) ?? [])]) h(payload);
  }
  count(name: string): number {
    return this.handlers.get(name)?.size ?? 0;
  }
}

/** A failure of the window's bridge itself: the call never reached the program. */
function bridgeFailure(e: unknown): Error {
  const out = new Error(errorText(e)) as Error & { bridgeFailed: boolean };
  out.bridgeFailed = true;
  return out;
}

/** The answer of POST /api/call (the HTTP bridge's, or the GTK window's for a file): {result} or {error}. */
async function answer(res: Response): Promise<unknown> {
  let body: { result?: unknown; error?: unknown } = {};
  try {
    body = (await res.json()) as typeof body;
  } catch {
    throw new Error("The program answered " + res.status + " " + res.statusText);
  }
  if (body !== null && typeof body === "object" && "error" in body) throw body.error;
  if (!res.ok) throw new Error("The program answered " + res.status + " " + res.statusText);
  return body?.result ?? null;
}

/** The operation and the other arguments of a call with a file, as the address's query. */
function fileCallQuery(op: string, args: unknown[]): string {
  return "op=" + encodeURIComponent(op) + "&args=" + encodeURIComponent(JSON.stringify(args));
}

/** The desktop window: a WebKit message handler for calls, evaluated hooks for replies and events. */
export function shellBackend(win: ShellWindow & Window): Backend {
  const pending = new Map<number, { resolve(v: unknown): void; reject(e: unknown): void }>();
  const events = new Emitter();
  let nextId = 1;
  win.__inkhaven = {
    reply(id, ok, value) {
      const p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      if (ok) p.resolve(value);
      else p.reject(value);
    },
    event(name, payload) {
      events.emit(name, payload);
    },
  };
  return {
    kind: "shell",
    call(op, args) {
      const handler = win.webkit?.messageHandlers?.inkhaven;
      if (!handler) return Promise.reject(bridgeFailure(NOT_CONNECTED));
      const id = nextId++;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        try {
          handler.postMessage(JSON.stringify({ id, op, args }));
        } catch (e) {
          pending.delete(id);
          reject(bridgeFailure(e));
        }
      });
    },
    // A file goes as its bytes, posted to the window's own scheme in the HTTP
    // bridge's form: a message would carry it as a Base64 text a third
    // larger, read, copied and parsed on both sides. The body is the
    // ArrayBuffer, never a Blob: WebKitGTK crashes the program reading a
    // Blob body of its scheme.
    callWithBytes: async (op, args, bytes) => {
      let res: Response;
      try {
        res = await win.fetch("/api/call?" + fileCallQuery(op, args), {
          method: "POST",
          headers: { "Content-Type": "application/octet-stream" },
          body: bytes,
        });
      } catch (e) {
        throw bridgeFailure(e);
      }
      return answer(res);
    },
    subscribe(name, handler) {
      return events.on(name, handler);
    },
  };
}

/**
 * The Windows window: calls go out as web messages (a JSON text each), and
 * {type: "reply", id, ok, value} and {type: "event", name, payload} come back.
 */
export function webviewBackend(port: WebViewPort): Backend {
  const pending = new Map<number, { resolve(v: unknown): void; reject(e: unknown): void }>();
  const events = new Emitter();
  let nextId = 1;
  port.addEventListener("message", (e) => {
    const m = e.data as { type?: unknown; id?: unknown; ok?: unknown; value?: unknown; name?: unknown; payload?: unknown };
    if (m === null || typeof m !== "object") return;
    if (m.type === "reply" && typeof m.id === "number") {
      const p = pending.get(m.id);
      if (!p) return;
      pending.delete(m.id);
      if (m.ok === true) p.resolve(m.value);
      else p.reject(m.value);
    } else if (m.type === "event" && typeof m.name === "string") {
      events.emit(m.name, m.payload ?? null);
    }
  });
  return {
    kind: "webview",
    call(op, args) {
      const id = nextId++;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        try {
          port.postMessage(JSON.stringify({ id, op, args }));
        } catch (e) {
          pending.delete(id);
          reject(e);
        }
      });
    },
    subscribe(name, handler) {
      return events.on(name, handler);
    },
  };
}

/** Inside the window, but the window did not bind the program: every call fails. */
export function missingBackend(): Backend {
  return {
    kind: "missing",
    call: () => Promise.reject(bridgeFailure(NOT_CONNECTED)),
    subscribe: () => () => {},
  };
}

/** `inkhaven serve`: POST /api/call and Server-Sent Events, with the token of the page's own address. */
export function httpBackend(token: string, fetcher: typeof fetch = fetch.bind(globalThis)): Backend {
  const events = new Emitter();
  let source: EventSource | null = null;
  const listening = new Set<string>();

  const forward = (name: string) => (e: Event) => {
    let payload: unknown;
    try {
      payload = JSON.parse((e as MessageEvent<string>).data);
    } catch {
      return;
    }
    events.emit(name, payload);
  };
  // The stream drops when the program goes: the browser tries again by
  // itself, and gives up only when the program answers with an error; then
  // the stream is opened anew once calls get answers again.
  const open = () => {
    const s = new EventSource("api/events?token=" + encodeURIComponent(token));
    s.onopen = () => contact.markAlive();
    s.onerror = () => {
      if (s.readyState !== EventSource.OPEN) contact.markLost("The event stream from the program stopped.");
    };
    for (const name of listening) s.addEventListener(name, forward(name));
    source = s;
  };
  contact.subscribe(() => {
    if (!contact.lost() && source && source.readyState === EventSource.CLOSED) open();
  });
  const listen = (name: string) => {
    if (typeof EventSource === "undefined") return;
    if (!source) open();
    if (listening.has(name)) return;
    listening.add(name);
    source!.addEventListener(name, forward(name));
  };

  return {
    kind: "http",
    async call(op, args) {
      const res = await fetcher("api/call", {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Inkhaven-Token": token },
        body: JSON.stringify({ op, args }),
      });
      return answer(res);
    },
    // The file's bytes are the body, the operation and the other arguments
    // are in the address: no Base64 and no large JSON text on the page.
    async callWithBytes(op, args, bytes) {
      const res = await fetcher("api/call?" + fileCallQuery(op, args), {
        method: "POST",
        headers: { "Content-Type": "application/octet-stream", "X-Inkhaven-Token": token },
        // As a Blob: the browser hands it on whole, where an ArrayBuffer body
        // is copied on the page's thread (some 100 ms for a 3 MB job).
        body: new Blob([bytes]),
      });
      return answer(res);
    },
    subscribe(name, handler) {
      listen(name);
      return events.on(name, handler);
    },
  };
}

/** The sample-data backend of `npm run dev`, loaded only there. */
function demoBackend(): Backend {
  // Left out of the program's own build.
  if (!import.meta.env.DEV) return missingBackend();
  const loaded = import("./demo/demoBackend").then((m) => m.createDemoBackend());
  return {
    kind: "demo",
    call: (op, args) => loaded.then((b) => b.call(op, args)),
    subscribe(name, handler) {
      const slot: { off?: () => void; cancelled: boolean } = { cancelled: false };
      void loaded.then((b) => {
        if (!slot.cancelled) slot.off = b.subscribe(name, handler);
      });
      return () => {
        slot.cancelled = true;
        slot.off?.();
      };
    },
  };
}

/** Whether the page runs inside the program's own window. */
export function insideShell(win: ShellWindow & { location: { protocol: string; hostname?: string } }): boolean {
  return (
    win.location.protocol === "inkhaven:" ||
    win.location.hostname === "inkhaven.localhost" ||
    Boolean(win.webkit?.messageHandlers?.inkhaven) ||
    Boolean(win.chrome?.webview)
  );
}

/**
 * The backend, decided once: the window's message handler (GTK) or web
 * messages (Windows), else the HTTP bridge that served this page, else
 * (development server only) sample data.
 */
export function chooseBackend(win: (ShellWindow & Window) | undefined, dev: boolean): Backend {
  if (!win) return missingBackend();
  if (win.webkit?.messageHandlers?.inkhaven) return shellBackend(win);
  if (win.chrome?.webview) return webviewBackend(win.chrome.webview);
  if (insideShell(win)) return missingBackend();
  const token = takeToken(win);
  if (token !== null || !dev) return httpBackend(token ?? "");
  return demoBackend();
}

/** Where the page keeps the token once it is out of the address: the state of its history entry. */
const TOKEN_STATE_KEY = "inkhavenToken";

interface TokenWindow {
  location: { search: string; pathname?: string; hash?: string };
  history?: Pick<History, "state" | "replaceState">;
}

/**
 * The token of `inkhaven serve` from the page's address, which is then
 * rewritten without it, so that neither the address bar nor the browser's
 * history shows it. The history entry keeps it in its state, where a reload
 * of the page finds it again.
 */
export function takeToken(win: TokenWindow): string | null {
  const params = new URLSearchParams(win.location.search);
  const fromAddress = params.get("token");
  const state: unknown = win.history?.state;
  const record = state !== null && typeof state === "object" ? (state as Record<string, unknown>) : {};
  if (fromAddress === null) {
    const kept = record[TOKEN_STATE_KEY];
    return typeof kept === "string" ? kept : null;
  }
  params.delete("token");
  const query = params.toString();
  try {
    win.history?.replaceState(
      { ...record, [TOKEN_STATE_KEY]: fromAddress },
      "",
      (win.location.pathname ?? "/") + (query ? "?" + query : "") + (win.location.hash ?? ""),
    );
  } catch {
    // The address keeps the token; the page works all the same.
  }
  return fromAddress;
}

const backend: Backend = chooseBackend(
  typeof window === "undefined" ? undefined : (window as ShellWindow & Window),
  import.meta.env.DEV,
);

export const backendKind: BackendKind = backend.kind;
export const isDemo = backend.kind === "demo";

/** Calls one operation; a failure becomes an Error carrying the operator's text. */
export async function callOp(op: string, args: unknown[], via: Backend = backend): Promise<unknown> {
  let value: unknown;
  try {
    value = await via.call(op, args);
  } catch (e) {
    if (meansNoAnswer(e)) {
      contact.markLost(errorText(e));
      throw new NoAnswerError(errorText(e));
    }
    // An error the program answered is an answer.
    contact.markAlive();
    // Its text is all there is to it (and the page's library has no `cause` yet).
    // eslint-disable-next-line preserve-caught-error
    throw new Error(errorText(e));
  }
  contact.markAlive();
  return value;
}

/**
 * Calls an operation whose last argument is the content of `file` in Base64
 * (or, to a backend that takes them, the file's bytes as they are).
 * The file is read first: a read failure is the file's, not the program's.
 * `sent` is told once the call has left (not when the read failed), so that
 * what the page draws for a running call waits until the request is on its
 * way instead of delaying it.
 */
export async function callOpWithFile(
  op: string,
  args: unknown[],
  file: Blob & { name: string },
  via: Backend = backend,
  sent?: () => void,
): Promise<unknown> {
  let pending: Promise<unknown>;
  if (via.callWithBytes) {
    const bytes = await readFileBytes(file);
    pending = callOp(op, args, { ...via, call: (o, a) => via.callWithBytes!(o, a, bytes) });
  } else {
    const content = await readFileBase64(file);
    pending = callOp(op, [...args, content], via);
  }
  sent?.();
  return pending;
}

/** Subscribes to one event; failures while subscribing or unsubscribing are ignored. */
export function subscribe(name: EventName, handler: (payload: unknown) => void, via: Backend = backend): () => void {
  try {
    const off = via.subscribe(name, handler);
    return () => {
      try {
        off();
      } catch {
        // nothing to do
      }
    };
  } catch {
    return () => {};
  }
}

export const getAppState = async (): Promise<AppState> => normaliseAppState(await callOp("GetAppState", []));
export const listPorts = async (): Promise<string[]> => normalisePorts(await callOp("ListPorts", []));
export const connect = async (port: string, simulation: boolean): Promise<MachineState> =>
  normaliseMachine(await callOp("Connect", [port, simulation]));
export const disconnect = async (): Promise<MachineState> => normaliseMachine(await callOp("Disconnect", []));
export const readNow = async (): Promise<MachineState> => normaliseMachine(await callOp("ReadNow", []));
export const simulateOperator = async (unit: number, key: number, change: number): Promise<void> => {
  await callOp("SimulateOperator", [unit, key, change]);
};
export const simulateRestart = async (): Promise<void> => {
  await callOp("SimulateRestart", []);
};
export const setRollerModes = async (requests: RollerRequest[]): Promise<RollerOutcome> =>
  normaliseRollerOutcome(await callOp("SetRollerModes", [requests]));
export const openPPF = async (): Promise<Prepared | null> => normaliseOptionalPrepared(await callOp("OpenPPF", []));
/** Prepares a dropped (or picked) file: PreparePPFData with its name and content. */
/** `sent`: see callOpWithFile. */
export const preparePPFData = async (file: Blob & { name: string }, sent?: () => void): Promise<Prepared> =>
  normalisePrepared(await callOpWithFile("PreparePPFData", [file.name], file, backend, sent));
export const sendToMachine = async (request: SendJobRequest): Promise<SendJobResult> =>
  normaliseSendResult(await callOp("SendToMachine", [request]));
export const listJobs = async (simulation: boolean): Promise<JobSummary[]> =>
  normaliseJobList(await callOp("ListJobs", [simulation]));
/** The History tab's list, as changes since the listing it holds (0: the whole list). */
export const listJobRows = async (simulation: boolean, since: number, shownActive: string): Promise<JobRowsAnswer> =>
  normaliseJobRows(await callOp("ListJobRows", [simulation, since, shownActive]), simulation);
export const getJob = async (id: string, simulation: boolean): Promise<JobDetail> =>
  normaliseJobDetail(await callOp("GetJob", [id, simulation]));
export const openJobFolder = async (id: string, simulation: boolean): Promise<void> => {
  await callOp("OpenJobFolder", [id, simulation]);
};
export const openDataFolder = async (): Promise<void> => {
  await callOp("OpenDataFolder", []);
};
/** A new preparation of a job's PPF, planned from that job's final values; null when the operator cancelled. */
export const repeatJob = async (id: string, simulation: boolean): Promise<Prepared | null> =>
  normaliseOptionalPrepared(await callOp("RepeatJob", [id, simulation]));
/** The same with the PPF read by the page (a browser has no file dialog of the program). */
export const repeatJobData = async (
  id: string,
  simulation: boolean,
  file: Blob & { name: string },
  sent?: () => void,
): Promise<Prepared> => normalisePrepared(await callOpWithFile("RepeatJobData", [id, simulation, file.name], file, backend, sent));
/** Writes a CSV text to a file the operator names in the save dialog; "" when cancelled. */
export const saveCsv = async (defaultName: string, text: string): Promise<string> => {
  const v = await callOp("SaveCSV", [defaultName, text]);
  return typeof v === "string" ? v : "";
};
export const getLearning = async (): Promise<LearningInfo> => normaliseLearning(await callOp("GetLearning", []));
export const getDefaultSettings = async (): Promise<Settings> =>
  normaliseSettings(await callOp("GetDefaultSettings", []));
export const saveSettings = async (settings: Settings): Promise<Settings> =>
  normaliseSettings(await callOp("SaveSettings", [settings]));
export const chooseFolder = async (title: string, defaultFolder: string): Promise<string> => {
  const v = await callOp("ChooseFolder", [title, defaultFolder]);
  return typeof v === "string" ? v : "";
};

/** For tests: the emitter the backends use. */
export { Emitter };
