import { describe, expect, it } from "vitest";
import type { JobDetail, RollerSwitch } from "../../types";
import {
  allKeysZero,
  changedKeys,
  changedKeyValues,
  decodeModes,
  modeBadge,
  panelDisabled,
  pressAnswer,
  relevantSwitch,
  switchButtons,
  switchStatusLine,
} from "./rules";

const sw = (over: Partial<RollerSwitch>): RollerSwitch => ({
  id: 1,
  unit: 1,
  roller: "iform",
  from: "MANUAL",
  to: "AUTO",
  status: "waiting",
  sentAt: "2026-12-15T12:00:00Z",
  ackMs: 12,
  doneMs: 0,
  now: "MANUAL",
  message: "",
  ...over,
});
const at = (s: number) => new Date(Date.parse("2026-12-15T12:00:00Z") + s * 1000);

describe("decodeModes", () => {
  it.each([
    ["14 characters", "0102030400000000".slice(0, 14), null],
    ["odd length", "010203040000000", null],
    ["not hexadecimal", "01020304000000zz", null],
    ["empty", "", null],
  ])("gives no modes for %s", (_, text, want) => {
    expect(decodeModes(text)).toBe(want);
  });

  it("reads ink form 0x0002 as AUTO on unit 1 only", () => {
    const m = decodeModes("0a0b0c0d 0200 0000")!;
    expect(m.status).toBe("0A0B0C0D");
    expect(m.iform).toEqual([2, 0, 0, 0, 0, 0]);
    expect(m.ductor).toEqual([0, 0, 0, 0, 0, 0]);
  });

  it("takes the low byte first and two bits per unit", () => {
    // ink form 0x0E49, ductor 0x0DFF, each stored low byte first
    const m = decodeModes("00000000" + "490E" + "FF0D")!;
    expect(m.iform).toEqual([1, 2, 0, 1, 2, 3]);
    expect(m.ductor).toEqual([3, 3, 3, 3, 1, 3]);
  });
});

describe("modeBadge", () => {
  it.each([
    [undefined, "\u2013", "INK FORM: no value"],
    [0, "\u2013", "INK FORM: none"],
    [1, "MANUAL", "INK FORM: MANUAL"],
    [2, "AUTO", "INK FORM: AUTO"],
    [3, "?", "INK FORM: value 3 (meaning unknown)"],
  ])("value %s", (v, label, hint) => {
    expect(modeBadge("iform", v)).toMatchObject({ label, hint });
  });
});

describe("relevantSwitch", () => {
  it("prefers the waiting switch over an earlier done one", () => {
    const list = [sw({ id: 2, status: "done", doneMs: 4000 }), sw({ id: 3, status: "waiting" })];
    expect(relevantSwitch(list, 1, "iform", at(10))?.id).toBe(3);
    expect(relevantSwitch(list, 2, "iform", at(10))).toBeNull();
    expect(relevantSwitch(list, 1, "ductor", at(10))).toBeNull();
  });
  it("hides a done switch after two minutes and a replaced one at once", () => {
    const done = [sw({ status: "done", doneMs: 4000 })];
    expect(relevantSwitch(done, 1, "iform", at(119))).not.toBeNull();
    expect(relevantSwitch(done, 1, "iform", at(121))).toBeNull();
    expect(relevantSwitch([sw({ status: "replaced" })], 1, "iform", at(1))).toBeNull();
    expect(relevantSwitch([sw({ status: "timeout" })], 1, "iform", at(1000))?.status).toBe("timeout");
  });
});

