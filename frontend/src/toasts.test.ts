import { notifications } from "@mantine/notifications";
import { describe, expect, it, vi } from "vitest";
import { orToast, TOAST_MS, toastsToDrop } from "./toasts";

vi.mock("@mantine/notifications", () => ({ notifications: { show: vi.fn(), hide: vi.fn() } }));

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

describe("orToast", () => {
  const shownToasts = () =>
    vi.mocked(notifications.show).mock.calls.map(([n]) => ({ title: n.title, message: n.message, color: n.color }));

  it("hands back the answer and shows nothing when the call works", async () => {
    vi.mocked(notifications.show).mockClear();
    expect(await orToast("Could not connect", async () => 42)).toBe(42);
    expect(shownToasts()).toEqual([]);
  });

  it("turns a failure into one error toast with the title and the failure's text", async () => {
    vi.mocked(notifications.show).mockClear();
    const thrown = [
      () => Promise.reject(new Error("port busy")),
      () => {
        throw "port busy";
      },
    ];
    for (const what of thrown) expect(await orToast("Could not connect", what)).toBeUndefined();
    expect(shownToasts()).toEqual([
      { title: "Could not connect", message: "Port busy", color: "red" },
      { title: "Could not connect", message: "Port busy", color: "red" },
    ]);
  });

  it("stays quiet about failures shown elsewhere, and only about those", async () => {
    vi.mocked(notifications.show).mockClear();
    const elsewhere = (e: unknown) => e === "no answer";
    await orToast("Could not read the app state", () => Promise.reject("no answer"), elsewhere);
    await orToast("Could not read the app state", () => Promise.reject("bad answer"), elsewhere);
    expect(shownToasts()).toEqual([{ title: "Could not read the app state", message: "Bad answer", color: "red" }]);
  });
});
