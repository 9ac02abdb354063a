// The History list asked for before the tab is first opened. The first
// listing of years of jobs takes the program a while; asked for soon after
// the start (without drawing anything), it is there by the time the operator
// opens the tab.
import * as bridge from "../../bridge";
import { applyJobRows, type HeldJobs } from "./jobRows";

interface Early {
  simulation: boolean;
  dataVersion: number;
  list: Promise<HeldJobs>;
}

let early: Early | null = null;
let asked = false;

/** Asks for the whole list of one side, once; later calls do nothing. */
export function listEarly(simulation: boolean, dataVersion: number, list = bridge.listJobRows): void {
  if (asked) return;
  asked = true;
  const pending = list(simulation, 0, "").then((answer) => applyJobRows(null, answer, simulation));
  // A failure here is nobody's: the tab asks again when it opens.
  pending.catch(() => {});
  early = { simulation, dataVersion, list: pending };
}

/**
 * The early list if it is of this side and no job data changed since it was
 * asked for, else null; it is handed out once.
 */
export function takeEarly(simulation: boolean, dataVersion: number): Promise<HeldJobs> | null {
  // The tab is open: nothing is to be asked for early any more.
  asked = true;
  const e = early;
  early = null;
  return e && e.simulation === simulation && e.dataVersion === dataVersion ? e.list : null;
}
