import { describe, expect, it } from "vitest";
import { toastsToDrop } from "./toasts";

describe("toasts", () => {
  it("push out the oldest so that four stand", () => {
    expect(toastsToDrop([])).toEqual([]);
    expect(toastsToDrop(["a", "b", "c"])).toEqual([]);
    expect(toastsToDrop(["a", "b", "c", "d"])).toEqual(["a"]);
    expect(toastsToDrop(["a", "b", "c", "d", "e"])).toEqual(["a", "b"]);
  });

});
