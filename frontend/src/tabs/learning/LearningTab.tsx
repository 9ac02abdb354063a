import { Text } from "@mantine/core";

/** The Learning tab. */
export function LearningTab() {
  return (
    <Text c="dimmed" data-testid="learning-placeholder">
      The Learning tab is coming in the next update.
    </Text>
  );
}
