// Sample data for `npm run dev`: every operation answered from memory, a
// pretend press on "COM5", a few sample jobs, and the same three events.
// Nothing here reaches a press or a file.
import type { Backend } from "../bridge";
import { Emitter } from "../bridge";
import { noMethodError } from "../errors";
import type { EventName } from "../types";

type Json = Record<string, unknown>;

const ZONES = 32;
const COLOURS = ["Bk", "C", "M", "Y", "", ""];
const PORT = "COM5";

let nextSendAnswer = "sent";

/** What the next send answers, chosen in the demonstration banner. */
export function setNextSendAnswer(answer: string): void {
  nextSendAnswer = answer;
}

const now = () => new Date().toISOString();
const curve = () => [3, 14, 30, 47, 64, 82];
const wave = (seed: number) =>
  Array.from({ length: ZONES }, (_, k) => Math.max(0, Math.round(40 + 30 * Math.sin((k + seed) / 4))));

function sampleJob(id: string, name: string, status: string, hoursAgo: number, active = false): Json {
  const t = new Date(Date.now() - hoursAgo * 3600_000).toISOString();
  return {
    id,
    name,
    created: t,
    sentAt: t,
    status,
    message: status === "sent" ? "All keys loaded and checked." : "",
    simulation: false,
    active,
    closed: !active,
    hasFinal: !active,
    keysChanged: active ? 2 : 5,
    learning: false,
    fileId: 7300,
    demName: name + ".dem",
  };
}

