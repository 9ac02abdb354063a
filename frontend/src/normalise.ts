// Every backend result passes through here once, so that screens never meet a
// null list or a missing text. Lists that come as null (or as anything that is
// not a list) become empty lists, nested lists too.
import type {
  AppState,
  ColourModel,
  FileRef,
  JobDetail,
  JobDetailUnit,
  JobSummary,
  KeyZones,
  LearningInfo,
  MachineState,
  Prepared,
  PreparedUnit,
  RepeatSource,
  RollerOutcome,
  RollerSwitch,
  SendJobResult,
  Settings,
  Snapshot,
  TimelineEntry,
  TrackedInfo,
} from "./types";

type Raw = Record<string, unknown>;

function obj(v: unknown): Raw {
  return v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Raw) : {};
}
export function list<T = unknown>(v: unknown): T[] {
  return Array.isArray(v) ? (v as T[]) : [];
}
function text(v: unknown): string {
  return typeof v === "string" ? v : "";
}
function num(v: unknown): number {
  return typeof v === "number" && Number.isFinite(v) ? v : 0;
}
function bool(v: unknown): boolean {
  return v === true;
}
/** A text that counts as absent when null or empty. */
function optText(v: unknown): string | undefined {
  return typeof v === "string" && v !== "" ? v : undefined;
}
function numbers(v: unknown): number[] {
  return list(v).map((x) => (typeof x === "number" ? x : Number.NaN));
}
function rows(v: unknown): number[][] {
  return list(v).map(numbers);
}

export function normaliseSnapshot(v: unknown): Snapshot {
  const s = obj(v);
  const out: Snapshot = { time: text(s.time), keys: rows(s.keys), fr: numbers(s.fr), status: text(s.status) };
  if (optText(s.alt)) out.alt = text(s.alt);
  if (optText(s.modes)) out.modes = text(s.modes);
  return out;
}

export function normaliseRollerSwitch(v: unknown): RollerSwitch {
  const s = obj(v);
  return {
    id: num(s.id),
    unit: num(s.unit),
    roller: text(s.roller),
    from: text(s.from),
    to: text(s.to),
    status: text(s.status),
    sentAt: text(s.sentAt),
    ackMs: typeof s.ackMs === "number" ? s.ackMs : -1,
    doneMs: num(s.doneMs),
    now: text(s.now),
    message: text(s.message),
  };
}

export function normaliseMachine(v: unknown): MachineState {
  const s = obj(v);
  const out: MachineState = {
    connected: bool(s.connected),
    simulation: bool(s.simulation),
    port: text(s.port),
    units: num(s.units),
    zones: num(s.zones),
    configRaw: text(s.configRaw),
    busy: text(s.busy),
    pollSeconds: num(s.pollSeconds),
    errorsInARow: num(s.errorsInARow),
    rollers: list(s.rollers).map(normaliseRollerSwitch),
    rollerSwitching: bool(s.rollerSwitching),
  };
  if (optText(s.lastPoll)) out.lastPoll = text(s.lastPoll);
  if (optText(s.lastError)) out.lastError = text(s.lastError);
  if (s.last !== null && typeof s.last === "object") out.last = normaliseSnapshot(s.last);
  return out;
}

export function normaliseSettings(v: unknown): Settings {
  const s = obj(v);
  const curves: Record<string, number[]> = {};
  for (const [colour, curve] of Object.entries(obj(s.curves))) curves[colour] = numbers(curve);
  return {
    dataDir: text(s.dataDir),
    port: text(s.port),
    simulation: bool(s.simulation),
    autoConnect: bool(s.autoConnect),
    pollSeconds: num(s.pollSeconds),
    unitColours: list(s.unitColours).map(text),
    nextFileId: num(s.nextFileId),
    keepPpf: bool(s.keepPpf),
    demExportDir: text(s.demExportDir),
    learningEnabled: bool(s.learningEnabled),
    learningMinJobs: num(s.learningMinJobs),
    curves,
  };
}

