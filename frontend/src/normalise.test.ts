import { describe, expect, it } from "vitest";
import {
  normaliseAppState,
  normaliseJobDetail,
  normaliseJobList,
  normaliseLearning,
  normaliseMachine,
  normaliseOptionalPrepared,
  normalisePrepared,
  normaliseRollerOutcome,
  normaliseSendResult,
  normaliseSettings,
} from "./normalise";

describe("normalisation", () => {
  it("turns null lists into empty lists, nested too", () => {
    const m = normaliseMachine({
      connected: true,
      busy: null,
      last: { keys: [null, [1, 2]], fr: null, status: null },
      rollers: null,
      rollerSwitching: null,
      lastError: "",
      lastPoll: "",
    });
    expect(m.busy).toBe("");
    expect(m.last).toEqual({ time: "", keys: [[], [1, 2]], fr: [], status: "" });
    expect(m.rollers).toEqual([]);
    expect(m.rollerSwitching).toBe(false);
    expect(m).not.toHaveProperty("lastError");
    expect(m).not.toHaveProperty("lastPoll");
  });

  it("reads an app state whose members are null or empty", () => {
    const s = normaliseAppState({
      version: "0.2.2",
      settings: { unitColours: null, curves: { Bk: null, C: [1, 2] } },
      machine: null,
      active: null,
      storeError: "",
      settingsError: null,
      dataWarning: "",
    });
    expect(s.settings.unitColours).toEqual([]);
    expect(s.settings.curves).toEqual({ Bk: [], C: [1, 2] });
    expect(s.machine.connected).toBe(false);
    expect(s.machine.rollers).toEqual([]);
    for (const k of ["active", "storeError", "settingsError", "dataWarning"]) expect(s).not.toHaveProperty(k);
  });

  it("keeps what is there", () => {
    const s = normaliseAppState({
      active: { id: "j1", name: "Flyer", status: "sent" },
      storeError: "disk full",
      settingsError: "bad JSON",
      dataWarning: "Not everything could be saved in the data folder: no space.",
    });
    expect(s.active).toMatchObject({ id: "j1", name: "Flyer", status: "sent", keysChanged: 0 });
    expect(s.storeError).toBe("disk full");
    expect(s.settingsError).toBe("bad JSON");
    expect(s.dataWarning).toBe("Not everything could be saved in the data folder: no space.");
  });

  it("fills a prepared job", () => {
    const p = normalisePrepared({
      id: "p1",
      zones: 32,
      previewPng: null,
      learningNote: null,
      missing: null,
      warnings: null,
      units: [{ unit: 1, colour: "Bk", dem: null, base: null, learned: null, planned: null }],
    });
    expect(p.previewPng).toBe("");
    expect(p.learningNote).toBe("");
    expect(p.missing).toEqual([]);
    expect(p.warnings).toEqual([]);
    expect(p.units[0]).toEqual({ unit: 1, colour: "Bk", dem: [], base: [], learned: [], planned: [], learningUsed: false });
    expect(normaliseOptionalPrepared(null)).toBeNull();
    expect(normalisePrepared(null).units).toEqual([]);
  });

  it("fills a send result, a job detail, learning, roller outcome and settings", () => {
    const r = normaliseSendResult({ status: "sent", mismatches: null, sentKeys: [null], keptFr: null, message: null, transmitted: null });
    expect(r).toMatchObject({ mismatches: [], sentKeys: [[]], keptFr: [], message: "", exportNote: "", transmitted: false, warning: "" });
    expect(normaliseSendResult({ warning: "The PPF copy could not be kept." }).warning).toBe("The PPF copy could not be kept.");

    const d = normaliseJobDetail({
      units: [{ unit: 2, dem: null, base: null, learned: null, planned: null, sent: null, final: null, change: null }],
      frBefore: null,
      frFinal: null,
      mismatches: null,
      trace: null,
      timeline: null,
      finalSource: null,
      skippedResets: "3",
    });
    expect(d.units[0]).toMatchObject({ dem: [], base: [], learned: [], planned: [], sent: [], final: [], change: [] });
    expect(d).toMatchObject({ frBefore: [], frFinal: [], mismatches: [], trace: [], timeline: [], finalSource: "", skippedResets: 0 });

    const l = normaliseLearning({ colours: [{ colour: "C", base: null, learned: null, keyOffsets: null }], anchors: null });
    expect(l.colours[0]).toMatchObject({ base: [], learned: [], keyOffsets: [] });
    expect(l.anchors).toEqual([]);
    expect(l.defaults).toEqual({});

    expect(normaliseRollerOutcome({ status: "sent", message: null, switches: null, trace: null })).toEqual({
      status: "sent",
      message: "",
      switches: [],
      trace: [],
    });
    expect(normaliseSettings(null).curves).toEqual({});
    expect(normaliseJobList(null)).toEqual([]);
  });
});
