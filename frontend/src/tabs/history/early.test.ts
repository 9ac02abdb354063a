import { beforeEach, describe, expect, it, vi } from "vitest";
import { normaliseJobRows } from "./jobRows";

// The module keeps one early list for the page's life: each case starts afresh.
let early: typeof import("./early");
beforeEach(async () => {
  vi.resetModules();
  early = await import("./early");
});

const whole = (simulation: boolean) =>
  normaliseJobRows(
    { listing: 3, everything: true, active: "", gone: [], rows: [["a", "Job a", "2024-03-15T14:00:00Z", null, "sent", "", true, true, 0, false, 0, ""]] },
    simulation,
  );

describe("the History list asked for early", () => {
  it("is asked for once, as a whole listing, and handed out once to the same side and data", async () => {
    const list = vi.fn(async (simulation: boolean) => whole(simulation));
    early.listEarly(true, 4, list);
    early.listEarly(true, 4, list);
    expect(list.mock.calls).toEqual([[true, 0, ""]]);
    const held = await early.takeEarly(true, 4);
    expect(held?.jobs.map((j) => j.id)).toEqual(["a"]);
    expect(early.takeEarly(true, 4)).toBeNull();
  });

  it.each([
    ["the other side", false, 4],
    ["job data changed since", true, 5],
  ])("is not used for %s", (_why, simulation, version) => {
    early.listEarly(true, 4, vi.fn(async (s: boolean) => whole(s)));
    expect(early.takeEarly(simulation, version)).toBeNull();
  });

  it("is not asked for once the tab has asked for its own", () => {
    const list = vi.fn(async (s: boolean) => whole(s));
    expect(early.takeEarly(false, 0)).toBeNull();
    early.listEarly(false, 0, list);
    expect(list).not.toHaveBeenCalled();
  });
});