export function createDemoBackend(): Backend {
  const events = new Emitter();
  const emit = (name: EventName, payload: unknown) => setTimeout(() => events.emit(name, payload), 0);

  const settings: Json = {
    dataDir: "C:\\Users\\press\\Documents\\Inkhaven",
    port: PORT,
    simulation: false,
    autoConnect: false,
    pollSeconds: 30,
    unitColours: COLOURS,
    nextFileId: 7234,
    keepPpf: true,
    demExportDir: "",
    learningEnabled: true,
    learningMinJobs: 3,
    curves: { Bk: curve(), C: curve(), M: curve(), Y: curve() },
  };
  const jobs: Json[] = [
    sampleJob("20261215-0931-a1b2", "Brochure_Spring_p1", "sent", 3, true),
    sampleJob("20261214-1412-c3d4", "Menu_card_back", "mismatch", 26),
    sampleJob("20261213-1005-e5f6", "Flyer_A5_front", "refused", 50),
  ];
  const machine: Json = {
    connected: false,
    simulation: false,
    port: "",
    units: 0,
    zones: 0,
    configRaw: "",
    busy: "",
    pollSeconds: 30,
    errorsInARow: 0,
    rollers: [],
    rollerSwitching: false,
  };
  let press = COLOURS.map((_, u) => wave(u));
  let prepared: Json | null = null;
  let fileId = 7234;

  const reading = () => ({
    time: now(),
    keys: press.map((r) => [...r]),
    fr: [42, 38, 40, 35, 0, 0],
    status: "00000000",
    modes: "000000000A0005000000",
  });

  const prepare = (name: string): Json => {
    const jobName = name.replace(/\.[^.]*$/, "");
    const units = COLOURS.map((colour, i) => ({ colour, unit: i + 1 }))
      .filter((u) => u.colour !== "")
      .map((u) => {
        const dem = wave(u.unit * 3).map((v) => Math.min(255, v * 2));
        const base = dem.map((d) => Math.round((d / 255) * 990) / 10);
        return { unit: u.unit, colour: u.colour, dem, base, learned: [], planned: base.map(Math.round), learningUsed: false };
      });
    prepared = {
      id: "demo-" + Date.now(),
      ppfName: name,
      ppfPath: "",
      ppfSize: 182_345,
      jobName,
      demName: jobName + ".dem",
      fileId: fileId++,
      seed: 1765790000,
      seedTime: "2026-12-15 09:13:20",
      zones: ZONES,
      previewPng: "",
      previewWidth: 0,
      previewHeight: 0,
      units,
      missing: [],
      unprinted: [],
      warnings: [],
      learningNote: "Values from the tone curves in Settings.",
    };
    return prepared;
  };

  const ops: Record<string, (args: unknown[]) => unknown> = {
    GetAppState: () => ({
      version: "demo",
      os: "browser",
      settings,
      machine,
      active: jobs.find((j) => j.active),
      dataDir: settings.dataDir,
    }),
    ListPorts: () => [PORT],
    Connect: ([port, simulation]) => {
      if (!simulation && port !== PORT) throw new Error("cannot open " + String(port) + ": no such port");
      Object.assign(machine, {
        connected: true,
        simulation: Boolean(simulation),
        port: simulation ? "Simulation" : PORT,
        units: 6,
        zones: ZONES,
        last: reading(),
        lastPoll: now(),
      });
      emit("machine", machine);
      emit("jobs", {});
      return machine;
    },
    Disconnect: () => {
      machine.connected = false;
      emit("machine", machine);
      emit("jobs", {});
      return machine;
    },
    ReadNow: () => {
      if (!machine.connected) throw new Error("not connected");
      machine.last = reading();
      machine.lastPoll = now();
      emit("machine", machine);
      return machine;
    },
    SimulateOperator: ([unit, key, change]) => {
      const row = press[Number(unit) - 1];
      if (row) row[Number(key) - 1] = Math.max(0, Math.min(99, row[Number(key) - 1] + Number(change)));
      machine.last = reading();
      emit("machine", machine);
      emit("tracked", { jobId: jobs[0].id, time: now(), changes: true });
      return null;
    },
    SimulateRestart: () => {
      press = press.map((r) => r.map(() => 0));
      machine.last = reading();
      emit("machine", machine);
      return null;
    },
    SetRollerModes: () => ({ status: "unchanged", message: "The press already shows these modes.", switches: [], trace: [] }),
    OpenPPF: () => prepare("Sample_job.ppf"),
    PreparePPFData: ([name]) => prepare(String(name)),
    SendToMachine: ([request]) => {
      const req = request as { preparedId?: string; keys?: number[][] };
      if (!prepared || req.preparedId !== prepared.id) throw new Error("this job is no longer prepared; open the PPF again");
      const answer = nextSendAnswer;
      const transmitted = answer !== "refused";
      const id = "demo-job-" + Date.now();
      const units = (prepared.units as Array<{ unit: number }>).map((u) => u.unit);
      if (transmitted) units.forEach((u, i) => (press[u - 1] = [...(req.keys?.[i] ?? [])]));
      const messages: Record<string, string> = {
        sent: "All keys loaded and checked.",
        mismatch: "The keys were sent, but the check read showed other values on 1 key.",
        uncertain: "The keys were sent, but the press gave no clear answer. Check the panel before printing.",
        refused: "The press refused the keys (NAK). Nothing was changed; you can send again.",
      };
      jobs.forEach((j) => (j.active = false));
      jobs.unshift({ ...sampleJob(id, String(prepared.jobName), answer, 0, true), simulation: Boolean(machine.simulation) });
      emit("jobs", {});
      return {
        jobId: id,
        status: answer,
        message: messages[answer] ?? answer,
        mismatches: answer === "mismatch" ? ["Unit 1 key 5: sent 40, press shows 41"] : [],
        sentKeys: transmitted ? req.keys ?? [] : [],
        keptFr: [42, 38, 40, 35, 0, 0],
        simulation: Boolean(machine.simulation),
        exportNote: "",
        warning: "",
        transmitted,
      };
    },
    ListJobs: ([simulation]) => jobs.filter((j) => Boolean(j.simulation) === Boolean(simulation)),
    // Always the whole list: the sample history is a handful of jobs.
    ListJobRows: ([simulation]) => {
      const list = jobs.filter((j) => Boolean(j.simulation) === Boolean(simulation));
      return {
        listing: 0,
        everything: true,
        active: list.find((j) => j.active)?.id ?? "",
        gone: [],
        rows: list.map((j) => [
          j.id,
          j.name,
          j.created,
          j.sentAt ?? null,
          j.status,
          j.message,
          j.closed,
          j.hasFinal,
          j.keysChanged,
          j.learning,
          j.fileId,
          j.demName,
        ]),
      };
    },
    GetJob: ([id]) => {
      const summary = jobs.find((j) => j.id === id);
      if (!summary) throw new Error("no job " + String(id));
      return {
        summary,
        folder: settings.dataDir + "\\jobs\\" + String(id),
        ppf: { name: summary.name + ".ppf", size: 182345, sha256: "" },
        dem: { name: summary.name + ".dem", size: 4096, sha256: "" },
        fileId: 7233,
        seed: 0,
        port: PORT,
        units: [],
        frBefore: [],
        frFinal: [],
        finalSource: "",
        skippedResets: 0,
        mismatches: [],
        trace: [],
        timeline: [],
        readings: 4,
      };
    },
    OpenJobFolder: () => null,
    OpenDataFolder: () => null,
    GetLearning: () => ({
      enabled: true,
      minJobs: 3,
      realJobs: jobs.length,
      usableJobs: 0,
      colours: [],
      defaults: settings.curves,
      anchors: [5, 20, 40, 60, 80, 99],
    }),
    GetDefaultSettings: () => settings,
    SaveSettings: ([s]) => {
      Object.assign(settings, s as Json);
      emit("jobs", {});
      return settings;
    },
    ChooseFolder: ([, folder]) => folder,
  };

  return {
    kind: "demo",
    async call(op, args) {
      const handler = ops[op];
      if (!handler) throw noMethodError(op);
      await new Promise((r) => setTimeout(r, op === "SendToMachine" || op === "PreparePPFData" ? 600 : 60));
      return JSON.parse(JSON.stringify(handler(args) ?? null)) as unknown;
    },
    subscribe: (name, handler) => events.on(name, handler),
  };
}
