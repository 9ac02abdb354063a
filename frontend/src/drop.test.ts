import { describe, expect, it } from "vitest";
import { base64OfDataUrl, isPpfName, pickDropped } from "./drop";

describe("dropped files", () => {
  const f = (name: string) => ({ name });
  it.each([
    [["job.ppf"], "job.ppf"],
    [["notes.txt", "job.PPF"], "job.PPF"],
    [["a.ppf", "b.ppf"], "a.ppf"],
    [["notes.txt", "other.txt"], "notes.txt"],
  ])("from %j loads %s", (names, want) => expect(pickDropped(names.map(f))?.name).toBe(want));

  it("picks nothing from an empty drop", () => expect(pickDropped([])).toBeUndefined());

  it("knows a PPF by its ending in any case", () => {
    expect(["x.ppf", "X.PpF", "x.ppf.txt", "ppf", "x.pp"].map(isPpfName)).toEqual([true, true, false, false, false]);
  });

  it("keeps what follows the data URL's first comma", () => {
    expect(base64OfDataUrl("data:application/octet-stream;base64,QUJD,RA==")).toBe("QUJD,RA==");
    expect(base64OfDataUrl("data:;base64,")).toBe("");
  });
});
