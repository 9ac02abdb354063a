import { Badge, Card, Group, SimpleGrid, Stack, Text, Title } from "@mantine/core";
import { useState } from "react";
import * as bridge from "../../bridge";
import { Swatch } from "../../components/Display";
import { useAppPick } from "../../context";
import { shownError } from "../../errors";
import { useRequestEffect } from "../../hooks/useRequestEffect";
import { colourName, counted } from "../../format";
import type { ColourModel, LearningInfo } from "../../types";
import {
  anchorHint,
  CHART,
  curvePoints,
  figures,
  learnedDiffers,
  LINE_COLOURS,
  modelBadge,
  offsetBars,
  xAt,
  yAt,
  yTop,
} from "./rules";
import classes from "./learning.module.css";

/** The Learning tab: what the model took from the operator's corrections. */
export function LearningTab() {
  const { tab, dataVersion } = useAppPick((v) => ({ tab: v.tab, dataVersion: v.dataVersion }));
  const open = tab === "learning";
  const [info, setInfo] = useState<LearningInfo | null>(null);
  const [error, setError] = useState("");
  const [loading, setLoading] = useState(false);

  // Once at start, each time the tab opens, and on data changes while it is open.
  useRequestEffect(
    () => (!open && info !== null ? null : bridge.getLearning()),
    // Not on `info`: it is only asked whether a first answer came; not on
    // data changes while the tab is closed.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [open, open ? dataVersion : -1],
    {
      answer: (i) => {
        setInfo(i);
        setError("");
      },
      failed: (e) => setError(shownError(e)),
      busy: setLoading,
    },
  );

  return (
    <Stack gap="md" data-testid="learning-tab">
      <Card withBorder padding="md">
        <Group align="flex-start" justify="space-between" wrap="nowrap" gap="lg">
          <div className={classes.intro}>
            <Title order={3}>Learning from the operator</Title>
            <Text size="sm" mt={4}>
              The app compares what it sent with the values the operator finally printed with, and after enough finished
              jobs it moves each colour’s curve (and single keys) toward those values, so later jobs need fewer changes.
            </Text>
            <Text size="sm" c="dimmed" mt={4}>
              Only real press jobs teach it. Simulation jobs and press restarts (all keys 0) are never used.
            </Text>
          </div>
          {info && (
            <SimpleGrid cols={2} spacing="xs" verticalSpacing={4} miw={300} data-testid="learning-facts">
              <Fact label="Learning" value={info.enabled ? "On" : "Off"} color={info.enabled ? "green" : undefined} />
              <Fact label="Starts after" value={counted(info.minJobs, "job") + " per colour"} />
              <Fact label="Real jobs" value={String(info.realJobs)} />
              <Fact label="Usable jobs" value={String(info.usableJobs)} hint="Loaded jobs with final values" />
            </SimpleGrid>
          )}
        </Group>
      </Card>
      {error && <Text c="red">{error}</Text>}
      {!info && !error && loading && <Text>Loading…</Text>}
      {info && info.colours.length === 0 && (
        <Card withBorder padding="lg">
          <Text fw={600}>Nothing learned yet</Text>
          <Text size="sm" c="dimmed">
            Send real jobs and let the operator print them. Each finished job adds what the operator changed.
          </Text>
        </Card>
      )}
      {info && info.colours.length > 0 && (
        <SimpleGrid cols={2} spacing="md">
          {info.colours.map((m) => (
            <ModelCard key={m.colour} model={m} info={info} />
          ))}
        </SimpleGrid>
      )}
    </Stack>
  );
}

function Fact({ label, value, hint, color }: { label: string; value: string; hint?: string; color?: string }) {
  return (
    <div title={hint}>
      <Text size="xs" c="dimmed">
        {label}
      </Text>
      <Text fw={600} c={color}>
        {value}
      </Text>
    </div>
  );
}

function ModelCard({ model, info }: { model: ColourModel; info: LearningInfo }) {
  const badge = modelBadge(model, info.enabled, info.minJobs);
  return (
    <Card withBorder padding="sm" data-testid={"model-" + model.colour}>
      <Group justify="space-between" wrap="nowrap">
        <Group gap="xs" wrap="nowrap">
          <Swatch colour={model.colour} size={22} />
          <Text fw={600}>{colourName(model.colour)}</Text>
          <Text size="sm" c="dimmed">
            {counted(model.jobs, "job") + " used"}
          </Text>
        </Group>
        <Badge color={badge.color} variant="light">
          {badge.label}
        </Badge>
      </Group>
      <Group align="flex-start" gap="sm" mt="xs" wrap="nowrap">
        <CurveChart model={model} anchors={info.anchors} />
        <Stack gap={2} miw={110}>
          {figures(model).map((f) => (
            <div key={f.label} title={f.hint || undefined}>
              <Text size="10px" c="dimmed" lh={1.1}>
                {f.label}
              </Text>
              <Text size="sm" fw={600} lh={1.2} c={f.good ? "green" : undefined}>
                {f.value}
              </Text>
            </div>
          ))}
        </Stack>
      </Group>
      {model.keyOffsets.length > 0 && <OffsetChart model={model} />}
    </Card>
  );
}

