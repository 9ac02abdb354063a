// The program's own answers (written by its test json_fixture_test.cpp into
// src/fixtures/) through the page's normalisation: every member the page's
// types name must be sent by the program and kept by the page.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { normaliseAppState, normaliseJobDetail, normalisePrepared, normaliseSendResult } from "./normalise";
import { normaliseJobRows, type JobRowsAnswer } from "./tabs/history/jobRows";
import type {
  AppState,
  FileRef,
  JobDetail,
  JobDetailUnit,
  JobSummary,
  KeyZones,
  MachineState,
  Prepared,
  PreparedUnit,
  SendJobResult,
  Settings,
  Snapshot,
  TimelineEntry,
} from "./types";

const fixture = (name: string): Record<string, unknown> =>
  JSON.parse(readFileSync(new URL("./fixtures/" + name, import.meta.url), "utf8"));

/**
 * Every member of T, named once (the compiler refuses a list that misses one
 * or names one T does not have): "sent" when every answer carries it,
 * "optional" when the program leaves it out at times.
 */
type Members<T> = { [K in keyof T]-?: "sent" | "optional" };

const hasValue = (v: unknown) => v !== undefined && v !== null && v !== "" && !(Array.isArray(v) && v.length === 0);

/** What does not hold of `members` between a raw answer and its normalised form. */
function gaps<T extends object>(where: string, raw: unknown, shown: T, members: Members<T>): string[] {
  const r = (raw ?? {}) as Record<string, unknown>;
  const s = shown as Record<string, unknown>;
  const out: string[] = [];
  for (const [key, how] of Object.entries(members)) {
    if (how === "sent" && !(key in r)) out.push(where + "." + key + ": the program does not send it");
    if ((how === "sent" || hasValue(r[key])) && s[key] === undefined) out.push(where + "." + key + ": the page drops it");
  }
  return out;
}

const SUMMARY: Members<JobSummary> = {
  id: "sent",
  name: "sent",
  created: "sent",
  sentAt: "optional",
  status: "sent",
  message: "sent",
  simulation: "sent",
  active: "sent",
  closed: "sent",
  hasFinal: "sent",
  keysChanged: "sent",
  learning: "sent",
  fileId: "sent",
  demName: "sent",
};

const SETTINGS: Members<Settings> = {
  dataDir: "sent",
  port: "sent",
  simulation: "sent",
  autoConnect: "sent",
  pollSeconds: "sent",
  unitColours: "sent",
  nextFileId: "sent",
  keepPpf: "sent",
  demExportDir: "sent",
  learningEnabled: "sent",
  learningMinJobs: "sent",
  curves: "sent",
};

const MACHINE: Members<MachineState> = {
  connected: "sent",
  simulation: "sent",
  port: "sent",
  units: "sent",
  zones: "sent",
  configRaw: "sent",
  busy: "sent",
  pollSeconds: "sent",
  lastPoll: "optional",
  lastError: "optional",
  errorsInARow: "sent",
  last: "optional",
  rollers: "sent",
  rollerSwitching: "sent",
};

const SNAPSHOT: Members<Snapshot> = { time: "sent", keys: "sent", fr: "sent", status: "sent", alt: "optional", modes: "optional" };

const APP_STATE: Members<AppState> = {
  version: "sent",
  os: "sent",
  settings: "sent",
  machine: "sent",
  active: "optional",
  dataDir: "sent",
  storeError: "optional",
  settingsError: "optional",
  newestJob: "optional",
  simulationEnded: "optional",
  dataWarning: "optional",
};

const PREPARED: Members<Prepared> = {
  id: "sent",
  ppfName: "sent",
  ppfPath: "sent",
  ppfSize: "sent",
  jobName: "sent",
  demName: "sent",
  fileId: "sent",
  seed: "sent",
  seedTime: "sent",
  zones: "sent",
  previewPng: "sent",
  previewWidth: "sent",
  previewHeight: "sent",
  units: "sent",
  missing: "sent",
  // Only when some colour has no unit to print on.
  unprinted: "optional",
  warnings: "sent",
  learningNote: "sent",
  keyZones: "optional",
  repeatOf: "optional",
};

const PREPARED_UNIT: Members<PreparedUnit> = {
  unit: "sent",
  colour: "sent",
  dem: "sent",
  base: "sent",
  learned: "sent",
  planned: "sent",
  learningUsed: "sent",
};

const KEY_ZONES: Members<KeyZones> = {
  keys: "sent",
  lines: "sent",
  keyLines: "sent",
  start: "sent",
  end: "sent",
  step: "sent",
  rowStart: "sent",
  rowEnd: "sent",
  previewReversed: "sent",
  key1Leftmost: "sent",
};

const SEND_RESULT: Members<SendJobResult> = {
  jobId: "sent",
  status: "sent",
  message: "sent",
  mismatches: "sent",
  sentKeys: "sent",
  keptFr: "sent",
  simulation: "sent",
  exportNote: "sent",
  transmitted: "sent",
  // Only when there is one.
  warning: "optional",
};

