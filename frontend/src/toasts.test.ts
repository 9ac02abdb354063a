import { describe, expect, it } from "vitest";
import { TOAST_MS, toastsToDrop } from "./toasts";

describe("toasts", () => {
  it("push out the oldest so that four stand", () => {
    expect(toastsToDrop([])).toEqual([]);
    expect(toastsToDrop(["a", "b", "c"])).toEqual([]);
    expect(toastsToDrop(["a", "b", "c", "d"])).toEqual(["a"]);
    expect(toastsToDrop(["a", "b", "c", "d", "e"])).toEqual(["a", "b"]);
  });

});

describe("toast times", () => {
  it("errors stay until dismissed; the others close by themselves", () => {
    expect(TOAST_MS.error).toBe(false);
    expect(TOAST_MS).toMatchObject({ warning: 7000, success: 4500, info: 4500 });
  });
});