export function normaliseJobSummary(v: unknown): JobSummary {
  const s = obj(v);
  const out: JobSummary = {
    id: text(s.id),
    name: text(s.name),
    created: text(s.created),
    status: text(s.status),
    message: text(s.message),
    simulation: bool(s.simulation),
    active: bool(s.active),
    closed: bool(s.closed),
    hasFinal: bool(s.hasFinal),
    keysChanged: num(s.keysChanged),
    learning: bool(s.learning),
    fileId: num(s.fileId),
    demName: text(s.demName),
  };
  if (optText(s.sentAt)) out.sentAt = text(s.sentAt);
  return out;
}

export function normaliseJobList(v: unknown): JobSummary[] {
  return list(v).map(normaliseJobSummary);
}

export function normaliseAppState(v: unknown): AppState {
  const s = obj(v);
  const out: AppState = {
    version: text(s.version),
    os: text(s.os),
    settings: normaliseSettings(s.settings),
    machine: normaliseMachine(s.machine),
    dataDir: text(s.dataDir),
  };
  if (s.active !== null && typeof s.active === "object" && Object.keys(s.active).length > 0) {
    out.active = normaliseJobSummary(s.active);
  }
  if (optText(s.storeError)) out.storeError = text(s.storeError);
  if (optText(s.settingsError)) out.settingsError = text(s.settingsError);
  const newest = obj(s.newestJob);
  if (optText(newest.id)) out.newestJob = { id: text(newest.id), simulation: bool(newest.simulation) };
  if (s.simulationEnded !== null && typeof s.simulationEnded === "object" && Object.keys(s.simulationEnded).length > 0) {
    out.simulationEnded = normaliseJobSummary(s.simulationEnded);
  }
  if (optText(s.dataWarning)) out.dataWarning = text(s.dataWarning);
  return out;
}

export function normalisePreparedUnit(v: unknown): PreparedUnit {
  const u = obj(v);
  return {
    unit: num(u.unit),
    colour: text(u.colour),
    dem: numbers(u.dem),
    base: numbers(u.base),
    learned: numbers(u.learned),
    planned: numbers(u.planned),
    learningUsed: bool(u.learningUsed),
  };
}

/** The key walk, or nothing when it is absent or not a walk of at least one key over at least one line. */
export function normaliseKeyZones(v: unknown): KeyZones | undefined {
  if (v === null || typeof v !== "object") return undefined;
  const z = obj(v);
  const out: KeyZones = {
    keys: num(z.keys),
    lines: num(z.lines),
    keyLines: numbers(z.keyLines).map((n) => (Number.isFinite(n) ? n : 0)),
    start: num(z.start),
    end: num(z.end),
    step: num(z.step),
    rowStart: num(z.rowStart),
    rowEnd: num(z.rowEnd),
    previewReversed: bool(z.previewReversed),
    key1Leftmost: z.key1Leftmost !== false,
  };
  return out.keys > 0 && out.lines > 0 && out.keyLines.length === 3 ? out : undefined;
}

function normaliseRepeatSource(v: unknown): RepeatSource | undefined {
  const r = obj(v);
  if (!optText(r.jobId)) return undefined;
  return {
    jobId: text(r.jobId),
    jobName: text(r.jobName),
    time: text(r.time),
    simulation: bool(r.simulation),
    units: numbers(r.units),
  };
}

export function normalisePrepared(v: unknown): Prepared {
  const p = obj(v);
  const out: Prepared = {
    id: text(p.id),
    ppfName: text(p.ppfName),
    ppfPath: text(p.ppfPath),
    ppfSize: num(p.ppfSize),
    jobName: text(p.jobName),
    demName: text(p.demName),
    fileId: num(p.fileId),
    seed: num(p.seed),
    seedTime: text(p.seedTime),
    zones: num(p.zones),
    previewPng: text(p.previewPng),
    previewWidth: num(p.previewWidth),
    previewHeight: num(p.previewHeight),
    units: list(p.units).map(normalisePreparedUnit),
    missing: list(p.missing).map(text),
    unprinted: list(p.unprinted).map(text),
    warnings: list(p.warnings).map(text),
    learningNote: text(p.learningNote),
  };
  const zones = normaliseKeyZones(p.keyZones);
  if (zones) out.keyZones = zones;
  const repeat = normaliseRepeatSource(p.repeatOf);
  if (repeat) out.repeatOf = repeat;
  return out;
}

