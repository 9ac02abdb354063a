import { Alert, Group, NativeSelect, Text } from "@mantine/core";
import { IconAlertTriangle, IconFlask } from "@tabler/icons-react";
import { useEffect, useState } from "react";
import { useAppPick } from "../context";

/** The alerts under the header: demonstration data, an unusable data folder, damaged settings. */
export function Banners() {
  const { appState, demo } = useAppPick((v) => ({ appState: v.appState, demo: v.demo }));
  return (
    <>
      {demo ? <DemoBanner /> : null}
      {appState.storeError ? (
        <Alert color="red" icon={<IconAlertTriangle />} p="xs" data-testid="store-error">
          <Text size="sm">
            <b>The data folder cannot be used. Jobs are not saved and cannot be sent. </b>
            {appState.storeError}
            {" Choose another data folder in Settings."}
          </Text>
        </Alert>
      ) : null}
      {appState.dataWarning ? (
        <Alert color="orange" icon={<IconAlertTriangle />} p="xs" data-testid="data-warning">
          <Text size="sm">
            <b>Not everything was saved in the data folder. </b>
            {appState.dataWarning}
          </Text>
        </Alert>
      ) : null}
      {appState.settingsError ? (
        <Alert color="yellow" icon={<IconAlertTriangle />} p="xs" data-testid="settings-error">
          <Text size="sm">
            <b>The settings file was damaged. The default settings are in use. </b>
            {appState.settingsError}
            {" Check the Settings tab and press Save."}
          </Text>
        </Alert>
      ) : null}
    </>
  );
}

const SEND_ANSWERS = [
  { value: "sent", label: "Loaded and checked" },
  { value: "mismatch", label: "Check read differs" },
  { value: "uncertain", label: "No clear answer" },
  { value: "refused", label: "Refused (NAK)" },
];

function DemoBanner() {
  const [answer, setAnswer] = useState("sent");
  useEffect(() => {
    if (import.meta.env.DEV) void import("../demo/demoBackend").then((m) => m.setNextSendAnswer(answer));
  }, [answer]);
  return (
    <Alert color="yellow" icon={<IconFlask />} p="xs">
      <Group justify="space-between" wrap="nowrap" gap="md">
        <Text size="sm">
          <b>Preview with sample data.</b> Nothing here talks to a press or saves a file. “COM5” is a pretend press.
        </Text>
        <NativeSelect
          label="Next send answers:"
          size="xs"
          data={SEND_ANSWERS}
          value={answer}
          onChange={(e) => setAnswer(e.currentTarget.value)}
          styles={{ root: { display: "flex", alignItems: "center", gap: 6 }, label: { whiteSpace: "nowrap" } }}
        />
      </Group>
    </Alert>
  );
}
