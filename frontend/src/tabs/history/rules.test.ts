import { describe, expect, it } from "vitest";
import type { JobDetail, JobSummary } from "../../types";
import {
  followMachine,
  initialSide,
  unitFr,
  detailLine,
  finalSourceText,
  finalTimeText,
  finalValuesCell,
  frCell,
  keyColumns,
  keysChangedCell,
  pickSelection,
  rowWindow,
  skippedText,
} from "./rules";

const job = (over: Partial<JobSummary>): JobSummary => ({
  id: "a",
  name: "A",
  created: "2026-12-15T10:00:00Z",
  status: "sent",
  message: "",
  simulation: false,
  active: false,
  closed: false,
  hasFinal: false,
  keysChanged: 0,
  learning: false,
  fileId: 7300,
  demName: "A.dem",
  ...over,
});

describe("pickSelection", () => {
  const list = [job({ id: "a" }), job({ id: "b", active: true }), job({ id: "c" })];
  it.each([
    ["a kept choice", "c", true, "c"],
    ["an automatic selection goes to the active job", "c", false, "b"],
    ["a chosen job no longer listed", "gone", true, "b"],
    ["nothing selected", null, false, "b"],
  ])("%s", (_, selected, chosen, want) => {
    expect(pickSelection(list, selected, chosen)).toBe(want);
  });
  it("falls back to the first job, then to none", () => {
    expect(pickSelection([job({ id: "x" }), job({ id: "y" })], null, false)).toBe("x");
    expect(pickSelection([], "x", true)).toBeNull();
  });
});

describe("job list cells", () => {
  it.each([
    [job({ status: "refused", keysChanged: 0 }), "\u2013", "No"],
    [job({ keysChanged: 1234, hasFinal: true }), "1,234", "Yes"],
    [job({ active: true, keysChanged: 2 }), "2", "Not yet (on press)"],
    [job({ status: "mismatch" }), "0", "No"],
  ])("%#", (j, keys, final) => {
    expect([keysChangedCell(j), finalValuesCell(j)]).toEqual([keys, final]);
  });
});

describe("job detail texts", () => {
  it.each([
    ["readings", "Final = the last reading before the next job was sent."],
    ["verify", "Final = the check read right after the send (no later reading was saved)."],
    ["live", "This job is on the press. “Now” is the latest reading; it becomes final when the next job is sent."],
    ["", "No final values: nothing was loaded, or there was no usable reading."],
    ["other", "No final values: nothing was loaded, or there was no usable reading."],
  ])("source %j", (source, want) => {
    expect(finalSourceText(source)).toBe(want);
  });

  it("writes the reading time and the skipped restart readings", () => {
    const t = new Date(2026, 11, 15, 9, 5, 7).toISOString();
    expect(finalTimeText(t)).toBe(" Reading time 09:05:07.");
    expect(finalTimeText(undefined)).toBe("");
    expect(skippedText(0)).toBe("");
    expect(skippedText(1)).toBe("1 restart reading skipped (all keys 0, not used as final).");
    expect(skippedText(3)).toBe("3 restart readings skipped (all keys 0, not used as final).");
  });

  const detail = (over: Partial<JobDetail>, summary: Partial<JobSummary>): JobDetail =>
    ({
      summary: job(summary),
      port: "",
      fileId: 1042,
      dem: { name: "1042.dem", size: 1, sha256: "" },
      readings: 1,
      units: [],
      ...over,
    }) as JobDetail;

  it("builds the line under the name for sent and unsent jobs", () => {
    const sent = new Date(2026, 11, 15, 9, 5, 7).toISOString();
    expect(detailLine(detail({ port: "/dev/ttyUSB0" }, { sentAt: sent }))).toBe(
      "Sent 2026-12-15 09:05:07 · /dev/ttyUSB0 · file id 1042 · 1042.dem · 1 saved reading",
    );
    const made = new Date(2026, 11, 14, 8, 0, 0).toISOString();
    expect(detailLine(detail({ readings: 0 }, { created: made }))).toBe(
      "Made 2026-12-14 08:00, not sent · \u2013 · file id 1042 · 1042.dem · 0 saved readings",
    );
  });

  it("takes as many key columns as the longest sent list", () => {
    const u = (sent: number[]) => ({ sent }) as JobDetail["units"][0];
    expect(keyColumns(detail({ units: [u([1, 2]), u([1, 2, 3, 4]), u([])] }, {}))).toBe(4);
    expect(keyColumns(detail({ units: [] }, {}))).toBe(0);
  });

  it.each([
    [40, 42, "40 → 42", true],
    [40, 40, "40 → 40", false],
    [40, undefined, "40 → \u2013", false],
    [undefined, undefined, "\u2013 → \u2013", false],
  ])("INK FR %s → %s", (b, f, text, changed) => {
    expect(frCell(b, f)).toEqual({ text, changed });
  });
});