describe("switchStatusLine and pressAnswer", () => {
  it.each([
    [sw({ status: "waiting" }), "Switching… 7 s", "busy"],
    [sw({ status: "done", doneMs: 5340 }), "Done in 5.3 s", "good"],
    [sw({ status: "done", doneMs: 0 }), "Done", "good"],
    [sw({ status: "reverted", now: "MANUAL" }), "Went back to MANUAL", "bad"],
    [sw({ status: "timeout" }), "No change in 30 s", "bad"],
    [sw({ status: "refused" }), "Refused by the press", "bad"],
    [sw({ status: "replaced" }), "Replaced", "muted"],
    [sw({ status: "stopped" }), "Stopped (disconnected)", "muted"],
    [sw({ status: "odd" }), "odd", "muted"],
  ])("%#", (s, text, tone) => {
    expect(switchStatusLine(s, at(7.9))).toEqual({ text, tone });
  });
  it.each([
    [sw({ ackMs: 0 }), "ACK in 0 ms"],
    [sw({ ackMs: -1, status: "refused" }), "refused"],
    [sw({ ackMs: -1, status: "timeout" }), "no clear answer"],
  ])("answer %#", (s, want) => {
    expect(pressAnswer(s)).toBe(want);
  });
});

describe("switchButtons", () => {
  const state = (b: ReturnType<typeof switchButtons>) =>
    b.map((x) => [x.label, x.highlighted, x.disabled, x.spinning, x.hint]);

  it("disables only the reported mode when nothing waits", () => {
    expect(state(switchButtons(2, "ductor", 1, null, false))).toEqual([
      ["MAN", true, true, false, "The press shows MANUAL"],
      ["AUTO", false, false, false, "Switch unit 2 DUCTOR to AUTO"],
    ]);
  });
  it("offers cancel while a switch to the other mode waits", () => {
    expect(state(switchButtons(1, "iform", 1, sw({ to: "AUTO" }), false))).toEqual([
      ["MAN", true, false, false, "Cancel: keep MANUAL"],
      ["AUTO", false, false, true, "Switch unit 1 INK FORM to AUTO"],
    ]);
  });
  it("locks both buttons when the waiting command got no clear answer", () => {
    const b = switchButtons(1, "iform", 1, sw({ ackMs: -1 }), false);
    expect(b.every((x) => x.disabled)).toBe(true);
    expect(b[0].hint).toMatch(/^The last command got no clear answer/);
  });
  it("locks both buttons when the panel is off, and a done switch locks nothing", () => {
    expect(switchButtons(1, "iform", 2, null, true).every((x) => x.disabled)).toBe(true);
    const done = switchButtons(1, "iform", 2, sw({ status: "done" }), false);
    expect(done.map((x) => x.disabled)).toEqual([false, true]);
  });
  it.each([
    [{ connected: false, busy: "" }, false, true],
    [{ connected: true, busy: "" }, true, true],
    [{ connected: true, busy: "sending" }, false, true],
    [{ connected: true, busy: "rollers" }, false, true],
    [{ connected: true, busy: "reading" }, false, false],
    [{ connected: true, busy: "" }, false, false],
  ])("panel %j calling=%s → disabled %s", (m, calling, want) => {
    expect(panelDisabled(m as never, calling)).toBe(want);
  });
});

describe("job on the press", () => {
  it("lists only keys with a non-zero change", () => {
    const unit = (n: number, colour: string, sent: number[], final: number[], change: number[]) =>
      ({ unit: n, colour, dem: [], base: [], learned: [], planned: [], sent, final, change }) as JobDetail["units"][0];
    const d = {
      units: [unit(1, "Bk", [10, 20], [10, 20], [0, 0]), unit(2, "C", [30, 40, 50], [30, 39, 51], [0, -1, 1])],
    } as JobDetail;
    const c = changedKeys(d);
    expect(c.map((k) => [k.unit, k.key, k.change])).toEqual([
      [2, 2, -1],
      [2, 3, 1],
    ]);
    expect(changedKeyValues(c[0])).toBe("40 → 39 (\u22121)");
  });
  it.each([
    [[], false],
    [[[]], false],
    [[[0, 0], [0]], true],
    [[[0, 1]], false],
  ])("all keys zero %j", (keys, want) => {
    expect(allKeysZero(keys)).toBe(want);
  });
});