const JOB_ROWS: Members<JobRowsAnswer> = { listing: "sent", everything: "sent", active: "sent", gone: "sent", rows: "sent" };

const FILE_REF: Members<FileRef> = { name: "sent", originalPath: "optional", size: "sent", sha256: "sent", stored: "optional" };

const DETAIL_UNIT: Members<JobDetailUnit> = {
  unit: "sent",
  colour: "sent",
  dem: "sent",
  base: "sent",
  learned: "sent",
  planned: "sent",
  sent: "sent",
  final: "sent",
  change: "sent",
};

const TIMELINE: Members<TimelineEntry> = { time: "sent", kind: "sent", text: "sent" };

const JOB_DETAIL: Members<JobDetail> = {
  summary: "sent",
  folder: "sent",
  ppf: "sent",
  dem: "sent",
  fileId: "sent",
  seed: "sent",
  port: "sent",
  units: "sent",
  frBefore: "sent",
  frFinal: "sent",
  finalSource: "sent",
  finalTime: "optional",
  skippedResets: "sent",
  mismatches: "sent",
  trace: "sent",
  timeline: "sent",
  readings: "sent",
};

type Raw = Record<string, unknown>;
const at = (v: unknown, key: string): Raw => ((v ?? {}) as Raw)[key] as Raw;
const first = (v: unknown): Raw => (Array.isArray(v) ? v[0] : undefined) as Raw;

describe("the program's answers through the page's normalisation", () => {
  const appRaw = fixture("app-state.json");
  const app = normaliseAppState(appRaw);
  const preparedRaw = fixture("prepared.json");
  const prepared = normalisePrepared(preparedRaw);
  const detailRaw = fixture("job-detail.json");
  const detail = normaliseJobDetail(detailRaw);

  it.each([
    ["app state", () => gaps("appState", appRaw, app, APP_STATE)],
    ["settings", () => gaps("settings", at(appRaw, "settings"), app.settings, SETTINGS)],
    ["machine", () => gaps("machine", at(appRaw, "machine"), app.machine, MACHINE)],
    ["last reading", () => gaps("machine.last", at(at(appRaw, "machine"), "last"), app.machine.last!, SNAPSHOT)],
    ["active job", () => gaps("active", at(appRaw, "active"), app.active!, SUMMARY)],
    ["prepared job", () => gaps("prepared", preparedRaw, prepared, PREPARED)],
    ["prepared unit", () => gaps("prepared.units[0]", first(preparedRaw.units), prepared.units[0], PREPARED_UNIT)],
    ["key zones", () => gaps("prepared.keyZones", preparedRaw.keyZones, prepared.keyZones!, KEY_ZONES)],
    ["send result", () => gaps("sendResult", fixture("send-result.json"), normaliseSendResult(fixture("send-result.json")), SEND_RESULT)],
    ["job rows", () => gaps("jobRows", fixture("job-rows.json"), normaliseJobRows(fixture("job-rows.json"), true), JOB_ROWS)],
    ["job detail", () => gaps("jobDetail", detailRaw, detail, JOB_DETAIL)],
    ["job detail summary", () => gaps("jobDetail.summary", detailRaw.summary, detail.summary, SUMMARY)],
    ["job detail PPF", () => gaps("jobDetail.ppf", detailRaw.ppf, detail.ppf, FILE_REF)],
    ["job detail DEM", () => gaps("jobDetail.dem", detailRaw.dem, detail.dem, FILE_REF)],
    ["job detail unit", () => gaps("jobDetail.units[0]", first(detailRaw.units), detail.units[0], DETAIL_UNIT)],
    ["job detail timeline", () => gaps("jobDetail.timeline[0]", first(detailRaw.timeline), detail.timeline[0], TIMELINE)],
  ])("%s: every member the page's types name", (_what, gapsOf) => {
    expect(gapsOf()).toEqual([]);
  });

  it("reads a job-list row (sent as a list of values) as the same job the app state names", () => {
    const rows = normaliseJobRows(fixture("job-rows.json"), true);
    expect(rows.rows).toHaveLength(1);
    expect(rows.rows[0]).toEqual(app.active);
    expect(rows.rows[0]).toEqual(detail.summary);
  });

  it("finds the job it made in every answer", () => {
    const sent = normaliseSendResult(fixture("send-result.json"));
    expect(sent.transmitted).toBe(true);
    expect(app.active?.id).toBe(sent.jobId);
    expect(app.newestJob).toEqual({ id: sent.jobId, simulation: true });
    expect(detail.summary.id).toBe(sent.jobId);
    expect(detail.units.map((u) => u.sent)).toEqual(sent.sentKeys);
    expect(prepared.units.map((u) => u.planned)).toEqual(sent.sentKeys);
  });
});