describe("rowWindow", () => {
  const base = { total: 1000, scrollTop: 0, viewHeight: 260, rowHeight: 30, overscan: 5, keep: -1 };
  it.each([
    ["top of a long list", {}, [{ rows: [0, 15] }, { gap: 985 }]],
    ["scrolled into the middle", { scrollTop: 3000 }, [{ gap: 95 }, { rows: [95, 115] }, { gap: 885 }]],
    ["scrolled past the end is clamped", { scrollTop: 1e9 }, [{ gap: 985 }, { rows: [985, 1000] }]],
    ["a list shorter than the view", { total: 3 }, [{ rows: [0, 3] }]],
    ["the kept row below the view", { keep: 900 }, [{ rows: [0, 15] }, { gap: 885 }, { rows: [900, 901] }, { gap: 99 }]],
    ["the kept row above the view", { scrollTop: 3000, keep: 2 }, [{ gap: 2 }, { rows: [2, 3] }, { gap: 92 }, { rows: [95, 115] }, { gap: 885 }]],
    ["the kept row inside the view adds nothing", { keep: 4 }, [{ rows: [0, 15] }, { gap: 985 }]],
    ["the kept row is the last", { keep: 999 }, [{ rows: [0, 15] }, { gap: 984 }, { rows: [999, 1000] }]],
    ["empty list", { total: 0, keep: 0 }, []],
    ["no row height yet", { rowHeight: 0, total: 10 }, [{ rows: [0, 10] }]],
  ])("%s", (_name, over, parts) => {
    expect(rowWindow({ ...base, ...over })).toEqual(parts);
  });

  it("covers every row exactly once", () => {
    for (const [scrollTop, keep] of [[0, 500], [12345, 3], [29990, 999], [777, -1]]) {
      const parts = rowWindow({ ...base, scrollTop, keep });
      const count = parts.reduce((n, p) => n + ("gap" in p ? p.gap : p.rows[1] - p.rows[0]), 0);
      expect(count).toBe(1000);
    }
  });
});

describe("History and the press's mode", () => {
  it("reads INK FR by unit number, whatever units the job has", () => {
    // Unit 2 not used: the job lists units 1 and 3, the press values all four.
    const d = { frBefore: [10, 20, 30, 40], frFinal: [11, 22, 30, 44] };
    expect(unitFr(d, 3)).toEqual({ text: "30 \u2192 30", changed: false });
    expect(unitFr(d, 4)).toEqual({ text: "40 \u2192 44", changed: true });
    expect(unitFr({ frBefore: [], frFinal: [] }, 1)).toEqual({ text: "\u2013 \u2192 \u2013", changed: false });
  });

  it.each<[string, { connected: boolean; simulation: boolean }, { simulation: boolean } | undefined, boolean]>([
    ["connected to the simulation", { connected: true, simulation: true }, { simulation: false }, true],
    ["disconnected, newest job simulated", { connected: false, simulation: false }, { simulation: true }, true],
    ["disconnected, newest job real", { connected: false, simulation: false }, { simulation: false }, false],
    ["disconnected, no jobs", { connected: false, simulation: false }, undefined, false],
  ])("opens on: %s", (_, m, newest, expected) => {
    expect(initialSide(m, newest)).toBe(expected);
  });

  it.each<[string, [boolean, boolean], [boolean, boolean], boolean | null]>([
    ["connect to the simulation", [false, false], [true, true], true],
    ["connect to the press", [false, false], [true, false], false],
    ["mode change while connected", [true, false], [true, true], true],
    ["disconnect from the simulation", [true, true], [false, false], null],
    ["a reading, nothing changed", [true, true], [true, true], null],
  ])("follows the machine: %s", (_, [c0, s0], [c1, s1], expected) => {
    expect(followMachine({ connected: c0, simulation: s0 }, { connected: c1, simulation: s1 })).toBe(expected);
  });
});
