import { describe, expect, it } from "vitest";
import { startRequest } from "./useRequestEffect";

/** A promise the test settles by hand. */
function later<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

function recorder() {
  const seen: string[] = [];
  const handlers = {
    answer: (v: string) => seen.push("answer " + v),
    failed: (e: unknown) => seen.push("failed " + String(e)),
    busy: (b: boolean) => seen.push(b ? "busy" : "idle"),
  };
  return { seen, on: () => handlers };
}

describe("startRequest", () => {
  it("a late answer of an older request never overwrites the newer one", async () => {
    const { seen, on } = recorder();
    const older = later<string>();
    const newer = later<string>();
    // What the effect does when its dependencies change: cancel, then ask again.
    const cancelOlder = startRequest(() => older.promise, on);
    cancelOlder();
    startRequest(() => newer.promise, on);
    newer.resolve("new");
    await settle();
    older.resolve("old");
    await settle();
    expect(seen).toEqual(["busy", "busy", "answer new", "idle"]);
  });

  it("drops failures and answers that arrive after the component went away", async () => {
    const { seen, on } = recorder();
    const failing = later<string>();
    const answering = later<string>();
    const cancelFailing = startRequest(() => failing.promise, on);
    const cancelAnswering = startRequest(() => answering.promise, on);
    cancelFailing();
    cancelAnswering();
    failing.reject("gone");
    answering.resolve("late");
    await settle();
    expect(seen).toEqual(["busy", "busy"]);
  });

  it("passes on the answer or the failure of a request still current", async () => {
    const { seen, on } = recorder();
    const ok = later<string>();
    const bad = later<string>();
    startRequest(() => ok.promise, on);
    startRequest(() => bad.promise, on);
    ok.resolve("rows");
    bad.reject("no file");
    await settle();
    expect(seen).toEqual(["busy", "busy", "answer rows", "failed no file", "idle", "idle"]);
  });

  it("asks nothing and reports nothing when there is nothing to ask for", async () => {
    const { seen, on } = recorder();
    startRequest(() => null, on)();
    await settle();
    expect(seen).toEqual([]);
  });
});
