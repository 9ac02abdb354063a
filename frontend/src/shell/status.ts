// The machine status in the header, worked out from the machine state.
import { clockTime } from "../format";
import type { MachineState, Settings } from "../types";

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
