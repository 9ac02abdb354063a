// The application context that every screen shares: what the program last
// told the page, the open tab, the prepared job, and the actions on them.
import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from "react";
import * as bridge from "./bridge";
import { contact, isNoAnswer, retryDelayMs } from "./contact";
import { isPpfName } from "./drop";
import { shownError } from "./errors";
import { normaliseMachine } from "./normalise";
import { closeToast, orToast, toast } from "./toasts";
import type { AppState, MachineState, Prepared, Settings } from "./types";

export type TabName = "load" | "press" | "history" | "learning" | "settings";

export interface JobFocus {
  id: string;
  simulation: boolean;
  /** Date.now() of the request, so that asking twice for the same job is seen. */
  at: number;
}

export interface AppContextValue {
  appState: AppState;
  machine: MachineState;
  settings: Settings;
  /** Raised whenever job data may have changed; screens showing job data reload on change. */
  dataVersion: number;
  tab: TabName;
  setTab(tab: TabName): void;
  prepared: Prepared | null;
  preparing: boolean;
  /** The name of the file being prepared; "" while the file dialog has not told it yet. */
  preparingName: string;
  /** The page gets no answer from the program (it stopped, or the window's bridge failed). */
  lostContact: boolean;
  jobFocus: JobFocus | null;
  demo: boolean;
  /** Reads the app state again (with its machine state and settings). */
  refresh(): Promise<void>;
  bump(): void;
  /** Opens a PPF through the program's file dialog. */
  openPpf(): Promise<void>;
  /** Prepares a dropped file, or one chosen with the browser's file picker. */
  loadPpfFile(file: File): Promise<void>;
  /** Tries to reach the program at once (while contact is lost). */
  retryContact(): void;
  showJob(id: string, simulation: boolean): void;
  /**
   * Prepares a job's PPF again with that job's final values as the plan (the
   * kept copy, else the PPF the operator opens) and shows it on the Load tab.
   */
  repeatJob(id: string, simulation: boolean, copyKept: boolean): Promise<void>;
  setMachine(state: MachineState): void;
  /** Takes settings that a save returned. */
  setSettings(settings: Settings): void;
}

/**
 * The context value behind a stable object, so that a screen can take only the
 * parts it shows: a reading arrives every few seconds and must not redraw the
 * job list or the settings form.
 */
export class AppStore {
  private listeners = new Set<() => void>();
  constructor(private value: AppContextValue) {}
  get = (): AppContextValue => this.value;
  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
  set(value: AppContextValue): void {
    if (value === this.value) return;
    this.value = value;
    for (const l of [...this.listeners]) l();
  }
}

const AppContext = createContext<AppStore | null>(null);

function useStore(): AppStore {
  const store = useContext(AppContext);
  if (!store) throw new Error("useApp outside the app context");
  return store;
}

/** Whether two picks hold the same things: the same value, or objects with the same members. */
export function samePick(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) || Array.isArray(b)) return false;
  const ka = Object.keys(a);
  if (ka.length !== Object.keys(b).length) return false;
  return ka.every((k) => Object.prototype.hasOwnProperty.call(b, k) && Object.is((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k]));
}

/** The context's store itself, for reading it in a timer or handler without drawing on its changes. */
export const useAppStore = useStore;

/** The whole context; the component draws again on every change of any part. */
export function useApp(): AppContextValue {
  const store = useStore();
  return useSyncExternalStore(store.subscribe, store.get);
}

/**
 * Part of the context (one value, or an object of values); the component
 * draws again only when that part changes.
 */
export function useAppPick<T>(pick: (v: AppContextValue) => T): T {
  const store = useStore();
  const last = useRef<{ value: T } | null>(null);
  const snapshot = () => {
    const next = pick(store.get());
    if (last.current && samePick(last.current.value, next)) return last.current.value;
    last.current = { value: next };
    return next;
  };
  return useSyncExternalStore(store.subscribe, snapshot);
}

/**
 * Like useAppPick, but only while `shown` holds for the context: a screen that
 * is hidden keeps what it last drew and is not drawn again on readings until
 * it is shown again.
 */
