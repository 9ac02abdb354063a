import { ActionIcon, Card, Group, NativeSelect, Title, Tooltip } from "@mantine/core";
import { IconRefresh } from "@tabler/icons-react";
import { useEffect, useRef, useState } from "react";
import * as bridge from "../../bridge";
import { useAppPick } from "../../context";
import { orToast } from "../../toasts";
import { autoConnectHint, portChoices } from "./rules";
import type { FormCardProps } from "./card";
import { FormNumber, FormSwitch } from "./fields";

/** The COM port, connecting at start and how often the press is read. */
export function ConnectionCard({ form, errors, set }: FormCardProps) {
  const { settings, tab } = useAppPick((v) => ({ settings: v.settings, tab: v.tab }));
  const [ports, setPorts] = useState<string[]>([]);
  const [looking, setLooking] = useState(false);
  const listed = useRef(false);

  const lookForPorts = async () => {
    setLooking(true);
    await orToast("Could not list the COM ports", async () => setPorts(await bridge.listPorts()));
    setLooking(false);
  };
  useEffect(() => {
    if (tab === "settings" && !listed.current) {
      listed.current = true;
      void lookForPorts();
    }
  }, [tab]);

  return (
    <Card withBorder padding="md">
      <Title order={4} mb="xs">
        Press connection
      </Title>
      <Group align="flex-end" gap="xs">
        <NativeSelect
          label="COM port"
          description="The port of the USB serial cable to the press."
          value={form.port}
          onChange={(e) => set("port", e.currentTarget.value)}
          data={portChoices(ports, form.port)}
          w={300}
        />
        <Tooltip label="Look for COM ports again">
          <ActionIcon
            variant="default"
            size="lg"
            loading={looking}
            aria-label="Look for COM ports again"
            onClick={() => void lookForPorts()}
          >
            <IconRefresh size={16} />
          </ActionIcon>
        </Tooltip>
      </Group>
      <FormSwitch
        form={form}
        set={set}
        field="autoConnect"
        mt="sm"
        label="Connect when the app starts"
        description={autoConnectHint(settings.simulation, form.port)}
      />
      <FormNumber
        form={form}
        errors={errors}
        set={set}
        field="pollSeconds"
        mt="sm"
        id="settings-poll"
        label="Read the press every (seconds)"
        description="10 to 600. Only changed readings are saved."
      />
    </Card>
  );
}
