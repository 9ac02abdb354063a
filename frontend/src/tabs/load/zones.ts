// Where each ink key's zone lies on the job's preview: the conversion's own
// walk of the keys over the image's lines, turned into stripes across the
// preview, numbered as the grid numbers its keys.
import type { KeyZones } from "../../types";

/** One key's stripe: the left edge and the width as shares (0..1) of the preview's width. */
export interface ZoneStripe {
  /** Key number as in the grid, from 1. */
  key: number;
  left: number;
  width: number;
}

export interface ZoneLayout {
  stripes: ZoneStripe[];
  /**
   * The preview must be shown turned by 180° so that key 1 is on the left,
   * as on the press panel (the stripes are given for the turned picture).
   */
  turned: boolean;
}

/**
 * The stripes of the keys the conversion walked, in key order. The walk
 * starts at the image's first line with key `start`, inside it at line
 * `rowStart` (counted from the key's far side when walking down), and takes
 * each further key whole until key `end`, which ends at `rowEnd`; nothing
 * goes past the image's last line. Keys of no width and keys the walk never
 * reached get no stripe.
 */
export function zoneLayout(z: KeyZones): ZoneLayout {
  const spans = new Map<number, [number, number]>();
  const lines = z.lines;
  const valid =
    lines > 0 &&
    z.keys > 0 &&
    (z.step === 1 || z.step === -1) &&
    (z.step === 1 ? z.end >= z.start : z.start >= z.end) &&
    Math.abs(z.end - z.start) <= 4096;
  if (valid) {
    const width = (k: number) => (k === 1 ? z.keyLines[0] : k === z.keys ? z.keyLines[2] : z.keyLines[1]) ?? 0;
    let line = 0;
    for (let k = z.start, first = true; z.step === 1 ? k <= z.end : k >= z.end; k += z.step) {
      const w = width(k);
      if (w <= 0) continue;
      // Where the walk enters and leaves the key, as positions inside it.
      const from = Math.max(0, Math.min(w, first ? z.rowStart : z.step === 1 ? 0 : w));
      first = false;
      let to = z.step === 1 ? w : 0;
      // The last key ends where the walk meets `rowEnd`, if it meets it at all.
      if (k === z.end && (z.step === 1 ? z.rowEnd >= from : z.rowEnd <= from)) to = z.rowEnd;
      to = Math.max(0, Math.min(w, to));
      const n = Math.max(0, z.step === 1 ? to - from : from - to);
      const a = Math.min(lines, line);
      const b = Math.min(lines, line + n);
      line += n;
      if (b > a && k >= 1 && k <= z.keys) spans.set(k, [a, b]);
    }
  }
  // Walked key k is grid key k, or counted from the other end.
  const gridKey = (k: number) => (z.key1Leftmost ? k : z.keys + 1 - k);
  const stripes: ZoneStripe[] = [];
  for (const [k, [a, b]] of spans) {
    const left = z.previewReversed ? 1 - b / lines : a / lines;
    stripes.push({ key: gridKey(k), left, width: (b - a) / lines });
  }
  stripes.sort((p, q) => p.key - q.key);
  // Key 1 goes on the left: when it lies right of the last key, turn the picture.
  const turned = stripes.length > 1 && stripes[0].left > stripes[stripes.length - 1].left;
  if (turned) for (const s of stripes) s.left = Math.max(0, 1 - s.left - s.width);
  return { stripes, turned };
}
