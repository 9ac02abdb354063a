import { Button, Loader, Stack, Text, Tooltip } from "@mantine/core";
import { type CSSProperties } from "react";
import * as bridge from "../../bridge";
import { orToast, toast } from "../../toasts";
import type { RollerSwitch } from "../../types";
import { relevantSwitch, rollerName, switchButtons, switchStatusLine, TONE_COLOUR } from "./rules";

interface SwitchProps {
  unit: number;
  roller: string;
  reported: number;
  now: Date;
  disabledPanel: boolean;
  rollers: readonly RollerSwitch[];
  setCalling(v: boolean): void;
}

const MODE_LOOK: Record<"AUTO" | "MANUAL", CSSProperties> = {
  AUTO: { backgroundColor: "#2b7a3b", borderColor: "#2b7a3b", color: "#ffffff", opacity: 1 },
  MANUAL: { backgroundColor: "#f59f00", borderColor: "#d98e00", color: "#1a1a1a", opacity: 1 },
};

export function SwitchControl({ unit, roller, reported, now, disabledPanel, rollers, setCalling }: SwitchProps) {
  const sw = relevantSwitch(rollers, unit, roller, now);
  const buttons = switchButtons(unit, roller, reported, sw, disabledPanel);
  const title = "Unit " + unit + " " + rollerName(roller);

  const press = async (mode: string) => {
    setCalling(true);
    await orToast("Roller switch failed", async () => {
      const out = await bridge.setRollerModes([{ unit, roller, mode }]);
      if (out.status === "refused") toast.error(title, out.message);
      else if (out.status === "uncertain") toast.warning(title, out.message);
      else if (out.status === "unchanged") toast.info(title, out.message);
    });
    setCalling(false);
  };

  const line = sw ? switchStatusLine(sw, now) : null;
  return (
    <Stack gap={2} align="center" data-testid={`switch-${unit}-${roller}`}>
      <Button.Group>
        {buttons.map((b) => (
          <Tooltip key={b.mode} label={b.hint}>
            <Button
              size="compact-xs"
              variant={b.highlighted ? "filled" : "default"}
              // The reported mode keeps its colour while it cannot be pressed.
              style={b.highlighted ? MODE_LOOK[b.mode] : undefined}
              disabled={b.disabled}
              // A spinner only: "loading" would also disable the button.
              leftSection={b.spinning ? <Loader size={10} color="currentColor" aria-hidden="true" /> : undefined}
              data-spinning={b.spinning || undefined}
              aria-label={b.label + " · " + b.hint}
              data-mode={b.mode}
              data-highlighted={b.highlighted ? "true" : "false"}
              onClick={() => void press(b.mode)}
            >
              {b.label}
            </Button>
          </Tooltip>
        ))}
      </Button.Group>
      {reported === 3 && (
        <Text size="10px" c="red">
          press shows value 3 (unknown)
        </Text>
      )}
      {line && (
        <Text size="10px" c={TONE_COLOUR[line.tone]} title={sw!.message} data-testid={`switch-line-${unit}-${roller}`}>
          {line.text}
        </Text>
      )}
    </Stack>
  );
}
