import { describe, expect, it } from "vitest";
import { applyJobRows, normaliseJobRows, type HeldJobs } from "./jobRows";
import type { JobSummary } from "../../types";

// A row as the program sends it.
const row = (id: string, created: string, keysChanged = 0, extra: Partial<Record<number, unknown>> = {}) => {
  const r: unknown[] = [id, "Job " + id, created, null, "sent", "", true, true, keysChanged, false, 0, ""];
  for (const [i, v] of Object.entries(extra)) r[Number(i)] = v;
  return r;
};
const answer = (v: object, simulation = false) =>
  normaliseJobRows({ listing: 1, everything: false, active: "", gone: [], rows: [], ...v }, simulation);
const ids = (h: HeldJobs) => h.jobs.map((j) => j.id);

describe("normaliseJobRows", () => {
  it("reads a row into the job list's summary, active from the answer", () => {
    const a = normaliseJobRows(
      {
        listing: 7,
        everything: true,
        active: "b",
        gone: null,
        rows: [
          row("b", "2024-03-15T14:00:00+01:00", 3, { 3: "2024-03-15T14:01:00+01:00", 9: true, 10: 7301, 11: "B.dem" }),
          "junk",
        ],
      },
      true,
    );
    expect(a).toEqual({
      listing: 7,
      everything: true,
      active: "b",
      gone: [],
      rows: [
        {
          id: "b",
          name: "Job b",
          created: "2024-03-15T14:00:00+01:00",
          sentAt: "2024-03-15T14:01:00+01:00",
          status: "sent",
          message: "",
          simulation: true,
          active: true,
          closed: true,
          hasFinal: true,
          keysChanged: 3,
          learning: true,
          fileId: 7301,
          demName: "B.dem",
        } satisfies JobSummary,
      ],
    });
    expect(normaliseJobRows(null, false)).toEqual({ listing: 0, everything: false, active: "", gone: [], rows: [] });
  });
});

describe("applyJobRows", () => {
  const start = applyJobRows(
    null,
    answer({
      everything: true,
      active: "c",
      rows: [row("c", "2024-03-15T15:00:00Z"), row("b", "2024-03-15T14:00:00Z"), row("a", "2024-03-15T13:00:00Z")],
    }),
    false,
  );

  it("takes a whole list as it comes", () => {
    expect(ids(start)).toEqual(["c", "b", "a"]);
    expect(start.jobs.map((j) => j.active)).toEqual([true, false, false]);
    expect(start.listing).toBe(1);
  });

  it("keeps the list itself when the rows sent again are unchanged", () => {
    const again = applyJobRows(start, answer({ active: "c", rows: [row("c", "2024-03-15T15:00:00Z")] }), false);
    expect(again.jobs).toBe(start.jobs);
  });

  it.each([
    {
      what: "a reading changes the active job's keys",
      a: { active: "c", rows: [row("c", "2024-03-15T15:00:00Z", 4)] },
      want: ["c", "b", "a"],
      keys: [4, 0, 0],
    },
    {
      what: "a new job goes in by its creation time",
      a: { active: "c", rows: [row("m", "2024-03-15T14:30:00Z")] },
      want: ["c", "m", "b", "a"],
      keys: [0, 0, 0, 0],
    },
    {
      what: "equal times list by id, descending",
      a: { active: "c", rows: [row("bb", "2024-03-15T14:00:00Z"), row("ab", "2024-03-15T14:00:00Z")] },
      want: ["c", "bb", "b", "ab", "a"],
      keys: [0, 0, 0, 0, 0],
    },
    {
      what: "a job gone and one saved anew",
      a: { active: "c", gone: ["b", "a"], rows: [row("a", "2024-03-15T13:00:00Z", 2)] },
      want: ["c", "a"],
      keys: [0, 2],
    },
    {
      what: "offsets compare as moments",
      a: { active: "c", rows: [row("z", "2024-03-15T14:30:00+01:00")] },
      want: ["c", "b", "z", "a"],
      keys: [0, 0, 0, 0],
    },
  ])("$what", ({ a, want, keys }) => {
    const next = applyJobRows(start, answer(a), false);
    expect(ids(next)).toEqual(want);
    expect(next.jobs.map((j) => j.keysChanged)).toEqual(keys);
    expect(ids(start)).toEqual(["c", "b", "a"]); // the held list is never changed in place
  });

  it("moves the active flag to the new active job", () => {
    const next = applyJobRows(start, answer({ active: "d", rows: [row("d", "2024-03-16T10:00:00Z")] }), false);
    expect(next.jobs.map((j) => [j.id, j.active])).toEqual([
      ["d", true],
      ["c", false],
      ["b", false],
      ["a", false],
    ]);
  });

  it("starts again for the other mode or a whole list", () => {
    expect(ids(applyJobRows(start, answer({ rows: [row("s", "2024-03-15T10:00:00Z")] }, true), true))).toEqual(["s"]);
    expect(ids(applyJobRows(start, answer({ everything: true, rows: [] }), false))).toEqual([]);
  });
});
