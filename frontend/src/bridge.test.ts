import { describe, expect, it, vi } from "vitest";
import { callOp, callOpWithFile, chooseBackend, httpBackend, missingBackend, shellBackend, subscribe, takeToken, type Backend } from "./bridge";
import { contact, isNoAnswer, meansNoAnswer, retryDelayMs } from "./contact";

const failing = (value: unknown): Backend => ({
  kind: "shell",
  call: () => Promise.reject(value),
  subscribe: () => {
    throw new Error("no events here");
  },
});

describe("calling the backend", () => {
  it("passes the backend's text as the error", async () => {
    await expect(callOp("Nope", [], failing("The backend has no method Nope. Update the app."))).rejects.toThrow(
      "The backend has no method Nope. Update the app.",
    );
    await expect(callOp("Connect", [], failing({ message: "  port busy " }))).rejects.toThrow(/^port busy$/);
    await expect(callOp("Connect", [], failing(null))).rejects.toThrow("Unknown error");
  });

  it("ignores failures while subscribing", () => {
    const off = subscribe("jobs", () => {}, failing(""));
    expect(() => off()).not.toThrow();
  });

  it("says the backend is not connected inside the window without its handler", async () => {
    const win = { location: { protocol: "inkhaven:", search: "" } } as unknown as Window;
    const b = chooseBackend(win, false);
    expect(b.kind).toBe("missing");
    await expect(callOp("GetAppState", [], b)).rejects.toThrow(/not connected.*restart/i);
    await expect(callOp("GetAppState", [], missingBackend())).rejects.toThrow(/not connected/);
  });

  it("picks the window's handler first, then the HTTP bridge", () => {
    const posted: string[] = [];
    const shellWin = {
      location: { protocol: "http:", search: "?token=abc" },
      webkit: { messageHandlers: { inkhaven: { postMessage: (m: string) => posted.push(m) } } },
    } as unknown as Window;
    expect(chooseBackend(shellWin, true).kind).toBe("shell");
    const httpWin = { location: { protocol: "http:", search: "?token=abc" } } as unknown as Window;
    expect(chooseBackend(httpWin, true).kind).toBe("http");
    // The program's own build never falls back to sample data.
    const bare = { location: { protocol: "http:", search: "" } } as unknown as Window;
    expect(chooseBackend(bare, false).kind).toBe("http");
  });

  it("matches the window's replies to its calls by id", async () => {
    const posted: Array<{ id: number; op: string; args: unknown[] }> = [];
    const win = {
      location: { protocol: "inkhaven:", search: "" },
      webkit: { messageHandlers: { inkhaven: { postMessage: (m: string) => posted.push(JSON.parse(m)) } } },
    } as unknown as Window & { __inkhaven: { reply(id: number, ok: boolean, v: unknown): void; event(n: string, p: unknown): void } };
    const b = chooseBackend(win, false);
    const events: unknown[] = [];
    b.subscribe("machine", (p) => events.push(p));
    const first = callOp("ListJobs", [true], b);
    const second = callOp("GetJob", ["x", false], b);
    expect(posted.map((p) => [p.op, p.args])).toEqual([
      ["ListJobs", [true]],
      ["GetJob", ["x", false]],
    ]);
    win.__inkhaven.reply(posted[1].id, false, "no job x");
    win.__inkhaven.reply(posted[0].id, true, [{ id: "a" }]);
    await expect(first).resolves.toEqual([{ id: "a" }]);
    await expect(second).rejects.toThrow("no job x");
    win.__inkhaven.event("machine", { connected: true });
    expect(events).toEqual([{ connected: true }]);
  });

  it("talks to the Windows window through web messages", async () => {
    const posted: Array<{ id: number; op: string; args: unknown[] }> = [];
    let deliver: (e: { data: unknown }) => void = () => {};
    const win = {
      location: { protocol: "https:", hostname: "inkhaven.localhost", search: "" },
      chrome: {
        webview: {
          postMessage: (m: string) => posted.push(JSON.parse(m)),
          addEventListener: (_type: string, l: (e: { data: unknown }) => void) => (deliver = l),
        },
      },
    } as unknown as Window;
    const b = chooseBackend(win, true);
    expect(b.kind).toBe("webview");
    const events: unknown[] = [];
    b.subscribe("jobs", (p) => events.push(p));
    const first = callOp("GetAppState", [], b);
    const second = callOp("Connect", ["COM5", false], b);
    expect(posted.map((p) => [p.op, p.args])).toEqual([
      ["GetAppState", []],
      ["Connect", ["COM5", false]],
    ]);
    deliver({ data: { type: "reply", id: posted[1].id, ok: false, value: "port busy" } });
    deliver({ data: { type: "event", name: "jobs", payload: null } });
    deliver({ data: "not an object" });
    deliver({ data: { type: "reply", id: posted[0].id, ok: true, value: { version: "0.2.2" } } });
    await expect(first).resolves.toEqual({ version: "0.2.2" });
    await expect(second).rejects.toThrow("port busy");
    expect(events).toEqual([null]);
    // On the window's own address without its web messages the program is not connected.
    const bare = { location: { protocol: "https:", hostname: "inkhaven.localhost", search: "" } } as unknown as Window;
    expect(chooseBackend(bare, true).kind).toBe("missing");
  });

  it("posts to /api/call with the token and reads result or error", async () => {
    const seen: Array<{ url: string; init: RequestInit }> = [];
    const answers = [{ result: { ok: 1 } }, { error: "argument 1 of Connect must be a text" }];
    const fetcher = (async (url: string, init: RequestInit) => {
      seen.push({ url, init });
      return new Response(JSON.stringify(answers.shift()), { status: 200 });
    }) as unknown as typeof fetch;
    const b = httpBackend("t0k", fetcher);
    await expect(b.call("GetAppState", [])).resolves.toEqual({ ok: 1 });
    await expect(callOp("Connect", [1, true], b)).rejects.toThrow("argument 1 of Connect must be a text");
    expect(seen[0].url).toBe("api/call");
    expect((seen[0].init.headers as Record<string, string>)["X-Inkhaven-Token"]).toBe("t0k");
    expect(JSON.parse(seen[1].init.body as string)).toEqual({ op: "Connect", args: [1, true] });
  });

  it("sends a file's bytes as they are, the operation and its other arguments in the address", async () => {
    const seen: Array<{ url: string; init: RequestInit }> = [];
    const fetcher = (async (url: string, init: RequestInit) => {
      seen.push({ url, init });
      return new Response(JSON.stringify({ result: { id: "7" } }), { status: 200 });
    }) as unknown as typeof fetch;
    const file = new File([new Uint8Array([0x25, 0x21, 0x00, 0xff])], "Bêta & co.ppf");
    await expect(callOpWithFile("RepeatJobData", ["j1", true, file.name], file, httpBackend("t0k", fetcher))).resolves.toEqual({ id: "7" });
    const url = new URL(seen[0].url, "http://x/");
    expect(url.pathname).toBe("/api/call");
    expect(url.searchParams.get("op")).toBe("RepeatJobData");
    expect(JSON.parse(url.searchParams.get("args")!)).toEqual(["j1", true, "Bêta & co.ppf"]);
    const headers = seen[0].init.headers as Record<string, string>;
    expect(headers["Content-Type"]).toBe("application/octet-stream");
    expect(headers["X-Inkhaven-Token"]).toBe("t0k");
    expect([...new Uint8Array(await (seen[0].init.body as Blob).arrayBuffer())]).toEqual([0x25, 0x21, 0x00, 0xff]);
  });

  it("posts a file's bytes to the GTK window's own scheme, as an ArrayBuffer and never a Blob", async () => {
    const seen: Array<{ url: string; init: RequestInit }> = [];
    const answers: Array<() => Response> = [
      () => new Response(JSON.stringify({ result: { id: "7" } }), { status: 200 }),
      () => new Response(JSON.stringify({ error: "not a PPF" }), { status: 200 }),
    ];
    let messages = 0;
    const win = {
      webkit: { messageHandlers: { inkhaven: { postMessage: () => void messages++ } } },
      fetch: async (url: string, init: RequestInit) => (seen.push({ url, init }), answers.shift()!()),
    } as unknown as Window;
    const shell = shellBackend(win);
    const file = new File([new Uint8Array([0x25, 0x21, 0x00, 0xff])], "Bêta & co.ppf");
    await expect(callOpWithFile("PreparePPFData", [file.name], file, shell)).resolves.toEqual({ id: "7" });
    const url = new URL(seen[0].url, "inkhaven://app/index.html");
    expect(url.pathname).toBe("/api/call");
    expect(url.searchParams.get("op")).toBe("PreparePPFData");
    expect(JSON.parse(url.searchParams.get("args")!)).toEqual(["Bêta & co.ppf"]);
    expect((seen[0].init.headers as Record<string, string>)["Content-Type"]).toBe("application/octet-stream");
    expect(seen[0].init.body).toBeInstanceOf(ArrayBuffer);
    expect([...new Uint8Array(seen[0].init.body as ArrayBuffer)]).toEqual([0x25, 0x21, 0x00, 0xff]);
    await expect(callOpWithFile("PreparePPFData", [file.name], file, shell)).rejects.toThrow("not a PPF");
    expect(messages).toBe(0);
    // A request that never reached the program means no contact, as a lost message does.
    const broken = shellBackend({ ...win, fetch: () => Promise.reject(new TypeError("Load failed")) } as unknown as Window);
    expect(isNoAnswer(await callOpWithFile("PreparePPFData", [file.name], file, broken).catch((x: unknown) => x))).toBe(true);
  });

  it("gives a backend without a byte form (the Windows window) the file in Base64 as the last argument", async () => {
    // The Windows window's web messages carry texts only; the page reads the file as a data URL there.
    class Reader {
      result: string | null = null;
      error: Error | null = null;
      onload: (() => void) | null = null;
      onerror: (() => void) | null = null;
      onabort: (() => void) | null = null;
      readAsDataURL(blob: Blob) {
        void blob.arrayBuffer().then((b) => {
          this.result = "data:application/octet-stream;base64," + Buffer.from(b).toString("base64");
          this.onload?.();
        });
      }
    }
    vi.stubGlobal("FileReader", Reader);
    try {
      const calls: unknown[][] = [];
      const shell: Backend = { kind: "shell", call: async (op, args) => (calls.push([op, ...args]), null), subscribe: () => () => {} };
      await callOpWithFile("PreparePPFData", ["a.ppf"], new File(["PPF\n"], "a.ppf"), shell);
      expect(calls).toEqual([["PreparePPFData", "a.ppf", "UFBGCg=="]]);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("a file that cannot be read fails with its name and calls nothing", async () => {
    let fetched = 0;
    const fetcher = (async () => (fetched++, new Response("{}"))) as unknown as typeof fetch;
    const gone = Object.assign(new Blob(["x"]), { name: "Gone.ppf", arrayBuffer: () => Promise.reject(new Error("file was removed")) });
    const e = await callOpWithFile("PreparePPFData", ["Gone.ppf"], gone, httpBackend("t", fetcher)).catch((x: unknown) => x);
    expect((e as Error).message).toBe("Cannot read Gone.ppf: file was removed");
    expect(isNoAnswer(e)).toBe(false);
    expect(fetched).toBe(0);
  });

  it("reports an HTTP failure without a JSON body by its status", async () => {
    const fetcher = (async () => new Response("gateway", { status: 502, statusText: "Bad Gateway" })) as unknown as typeof fetch;
    await expect(callOp("GetAppState", [], httpBackend("t", fetcher))).rejects.toThrow("The program answered 502 Bad Gateway");
  });

  it("takes the token out of the address, keeping it for its calls and for a reload", () => {
    const replaced: Array<{ state: unknown; url?: string | URL | null }> = [];
    const history = {
      state: { scroll: 3 } as unknown,
      replaceState(state: unknown, _unused: string, url?: string | URL | null) {
        replaced.push({ state, url });
        history.state = state;
      },
    };
    const win = { location: { protocol: "http:", pathname: "/", search: "?token=abc&view=2", hash: "#top" }, history };
    expect(chooseBackend(win as unknown as Window, false).kind).toBe("http");
    expect(replaced).toEqual([{ state: { scroll: 3, inkhavenToken: "abc" }, url: "/?view=2#top" }]);

    // After a reload the address has no token; the history entry still holds it.
    const reloaded = { location: { ...win.location, search: "?view=2" }, history };
    expect(takeToken(reloaded)).toBe("abc");
    expect(replaced).toHaveLength(1);
    // A page that never had one has none.
    expect(takeToken({ location: { search: "" }, history: { state: null, replaceState: () => {} } })).toBeNull();
  });
});

describe("contact with the program", () => {
  const answering = (value: unknown, ok = true): Backend => ({
    kind: "http",
    call: () => (ok ? Promise.resolve(value) : Promise.reject(value)),
    subscribe: () => () => {},
  });

  it("a call that gets no answer marks contact lost; any answer marks it back", async () => {
    const noAnswer = answering(new TypeError("Failed to fetch"), false);
    const e = await callOp("SendToMachine", [], noAnswer).catch((x: unknown) => x);
    expect(isNoAnswer(e)).toBe(true);
    expect(contact.lost()).toBe(true);
    // An error the program answers is an answer, and no "no answer".
    const refused = await callOp("SendToMachine", [], answering("connect to the press first", false)).catch((x: unknown) => x);
    expect(isNoAnswer(refused)).toBe(false);
    expect(contact.lost()).toBe(false);

    await callOp("GetAppState", [], noAnswer).catch(() => {});
    expect(contact.lost()).toBe(true);
    await callOp("GetAppState", [], answering({}));
    expect(contact.lost()).toBe(false);
  });

  it("the window without its handler has no contact either", async () => {
    const e = await callOp("GetAppState", [], missingBackend()).catch((x: unknown) => x);
    expect(isNoAnswer(e)).toBe(true);
    expect((e as Error).message).toMatch(/not connected/);
    contact.markAlive();
  });

  it.each<[unknown, boolean]>([
    [new TypeError("Failed to fetch"), true],
    [new TypeError("NetworkError when attempting to fetch resource."), true],
    [new TypeError("Load failed"), true],
    [new TypeError("x is not a function"), false],
    [new Error("Failed to fetch"), false],
    ["connect to the press first", false],
  ])("%s means no answer: %s", (e, expected) => {
    expect(meansNoAnswer(e)).toBe(expected);
  });

  it("tries again quickly at first, then every 5 s", () => {
    expect([0, 1, 3, 4, 10].map(retryDelayMs)).toEqual([1000, 2000, 4000, 5000, 5000]);
  });
});
