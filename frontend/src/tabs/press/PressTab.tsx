import { Text } from "@mantine/core";

/** The Press tab. */
export function PressTab() {
  return (
    <Text c="dimmed" data-testid="press-placeholder">
      The Press tab is coming in the next update.
    </Text>
  );
}
