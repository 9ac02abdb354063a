// Small pieces of the shared display rules, for every screen.
import { Badge, Group, Text, Tooltip } from "@mantine/core";
import { colourName, statusBadge, swatchLook } from "../format";

/** A colour swatch: the colour's letter on the colour ("–" grey for none). */
export function Swatch({ colour, size = 18 }: { colour: string | undefined | null; size?: number }) {
  const look = swatchLook(colour);
  return (
    <span
      aria-hidden="true"
      style={{
        display: "inline-flex",
        alignItems: "center",
        justifyContent: "center",
        width: size,
        height: size,
        flex: `0 0 ${size}px`,
        borderRadius: 4,
        fontSize: Math.round(size * 0.6),
        fontWeight: 700,
        lineHeight: 1,
        background: look.background,
        color: look.color,
        border: look.background === "#FFF200" ? "1px solid #e0d400" : undefined,
        boxSizing: "border-box",
      }}
    >
      {look.letter}
    </span>
  );
}

/** A unit: the swatch, "Unit " + number, and " · " + colour name. */
export function UnitLabel({ unit, colour, size = "sm" }: { unit: number; colour: string | undefined | null; size?: string }) {
  return (
    <Group gap={6} wrap="nowrap" align="center">
      <Swatch colour={colour} />
      <Text size={size} lh={1.2}>
        {"Unit " + unit + " · " + colourName(colour)}
      </Text>
    </Group>
  );
}

/** A job status badge with its hint. */
export function StatusBadge({ status, message }: { status: string; message?: string }) {
  const b = statusBadge(status, message);
  return (
    <Tooltip label={b.hint} disabled={!b.hint}>
      <Badge color={b.color} variant="light" title={b.hint}>
        {b.label}
      </Badge>
    </Tooltip>
  );
}