/** openPPF answers null when the operator cancelled the dialog. */
export function normaliseOptionalPrepared(v: unknown): Prepared | null {
  return v === null || v === undefined ? null : normalisePrepared(v);
}

export function normaliseSendResult(v: unknown): SendJobResult {
  const r = obj(v);
  return {
    jobId: text(r.jobId),
    status: text(r.status),
    message: text(r.message),
    mismatches: list(r.mismatches).map(text),
    sentKeys: rows(r.sentKeys),
    keptFr: numbers(r.keptFr),
    simulation: bool(r.simulation),
    exportNote: text(r.exportNote),
    transmitted: bool(r.transmitted),
    warning: text(r.warning),
  };
}

function normaliseFileRef(v: unknown): FileRef {
  const f = obj(v);
  const out: FileRef = { name: text(f.name), size: num(f.size), sha256: text(f.sha256) };
  if (optText(f.originalPath)) out.originalPath = text(f.originalPath);
  if (optText(f.stored)) out.stored = text(f.stored);
  return out;
}

function normaliseDetailUnit(v: unknown): JobDetailUnit {
  const u = obj(v);
  return {
    unit: num(u.unit),
    colour: text(u.colour),
    dem: numbers(u.dem),
    base: numbers(u.base),
    learned: numbers(u.learned),
    planned: numbers(u.planned),
    sent: numbers(u.sent),
    final: numbers(u.final),
    change: numbers(u.change),
  };
}

function normaliseTimelineEntry(v: unknown): TimelineEntry {
  const e = obj(v);
  return { time: text(e.time), kind: text(e.kind), text: text(e.text) };
}

export function normaliseJobDetail(v: unknown): JobDetail {
  const d = obj(v);
  const out: JobDetail = {
    summary: normaliseJobSummary(d.summary),
    folder: text(d.folder),
    ppf: normaliseFileRef(d.ppf),
    dem: normaliseFileRef(d.dem),
    fileId: num(d.fileId),
    seed: num(d.seed),
    port: text(d.port),
    units: list(d.units).map(normaliseDetailUnit),
    frBefore: numbers(d.frBefore),
    frFinal: numbers(d.frFinal),
    finalSource: text(d.finalSource),
    skippedResets: num(d.skippedResets),
    mismatches: list(d.mismatches).map(text),
    trace: list(d.trace).map(text),
    timeline: list(d.timeline).map(normaliseTimelineEntry),
    readings: num(d.readings),
  };
  if (optText(d.finalTime)) out.finalTime = text(d.finalTime);
  return out;
}

function normaliseColourModel(v: unknown): ColourModel {
  const c = obj(v);
  return {
    colour: text(c.colour),
    jobs: num(c.jobs),
    samples: num(c.samples),
    active: bool(c.active),
    base: numbers(c.base),
    learned: numbers(c.learned),
    keyOffsets: numbers(c.keyOffsets),
    meanAbsEdit: num(c.meanAbsEdit),
    meanEdit: num(c.meanEdit),
    editedShare: num(c.editedShare),
    meanAbsError: num(c.meanAbsError),
    baseAbsError: num(c.baseAbsError),
  };
}

export function normaliseLearning(v: unknown): LearningInfo {
  const l = obj(v);
  const defaults: Record<string, number[]> = {};
  for (const [colour, curve] of Object.entries(obj(l.defaults))) defaults[colour] = numbers(curve);
  return {
    enabled: bool(l.enabled),
    minJobs: num(l.minJobs),
    realJobs: num(l.realJobs),
    usableJobs: num(l.usableJobs),
    colours: list(l.colours).map(normaliseColourModel),
    defaults,
    anchors: numbers(l.anchors),
  };
}

export function normaliseRollerOutcome(v: unknown): RollerOutcome {
  const o = obj(v);
  return {
    status: text(o.status),
    message: text(o.message),
    switches: list(o.switches).map(normaliseRollerSwitch),
    trace: list(o.trace).map(text),
  };
}

export function normaliseTracked(v: unknown): TrackedInfo {
  const t = obj(v);
  return { jobId: text(t.jobId), time: text(t.time), changes: bool(t.changes) };
}

export function normalisePorts(v: unknown): string[] {
  return list(v).map(text);
}