function CurveChart({ model, anchors }: { model: ColourModel; anchors: number[] }) {
  const top = yTop(model.base, model.learned);
  const drawLearned = learnedDiffers(model.base, model.learned);
  const line = LINE_COLOURS[model.colour] ?? "#495057";
  const bottom = CHART.height - CHART.bottom;
  const right = CHART.width - CHART.right;
  return (
    <div className={classes.curve}>
      <svg
        viewBox={`0 0 ${CHART.width} ${CHART.height}`}
        width="100%"
        className={classes.curveChart}
        style={{ maxWidth: CHART.width }}
        role="img"
        aria-label={colourName(model.colour) + " curve"}
      >
        {[0, top / 2, top].map((v) => (
          <g key={v}>
            <line x1={CHART.left} x2={right} y1={yAt(v, top)} y2={yAt(v, top)} stroke="#dee2e6" strokeWidth={1} />
            <text x={CHART.left - 4} y={yAt(v, top) + 3} fontSize={9} textAnchor="end" fill="#495057">
              {v}
            </text>
          </g>
        ))}
        {[0, ...anchors].map((a) => (
          <text key={a} x={xAt(a)} y={bottom + 12} fontSize={9} textAnchor="middle" fill="#495057">
            {a}
          </text>
        ))}
        <polyline
          points={curvePoints(anchors, model.base, top)}
          fill="none"
          stroke="#adb5bd"
          strokeWidth={1.5}
          strokeDasharray="4 3"
          data-curve="base"
        />
        {drawLearned && (
          <polyline
            points={curvePoints(anchors, model.learned, top)}
            fill="none"
            stroke={line}
            strokeWidth={2}
            data-curve="learned"
          />
        )}
        {anchors.map((a, i) => {
          const v = drawLearned ? model.learned[i] : model.base[i];
          return (
            <circle key={a} cx={xAt(a)} cy={yAt(v ?? 0, top)} r={3} fill={drawLearned ? line : "#868e96"}>
              <title>{anchorHint(a, model.base[i], drawLearned ? model.learned[i] : undefined)}</title>
            </circle>
          );
        })}
      </svg>
      <Group gap="sm" mt={2}>
        <Text size="10px" c="dimmed">
          ┄ base curve
        </Text>
        <Text size="10px" c="dimmed">
          {/* The line's colour as a mark, the words in a readable grey. */}
          {drawLearned ? (
            <span
              aria-hidden="true"
              className={classes.lineMark}
              style={{ background: line }}
            />
          ) : null}
          {drawLearned ? "learned" : "learned = base (no change yet)"}
        </Text>
        <Text size="10px" c="dimmed">
          x: DEM value · y: panel value
        </Text>
      </Group>
    </div>
  );
}

const BAR_HEIGHT = 40;

function OffsetChart({ model }: { model: ColourModel }) {
  const bars = offsetBars(model.keyOffsets, BAR_HEIGHT);
  const width = Math.max(1, bars.length) * 10;
  const mid = BAR_HEIGHT / 2;
  const colour = LINE_COLOURS[model.colour] ?? "#495057";
  return (
    <div className={classes.offsets}>
      <Text size="xs" fw={600}>
        Extra per key{" "}
        <Text span size="xs" c="dimmed" fw={400}>
          what the curve cannot explain (key 1 left)
        </Text>
      </Text>
      <svg viewBox={`0 0 ${width} ${BAR_HEIGHT + 10}`} width="100%" height={BAR_HEIGHT + 10} preserveAspectRatio="none" aria-label="Extra per key" role="img">
        <line x1={0} x2={width} y1={mid} y2={mid} stroke="#ced4da" strokeWidth={0.5} />
        {bars.map((b, i) => (
          <g key={b.key}>
            <rect
              x={i * 10 + 2}
              width={6}
              y={b.up ? mid - b.length : mid}
              height={Math.max(b.length, 0.5)}
              fill={b.up ? colour : "#e03131"}
            >
              <title>{b.hint}</title>
            </rect>
            <text x={i * 10 + 5} y={BAR_HEIGHT + 8} fontSize={6} textAnchor="middle" fill="#495057">
              {b.key}
            </text>
          </g>
        ))}
      </svg>
    </div>
  );
}

