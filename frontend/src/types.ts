// The records the backend hands to the page, after normalisation: lists are
// never null, optional texts are present as "" or absent as documented here.

export interface Snapshot {
  time: string;
  keys: number[][];
  fr: number[];
  status: string;
  alt?: string;
  modes?: string;
}

export interface RollerSwitch {
  id: number;
  unit: number;
  roller: string;
  from: string;
  to: string;
  status: string;
  sentAt: string;
  ackMs: number;
  doneMs: number;
  now: string;
  message: string;
}

export interface MachineState {
  connected: boolean;
  simulation: boolean;
  port: string;
  units: number;
  zones: number;
  configRaw: string;
  /** "reading", "sending", "rollers" or "". */
  busy: string;
  pollSeconds: number;
  lastPoll?: string;
  lastError?: string;
  errorsInARow: number;
  last?: Snapshot;
  rollers: RollerSwitch[];
  rollerSwitching: boolean;
}

export interface Settings {
  dataDir: string;
  port: string;
  simulation: boolean;
  autoConnect: boolean;
  pollSeconds: number;
  unitColours: string[];
  nextFileId: number;
  keepPpf: boolean;
  demExportDir: string;
  learningEnabled: boolean;
  learningMinJobs: number;
  curves: Record<string, number[]>;
}

export interface JobSummary {
  id: string;
  name: string;
  created: string;
  sentAt?: string;
  status: string;
  message: string;
  simulation: boolean;
  active: boolean;
  closed: boolean;
  hasFinal: boolean;
  keysChanged: number;
  learning: boolean;
  /** For finding a job; 0 and "" from an older program. */
  fileId: number;
  demName: string;
}

export interface AppState {
  version: string;
  os: string;
  settings: Settings;
  machine: MachineState;
  active?: JobSummary;
  dataDir: string;
  storeError?: string;
  settingsError?: string;
  /** The most recently made job of either side. */
  newestJob?: { id: string; simulation: boolean };
  /** Not connected after a simulation: the last job the simulation loaded. */
  simulationEnded?: JobSummary;
  /** Records that could not be saved in the data folder; absent once they are. */
  dataWarning?: string;
}

export interface PreparedUnit {
  unit: number;
  colour: string;
  dem: number[];
  base: number[];
  learned: number[];
  planned: number[];
  learningUsed: boolean;
}

/** How the conversion walked the ink keys over the job's image (see tabs/load/zones.ts). */
export interface KeyZones {
  keys: number;
  /** The image's length along the key axis, in lines. */
  lines: number;
  /** Lines of the first, a normal and the last key. */
  keyLines: number[];
  start: number;
  end: number;
  step: number;
  rowStart: number;
  rowEnd: number;
  /** The preview's left edge shows the image's last line. */
  previewReversed: boolean;
  /** DEM key k is walked key k (else counted from the other end). */
  key1Leftmost: boolean;
}

/** The job whose final values a prepared job starts from. */
export interface RepeatSource {
  jobId: string;
  jobName: string;
  /** When that job was sent (or made). */
  time: string;
  simulation: boolean;
  /** Units planned from that job. */
  units: number[];
}

export interface Prepared {
  id: string;
  ppfName: string;
  ppfPath: string;
  ppfSize: number;
  jobName: string;
  demName: string;
  fileId: number;
  seed: number;
  seedTime: string;
  zones: number;
  previewPng: string;
  previewWidth: number;
  previewHeight: number;
  units: PreparedUnit[];
  missing: string[];
  /** Colours the job carries that no unit is set to. */
  unprinted: string[];
  warnings: string[];
  learningNote: string;
  keyZones?: KeyZones;
  repeatOf?: RepeatSource;
}

export interface SendJobRequest {
  preparedId: string;
  keys: number[][];
}

export interface SendJobResult {
  jobId: string;
  /** "sent", "mismatch", "uncertain", "refused"; the page adds "error" for a failed call. */
  status: string;
  message: string;
  mismatches: string[];
  sentKeys: number[][];
  keptFr: number[];
  simulation: boolean;
  exportNote: string;
  transmitted: boolean;
  /** What of the send could not be saved, one sentence a line; "" when all was. */
  warning: string;
}

export interface FileRef {
  name: string;
  originalPath?: string;
  size: number;
  sha256: string;
  stored?: string;
}

export interface JobDetailUnit {
  unit: number;
  colour: string;
  dem: number[];
  base: number[];
  learned: number[];
  planned: number[];
  sent: number[];
  final: number[];
  change: number[];
}

export interface TimelineEntry {
  time: string;
  kind: string;
  text: string;
}

export interface JobDetail {
  summary: JobSummary;
  folder: string;
  ppf: FileRef;
  dem: FileRef;
  fileId: number;
  seed: number;
  port: string;
  units: JobDetailUnit[];
  frBefore: number[];
  frFinal: number[];
  finalSource: string;
  finalTime?: string;
  skippedResets: number;
  mismatches: string[];
  trace: string[];
  timeline: TimelineEntry[];
  readings: number;
}

export interface ColourModel {
  colour: string;
  jobs: number;
  samples: number;
  active: boolean;
  base: number[];
  learned: number[];
  keyOffsets: number[];
  meanAbsEdit: number;
  meanEdit: number;
  editedShare: number;
  meanAbsError: number;
  baseAbsError: number;
}

export interface LearningInfo {
  enabled: boolean;
  minJobs: number;
  realJobs: number;
  usableJobs: number;
  colours: ColourModel[];
  defaults: Record<string, number[]>;
  anchors: number[];
}

export interface RollerRequest {
  unit: number;
  /** "iform" or "ductor". */
  roller: string;
  /** "MANUAL" or "AUTO". */
  mode: string;
}

export interface RollerOutcome {
  status: string;
  message: string;
  switches: RollerSwitch[];
  trace: string[];
}

/** Payload of the "tracked" event. */
export interface TrackedInfo {
  jobId: string;
  time: string;
  changes: boolean;
}

export type EventName = "machine" | "tracked" | "jobs";
