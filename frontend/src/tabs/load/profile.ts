// The ink profile's rules: how high a bar or a mark stands, what a bar tells,
// and the colour a unit's bars are drawn in.
import { DASH } from "../../format";

/** A value's height as a percentage of a chart whose top is `max`; 0 for a missing value. */
export function profileHeight(value: number | null | undefined, max: number): number {
  if (value === null || value === undefined || !Number.isFinite(value) || max <= 0) return 0;
  return Math.max(0, Math.min(100, (value / max) * 100));
}

const show = (v: number | null | undefined) => (v === null || v === undefined || !Number.isFinite(v) ? DASH : String(v));

/** "Key 3: send 45, now 40, DEM 120" ("–" where a value is missing). */
export function profileTip(key: number, send: number | null, now: number | undefined, dem: number | undefined): string {
  return "Key " + key + ": send " + show(send) + ", now " + show(now) + ", DEM " + show(dem);
}

/** "Key 3: now 40" for the press's own reading. */
export function readingTip(key: number, now: number | undefined): string {
  return "Key " + key + ": now " + show(now);
}

/** The bars' colour: the ink's, yellow a little darker so that it shows on white. */
export function profileColour(colour: string): string {
  switch (colour) {
    case "Bk":
      return "#231F20";
    case "C":
      return "#00AEEF";
    case "M":
      return "#EC008C";
    case "Y":
      return "#E0D200";
    default:
      return "#868E96";
  }
}
