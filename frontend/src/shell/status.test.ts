import { describe, expect, it } from "vitest";
import { normaliseJobSummary, normaliseMachine } from "../normalise";
import {
  headerStatus,
  initialChoice,
  portChoices,
  pressJobShown,
  rollersFromSimulation,
  SIMULATION_CHOICE,
  staleReading,
} from "./status";

const machine = (over: Record<string, unknown>) => normaliseMachine({ pollSeconds: 30, ...over });
const at = new Date(2026, 11, 15, 14, 3, 9).toISOString();

describe("header status", () => {
  it.each<[string, Record<string, unknown>, object]>([
    ["disconnected", { connected: false, lastPoll: at }, { text: "Disconnected", dot: "grey", pulse: false, lastReading: undefined }],
    ["simulation", { connected: true, simulation: true, port: "Simulation", lastPoll: at }, { text: "Simulation", dot: "blue", lastReading: "Last reading 14:03:09" }],
    ["real press", { connected: true, port: "/dev/ttyUSB0" }, { text: "Connected /dev/ttyUSB0", dot: "green", lastReading: undefined }],
    ["reading", { connected: true, busy: "reading", lastPoll: at }, { activity: "Reading…", pulse: true, lastReading: undefined }],
    ["sending", { connected: true, busy: "sending" }, { activity: "Sending…", pulse: true }],
    ["rollers", { connected: true, busy: "rollers", lastPoll: at }, { activity: undefined, pulse: false, lastReading: "Last reading 14:03:09" }],
    [
      "one failure",
      { connected: true, simulation: true, lastError: "no answer", errorsInARow: 1 },
      { dot: "red", error: "Reading failed: no answer", hint: "Last error: no answer" },
    ],
    [
      "three failures",
      { connected: true, port: "COM3", lastError: "timeout", errorsInARow: 3 },
      { dot: "red", error: "3 readings failed: timeout" },
    ],
    ["an old error while disconnected", { connected: false, lastError: "timeout", errorsInARow: 2 }, { dot: "grey", error: undefined }],
  ])("%s", (_what, state, want) => expect(headerStatus(machine(state))).toMatchObject(want));
});

describe("connect choices", () => {
  it("lists the ports, the missing settings port and the simulation", () => {
    expect(portChoices(["/dev/ttyUSB0"], { port: "COM3" })).toEqual([
      { value: "/dev/ttyUSB0", label: "/dev/ttyUSB0" },
      { value: "COM3", label: "COM3 (not found)" },
      { value: SIMULATION_CHOICE, label: "Simulation (no press)" },
    ]);
    expect(portChoices(["COM3"], { port: "COM3" }).map((c) => c.label)).toEqual(["COM3", "Simulation (no press)"]);
    expect(portChoices([], { port: "" }).map((c) => c.label)).toEqual(["Simulation (no press)"]);
  });

  it.each([
    [{ simulation: true, port: "COM3" }, SIMULATION_CHOICE],
    [{ simulation: false, port: "COM3" }, "COM3"],
    [{ simulation: false, port: "" }, SIMULATION_CHOICE],
  ])("starts on %j", (settings, want) => expect(initialChoice(settings)).toBe(want));
});

describe("what the page says about the press and its job", () => {
  const reading = { time: at, keys: [[1, 2]], fr: [30], status: "" };
  it.each<[string, Record<string, unknown>, string | null]>([
    ["current", { connected: true, last: reading, lastPoll: at }, null],
    ["no reading", { connected: true, lastError: "no answer", errorsInARow: 2 }, null],
    ["reads failed since", { connected: true, last: reading, lastError: "no answer", errorsInARow: 2 }, "Not current: the press values shown were read at 14:03:09; the readings since then failed."],
    ["not connected", { connected: false, last: reading }, "Not connected: the press values shown were read 2026-12-15 14:03."],
  ])("stale values: %s", (_, m, expected) => {
    expect(staleReading(machine(m), new Date(2026, 11, 16, 9, 0, 0))).toBe(expected);
  });

  const job = (id: string) => normaliseJobSummary({ id, name: id, status: "sent" });
  it.each<[string, object, Record<string, unknown>, object | null]>([
    ["connected: the connection's active job", { active: job("sim"), simulationEnded: job("old") }, { connected: true, simulation: true }, { id: "sim", simulation: true, ended: false }],
    ["after a simulation ended", { simulationEnded: job("old") }, { connected: false }, { id: "old", simulation: true, ended: true }],
    ["disconnected, real press", { active: job("real") }, { connected: false }, { id: "real", simulation: false, ended: false }],
    ["nothing", {}, { connected: false }, null],
  ])("job on the press: %s", (_, appState, m, expected) => {
    const shown = pressJobShown(appState, machine(m));
    expect(shown && { id: shown.job.id, simulation: shown.simulation, ended: shown.ended }).toEqual(expected);
  });

  it("roller switches of an ended simulation stay in its folder", () => {
    expect(rollersFromSimulation(machine({ connected: false }), { simulation: true })).toBe(true);
    expect(rollersFromSimulation(machine({ connected: true, simulation: false }), { simulation: true })).toBe(false);
  });
});
