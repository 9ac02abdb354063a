// The machine status in the header, worked out from the machine state.
import { clockTime, shortDateTime } from "../format";
import type { AppState, JobSummary, MachineState, Settings } from "../types";

export type DotColour = "grey" | "red" | "blue" | "green";

export interface HeaderStatus {
  text: string;
  dot: DotColour;
  pulse: boolean;
  /** "Reading…" or "Sending…" while busy with that. */
  activity?: string;
  /** "Last reading 14:03:09". */
  lastReading?: string;
  /** The red failure line. */
  error?: string;
  /** Hint of the whole status. */
  hint?: string;
}

export function headerStatus(m: MachineState): HeaderStatus {
  const text = !m.connected ? "Disconnected" : m.simulation ? "Simulation" : "Connected " + m.port;
  const dot: DotColour = !m.connected ? "grey" : m.lastError ? "red" : m.simulation ? "blue" : "green";
  const activity = m.busy === "reading" ? "Reading…" : m.busy === "sending" ? "Sending…" : undefined;
  const out: HeaderStatus = {
    text,
    dot,
    pulse: activity !== undefined,
    activity,
    lastReading: undefined,
    error: undefined,
    hint: undefined,
  };
  if (!activity && m.connected) {
    const at = clockTime(m.lastPoll ?? m.last?.time);
    if (at) out.lastReading = "Last reading " + at;
  }
  if (m.connected && m.lastError) {
    const prefix = m.errorsInARow > 1 ? m.errorsInARow + " readings failed: " : "Reading failed: ";
    out.error = prefix + m.lastError;
    out.hint = "Last error: " + m.lastError;
  }
  return out;
}

export const SIMULATION_CHOICE = "\u0000simulation";

export interface PortChoice {
  value: string;
  label: string;
}

/** The "Connect to" choices: the ports found, the settings' port when missing, and the simulation. */
export function portChoices(found: readonly string[], settings: Pick<Settings, "port">): PortChoice[] {
  const out: PortChoice[] = found.map((p) => ({ value: p, label: p }));
  if (settings.port && !found.includes(settings.port)) {
    out.push({ value: settings.port, label: settings.port + " (not found)" });
  }
  out.push({ value: SIMULATION_CHOICE, label: "Simulation (no press)" });
  return out;
}

/** The first choice: the simulation when the settings say so, else their port, else the simulation. */
export function initialChoice(settings: Pick<Settings, "port" | "simulation">): string {
  if (settings.simulation) return SIMULATION_CHOICE;
  return settings.port || SIMULATION_CHOICE;
}

export interface ShownPressJob {
  job: JobSummary;
  /** Which side the job belongs to. */
  simulation: boolean;
  /** The simulation it was loaded into has ended (disconnected since). */
  ended: boolean;
}

/**
 * The job to show as the one on the press: while connected, the active job of
 * the connection's side; while not connected after a simulation, the last job
 * that simulation loaded; else the real press's active job.
 */
export function pressJobShown(
  appState: Pick<AppState, "active" | "simulationEnded">,
  machine: Pick<MachineState, "connected" | "simulation">,
): ShownPressJob | null {
  if (!machine.connected && appState.simulationEnded) {
    return { job: appState.simulationEnded, simulation: true, ended: true };
  }
  return appState.active ? { job: appState.active, simulation: machine.simulation, ended: false } : null;
}

/** Whether the roller switches on show came from the simulation: the connection's side, else the last one's. */
export function rollersFromSimulation(
  machine: Pick<MachineState, "connected" | "simulation">,
  settings: Pick<Settings, "simulation">,
): boolean {
  return machine.connected ? machine.simulation : settings.simulation;
}

/**
 * When the press values on show are not current: the readings since the
 * last one failed, or the press is not connected. The text says from when
 * the values are; null while they are current (or there are none).
 */
export function staleReading(m: Pick<MachineState, "connected" | "lastError" | "errorsInARow" | "last">, now: Date = new Date()): string | null {
  const at = m.last?.time;
  if (!m.last || !clockTime(at)) return null;
  if (!m.connected) return "Not connected: the press values shown were read " + shortDateTime(at, now) + ".";
  if (m.lastError || m.errorsInARow > 0) {
    return "Not current: the press values shown were read at " + clockTime(at) + "; the readings since then failed.";
  }
  return null;
}
