import { describe, expect, it } from "vitest";
import type { JobDetailUnit, JobSummary } from "../../types";
import { canRepeat, csvFileName, filterJobs, jobCsv, localDay, NO_FILTER } from "./find";

const job = (id: string, over: Partial<JobSummary> = {}): JobSummary => ({
  id,
  name: "Job " + id,
  created: "2026-03-10T09:00:00",
  status: "sent",
  message: "",
  simulation: false,
  active: false,
  closed: true,
  hasFinal: true,
  keysChanged: 0,
  learning: false,
  fileId: 7000,
  demName: "J" + id + ".dem",
  ...over,
});

const list = [
  job("a", { name: "Spring flyer 4/4", fileId: 7301, demName: "SPRING01.dem", sentAt: "2026-03-12T23:30:00" }),
  job("b", { name: "Menu card", fileId: 7302, demName: "MENU.dem", sentAt: "2026-03-11T08:00:00" }),
  job("c", { name: "Spring poster", fileId: 17302, demName: "POSTER.dem", created: "2026-03-01T10:00:00" }),
];

describe("finding jobs", () => {
  it.each<[string, Partial<typeof NO_FILTER>, string[]]>([
    ["no filter keeps the list", {}, ["a", "b", "c"]],
    ["name in any case", { text: "SPRING" }, ["a", "c"]],
    ["all words must match", { text: "spring poster" }, ["c"]],
    ["DEM file name", { text: "menu.dem" }, ["b"]],
    ["file id", { text: "7302" }, ["b", "c"]],
    ["white space only is no filter", { text: "   " }, ["a", "b", "c"]],
    ["from a day on, sent time first", { from: "2026-03-11" }, ["a", "b"]],
    ["up to a day, both ends included", { to: "2026-03-11" }, ["b", "c"]],
    ["one day", { from: "2026-03-12", to: "2026-03-12" }, ["a"]],
    ["never sent: the day it was made", { from: "2026-03-01", to: "2026-03-01" }, ["c"]],
    ["from after to finds nothing", { from: "2026-03-12", to: "2026-03-11" }, []],
    ["text and dates together", { text: "spring", from: "2026-03-05" }, ["a"]],
  ])("%s", (_, f, want) => expect(filterJobs(list, { ...NO_FILTER, ...f }).map((j) => j.id)).toEqual(want));

  it("reads the local day of a time; unreadable times have none", () => {
    expect(localDay("2026-03-12T23:30:00")).toBe("2026-03-12");
    expect(localDay("soon")).toBe("");
    expect(localDay(undefined)).toBe("");
  });

  it("filters 25,000 jobs in one pass and keeps their order", () => {
    const many = Array.from({ length: 25000 }, (_, i) => job(String(i), { fileId: i + 1, name: "Job " + i }));
    // "24999" is the file id of job 24998 and the name of job 24999.
    const found = filterJobs(many, { ...NO_FILTER, text: "24999" });
    expect(found.map((j) => j.id)).toEqual(["24998", "24999"]);
  });
});

const unit = (over: Partial<JobDetailUnit>): JobDetailUnit => ({
  unit: 1,
  colour: "Bk",
  dem: [120, 0],
  base: [],
  learned: [],
  planned: [40, 0],
  sent: [40, 0],
  final: [45, 0],
  change: [5, 0],
  ...over,
});

describe("CSV of a job", () => {
  it("one line per unit and key with the named columns; empty fields where values are missing", () => {
    const csv = jobCsv({
      units: [unit({}), unit({ unit: 3, colour: "M", sent: [10, 11, 12], final: [], change: [], dem: [30, 31, 32] })],
    });
    expect(csv).toBe(
      [
        "Unit,Colour,Key,Sent,Final,Change,DEM",
        "1,Bk,1,40,45,5,120",
        "1,Bk,2,0,0,0,0",
        "3,M,1,10,,,30",
        "3,M,2,11,,,31",
        "3,M,3,12,,,32",
        "",
      ].join("\r\n"),
    );
  });

  it("quotes a field that holds a comma or a quote", () => {
    expect(jobCsv({ units: [unit({ colour: 'P,"1"', sent: [1], final: [], change: [], dem: [] })] }).split("\r\n")[1]).toBe(
      '1,"P,""1""",1,1,,,',
    );
  });

  it.each([
    ["Spring flyer 4/4", "Spring flyer 4_4.csv"],
    ['a:b*c?"d"', "a_b_c__d_.csv"],
    ["  ", "job.csv"],
  ])("file name for %j is %j", (name, want) => expect(csvFileName(name)).toBe(want));

  it("a job can be repeated only with final values", () => {
    expect(canRepeat({ finalSource: "readings", units: [unit({})] })).toBe(true);
    expect(canRepeat({ finalSource: "live", units: [unit({})] })).toBe(true);
    expect(canRepeat({ finalSource: "", units: [unit({ final: [] })] })).toBe(false);
    expect(canRepeat({ finalSource: "verify", units: [unit({ final: [] })] })).toBe(false);
  });
});
