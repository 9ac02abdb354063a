import { Badge, Button, Card, Group, Loader, NativeSelect, Text, Title } from "@mantine/core";
import { IconMinus, IconPlus } from "@tabler/icons-react";
import { useState } from "react";
import * as bridge from "../../bridge";
import { useAppPick } from "../../context";
import { MINUS } from "../../format";
import { orToast, toast } from "../../toasts";

export function SimulationTools() {
  const { units, zones } = useAppPick((v) => ({
    units: v.machine.units > 0 ? v.machine.units : 4,
    zones: v.machine.zones > 0 ? v.machine.zones : 16,
  }));
  const [unit, setUnit] = useState("1");
  const [key, setKey] = useState("1");
  const [busy, setBusy] = useState(false);

  const run = async (what: () => Promise<void>, done: string) => {
    setBusy(true);
    await orToast("Simulation tool failed", async () => {
      await what();
      toast.info(done);
    });
    setBusy(false);
  };
  const nudge = (change: number) =>
    void run(
      () => bridge.simulateOperator(Number(unit), Number(key), change),
      "Unit " + unit + " key " + key + ": " + (change < 0 ? MINUS + "1" : "+1"),
    );

  return (
    <Card withBorder padding="md" data-testid="simulation-tools">
      <Group gap="xs">
        <Title order={4}>Simulation tools</Title>
        <Badge color="grape" variant="light">
          Simulation only
        </Badge>
      </Group>
      <Text size="sm" c="dimmed">
        These change the simulated press only, to try the tracking. They never reach a real press.
      </Text>
      <Group mt="sm" align="flex-end" gap="sm">
        <NativeSelect
          label="Unit"
          value={unit}
          onChange={(e) => setUnit(e.currentTarget.value)}
          data={Array.from({ length: units }, (_, i) => String(i + 1))}
          w={80}
        />
        <NativeSelect
          label="Key"
          value={key}
          onChange={(e) => setKey(e.currentTarget.value)}
          data={Array.from({ length: zones }, (_, i) => String(i + 1))}
          w={80}
        />
        <Button variant="default" leftSection={<IconMinus size={14} />} disabled={busy} onClick={() => nudge(-1)} aria-label="Minus 1">
          1
        </Button>
        <Button variant="default" leftSection={<IconPlus size={14} />} disabled={busy} onClick={() => nudge(1)} aria-label="Plus 1">
          1
        </Button>
      </Group>
      <Button
        mt="sm"
        variant="light"
        color="orange"
        disabled={busy}
        onClick={() => void run(() => bridge.simulateRestart(), "Simulated press restart: all keys are 0")}
      >
        Simulate press restart
      </Button>
      {busy && <Loader size="xs" mt="xs" />}
    </Card>
  );
}
