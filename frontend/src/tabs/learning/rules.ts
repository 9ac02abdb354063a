// The Learning tab's rules: the curve chart's geometry, the model badge and
// the six figures.
import { counted, DASH, oneDecimal, signed } from "../../format";
import type { ColourModel } from "../../types";

export const CHART = { width: 340, height: 168, left: 28, right: 8, top: 8, bottom: 20 } as const;
export const PLOT_WIDTH = CHART.width - CHART.left - CHART.right;
export const PLOT_HEIGHT = CHART.height - CHART.top - CHART.bottom;

export const LINE_COLOURS: Record<string, string> = { Bk: "#231F20", C: "#0090C6", M: "#D1007C", Y: "#A89E00" };

/** The top of the y axis: the larger of 60 and the largest point, rounded up to a multiple of 10. */
export function yTop(base: readonly number[], learned: readonly number[]): number {
  const finite = [...base, ...learned].filter((v) => Number.isFinite(v));
  return Math.ceil(Math.max(60, ...finite) / 10) * 10;
}

export const xAt = (dem: number) => CHART.left + (dem / 99) * PLOT_WIDTH;
export const yAt = (value: number, top: number) => CHART.top + PLOT_HEIGHT - (value / top) * PLOT_HEIGHT;

/** The polyline points of a curve through (0, 0) and its values at the anchors. */
export function curvePoints(anchors: readonly number[], values: readonly number[], top: number): string {
  const pts: [number, number][] = [[0, 0], ...anchors.map((a, i): [number, number] => [a, values[i] ?? 0])];
  return pts.map(([d, v]) => round2(xAt(d)) + "," + round2(yAt(v, top))).join(" ");
}

const round2 = (n: number) => Math.round(n * 100) / 100;

/** Whether the learned curve is drawn: some point differs from its base point by 0.05 or more. */
export function learnedDiffers(base: readonly number[], learned: readonly number[]): boolean {
  return learned.some((v, i) => Number.isFinite(v) && Math.abs(v - (base[i] ?? 0)) >= 0.05);
}

/** The hint of one anchor's point. */
export function anchorHint(anchor: number, base: number, learned: number | undefined): string {
  return "DEM " + anchor + ": curve " + oneDecimal(base) + (learned === undefined ? "" : " → learned " + oneDecimal(learned));
}

export interface BadgeLook {
  label: string;
  color: "green" | "gray" | "yellow";
}

export function modelBadge(m: ColourModel, enabled: boolean, minJobs: number): BadgeLook {
  if (m.active) return enabled ? { label: "Active", color: "green" } : { label: "Ready (learning is off)", color: "gray" };
  return { label: "needs " + counted(Math.max(0, minJobs - m.jobs), "more job"), color: "yellow" };
}

export interface Figure {
  label: string;
  value: string;
  hint: string;
  good?: boolean;
}

/** The six figures beside the chart; "–" each when the model has no samples. */
export function figures(m: ColourModel): Figure[] {
  const none = m.samples <= 0;
  const v = (s: string) => (none ? DASH : s);
  return [
    {
      label: "Avg operator change",
      value: v(signed(m.meanEdit, 2)),
      hint: "Mean of (final − sent) per key. Plus = the operator adds ink.",
    },
    { label: "Avg size of change", value: v(oneDecimal(m.meanAbsEdit)), hint: "Mean of |final − sent| per key" },
    { label: "Keys edited", value: v(Math.round(m.editedShare * 100) + " %"), hint: "Share of keys the operator changed" },
    { label: "Keys seen", value: v(String(m.samples)), hint: "" },
    { label: "Curve error", value: v(oneDecimal(m.baseAbsError)), hint: "Mean |base curve − final|" },
    {
      label: "Learned error",
      value: v(oneDecimal(m.meanAbsError)),
      hint: "Mean |learned value − final|. Lower is better.",
      good: !none && m.meanAbsError < m.baseAbsError,
    },
  ];
}

export interface OffsetBar {
  key: number;
  /** Length in units of the chart's height. */
  length: number;
  up: boolean;
  hint: string;
}

/** One bar per key around a middle line, scaled by the larger of 1 and the largest offset size. */
export function offsetBars(offsets: readonly number[], height: number): OffsetBar[] {
  const scale = Math.max(1, ...offsets.map((o) => Math.abs(o)).filter(Number.isFinite));
  return offsets.map((o, i) => ({
    key: i + 1,
    length: (Math.abs(o) / scale) * (height / 2),
    up: o >= 0,
    hint: "Key " + (i + 1) + ": " + signed(o, 1),
  }));
}
