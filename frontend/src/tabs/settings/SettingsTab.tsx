import { Text } from "@mantine/core";

/** The Settings tab. */
export function SettingsTab() {
  return (
    <Text c="dimmed" data-testid="settings-placeholder">
      The Settings tab is coming in the next update.
    </Text>
  );
}