export function useAppPickWhileShown<T>(shown: (v: AppContextValue) => boolean, pick: (v: AppContextValue) => T): T {
  const store = useStore();
  const last = useRef<{ value: T } | null>(null);
  const snapshot = () => {
    const v = store.get();
    if (last.current && !shown(v)) return last.current.value;
    const next = pick(v);
    if (last.current && samePick(last.current.value, next)) return last.current.value;
    last.current = { value: next };
    return next;
  };
  return useSyncExternalStore(store.subscribe, snapshot);
}

/** For tests and tools that render a screen with a context of their own. */
export const AppContextProvider = AppContext.Provider;

export function AppProvider({ initial, children }: { initial: AppState; children: ReactNode }) {
  const [appState, setAppState] = useState<AppState>(initial);
  const [machine, setMachine] = useState<MachineState>(initial.machine);
  const [settings, setSettings] = useState<Settings>(initial.settings);
  const [dataVersion, setDataVersion] = useState(0);
  const [tab, setTab] = useState<TabName>("load");
  const [prepared, setPrepared] = useState<Prepared | null>(null);
  const [preparing, setPreparing] = useState(false);
  const [preparingName, setPreparingName] = useState("");
  const [jobFocus, setJobFocus] = useState<JobFocus | null>(null);
  const lostContact = useSyncExternalStore(contact.subscribe, contact.lost);
  // The ref sees a running preparation at once, before React re-renders.
  const preparingRef = useRef(false);
  // The failure of the last preparation stays on show until the next job.
  const prepareFailure = useRef<string | null>(null);

  const refresh = useCallback(async () => {
    await orToast(
      "Could not read the app state",
      async () => {
        const s = await bridge.getAppState();
        setAppState(s);
        setMachine(s.machine);
        setSettings(s.settings);
      },
      // Lost contact has its own screen.
      isNoAnswer,
    );
  }, []);

  const bump = useCallback(() => setDataVersion((v) => v + 1), []);

  // Taking the preparation (the ref, at once) and showing it are apart: for
  // a file the page reads, the screen shows it once the request has left, so
  // that drawing that state does not hold the request back.
  const claimPreparing = () => {
    if (preparingRef.current) return false;
    preparingRef.current = true;
    closeToast(prepareFailure.current);
    prepareFailure.current = null;
    return true;
  };
  const showPreparing = (name: string) => {
    if (!preparingRef.current) return;
    setPreparingName(name);
    setPreparing(true);
  };
  const startPreparing = (name: string) => {
    if (preparingRef.current) return false;
    preparingRef.current = true;
    closeToast(prepareFailure.current);
    prepareFailure.current = null;
    setPreparingName(name);
    setPreparing(true);
    return true;
  };
  const stopPreparing = () => {
    preparingRef.current = false;
    setPreparing(false);
    setPreparingName("");
  };
  const prepareFailed = (name: string, e: unknown) => {
    prepareFailure.current = toast.error(
      "This PPF cannot be used",
      (name ? name + ": " : "") + shownError(e) + (isNoAnswer(e) ? " (no answer from the program)" : ""),
    );
  };

  const openPpf = useCallback(async () => {
    // In a browser the program has no file dialog: the browser's own picker
    // gives the file, which the page reads and hands over as a drop does.
    if (bridge.backendKind === "http") {
      if (preparingRef.current) return;
      const file = await pickFile(".ppf,.PPF");
      if (file) await loadPpfFileRef.current(file);
      return;
    }
    if (!startPreparing("")) return;
    try {
      const job = await bridge.openPPF();
      if (job) {
        setPrepared(job);
        setTab("load");
        void refresh();
      }
    } catch (e) {
      prepareFailed("", e);
    } finally {
      stopPreparing();
    }
  }, [refresh]);

  const loadPpfFile = useCallback(
    async (file: File) => {
      if (!isPpfName(file.name)) {
        toast.error("Not a PPF file", file.name + ": drop a .ppf print job file.");
        return;
      }
      if (!claimPreparing()) return;
      let left = false;
      try {
        const job = await bridge.preparePPFData(file, () => {
          left = true;
          showPreparing(file.name);
          setTab("load");
        });
        setPrepared(job);
        void refresh();
      } catch (e) {
        prepareFailed(file.name, e);
      } finally {
        // A file that could not be read still brings the Load tab up.
        if (!left) setTab("load");
        stopPreparing();
      }
    },
    [refresh],
  );

  const loadPpfFileRef = useRef(loadPpfFile);
  loadPpfFileRef.current = loadPpfFile;

  // Contact back (an answer, or the event stream open again): catch up with
  // whatever happened meanwhile.
  const wasLost = useRef(false);
  useEffect(() => {
    if (lostContact) {
      wasLost.current = true;
    } else if (wasLost.current) {
      wasLost.current = false;
      void refresh().then(bump);
    }
  }, [lostContact, refresh, bump]);

  // While contact is lost: try again, quickly at first, then every 5 s; an
  // answer brings the page up to date with whatever happened meanwhile.
  const [retryNow, setRetryNow] = useState(0);
  const retryContact = useCallback(() => setRetryNow((n) => n + 1), []);
  useEffect(() => {
    if (!lostContact) return;
    let live = true;
    let attempt = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const tryOnce = async () => {
      try {
        const s = await bridge.getAppState();
        if (!live) return;
        setAppState(s);
        setMachine(s.machine);
        setSettings(s.settings);
        setDataVersion((v) => v + 1);
      } catch {
        if (live) timer = setTimeout(() => void tryOnce(), retryDelayMs(attempt++));
      }
    };
    timer = setTimeout(() => void tryOnce(), retryNow > 0 ? 0 : retryDelayMs(attempt++));
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [lostContact, retryNow]);

  const repeatJob = useCallback(
    async (id: string, simulation: boolean, copyKept: boolean) => {
      // A browser has no file dialog of the program: without a kept copy its
      // own picker gives the file.
      let file: File | null = null;
      if (bridge.backendKind === "http" && !copyKept) {
        if (preparingRef.current) return;
        file = await pickFile(".ppf,.PPF");
        if (!file) return;
      }
      if (file ? !claimPreparing() : !startPreparing("")) return;
      try {
        const job = file
          ? await bridge.repeatJobData(id, simulation, file, () => showPreparing(file.name))
          : await bridge.repeatJob(id, simulation);
        if (job) {
          setPrepared(job);
          setTab("load");
          void refresh();
        }
      } catch (e) {
        prepareFailure.current = toast.error("These values cannot be used again", shownError(e));
      } finally {
        stopPreparing();
      }
    },
    [refresh],
  );

  const showJob = useCallback((id: string, simulation: boolean) => {
    setJobFocus({ id, simulation, at: Date.now() });
    setTab("history");
  }, []);

  // The three events, subscribed once.
  useEffect(() => {
    const offs = [
      bridge.subscribe("machine", (payload) => {
        if (payload !== null && typeof payload === "object") setMachine(normaliseMachine(payload));
      }),
      bridge.subscribe("tracked", () => bump()),
      bridge.subscribe("jobs", () => {
        void refresh().then(bump);
      }),
    ];
    return () => offs.forEach((off) => off());
  }, [refresh, bump]);

  const value = useMemo<AppContextValue>(
    () => ({
      appState,
      machine,
      settings,
      dataVersion,
      tab,
      setTab,
      prepared,
      preparing,
      preparingName,
      lostContact,
      jobFocus,
      demo: bridge.isDemo,
      refresh,
      bump,
      openPpf,
      loadPpfFile,
      retryContact,
      showJob,
      repeatJob,
      setMachine,
      setSettings,
    }),
    [
      appState,
      machine,
      settings,
      dataVersion,
      tab,
      prepared,
      preparing,
      preparingName,
      lostContact,
      jobFocus,
      refresh,
      bump,
      openPpf,
      loadPpfFile,
      retryContact,
      showJob,
      repeatJob,
    ],
  );

  // The screens that use a changed part hear of it before the browser paints.
  const [store] = useState(() => new AppStore(value));
  useLayoutEffect(() => store.set(value), [store, value]);

  return <AppContext.Provider value={store}>{children}</AppContext.Provider>;
}

/**
 * The browser's file picker; null when the operator cancels. Called from a
 * click, so the picker may open.
 */
function pickFile(accept: string): Promise<File | null> {
  return new Promise((resolve) => {
    const input = document.createElement("input");
    input.type = "file";
    input.accept = accept;
    input.style.display = "none";
    const done = (file: File | null) => {
      input.remove();
      resolve(file);
    };
    input.addEventListener("change", () => done(input.files?.[0] ?? null), { once: true });
    input.addEventListener("cancel", () => done(null), { once: true });
    document.body.appendChild(input);
    input.click();
  });
}
