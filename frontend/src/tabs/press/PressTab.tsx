import { SimpleGrid, Stack } from "@mantine/core";
import { useEffect, useState } from "react";
import { useAppPick } from "../../context";
import { clockInterval } from "./rules";
import { JobOnPress } from "./JobOnPress";
import { PressNow } from "./PressNow";
import { RollerLog } from "./RollerLog";
import { SimulationTools } from "./SimulationTools";

/** The panel's clock: every second while a roller switch runs, else every 5 seconds. */
function useClock(fast: boolean): Date {
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    setNow(new Date());
    const t = setInterval(() => setNow(new Date()), clockInterval(fast));
    return () => clearInterval(t);
  }, [fast]);
  return now;
}

/** The Press tab. */
export function PressTab() {
  const { rollerSwitching, anyRollers, simulating } = useAppPick((v) => ({
    rollerSwitching: v.machine.rollerSwitching,
    anyRollers: v.machine.rollers.length > 0,
    simulating: v.machine.connected && v.machine.simulation,
  }));
  const now = useClock(rollerSwitching);
  return (
    <Stack gap="md" data-testid="press-tab">
      <PressNow now={now} />
      {anyRollers && <RollerLog now={now} />}
      <SimpleGrid cols={simulating ? 2 : 1} spacing="md">
        <JobOnPress />
        {simulating && <SimulationTools />}
      </SimpleGrid>
    </Stack>
  );
}
