import { Text } from "@mantine/core";

/** The History tab. */
export function HistoryTab() {
  return (
    <Text c="dimmed" data-testid="history-placeholder">
      The History tab is coming in the next update.
    </Text>
  );
}
