import { Button, Group, Text, TextInput } from "@mantine/core";
import { IconSearch } from "@tabler/icons-react";
import { memo } from "react";
import { counted, groupDigits } from "../../format";
import { isFiltering, NO_FILTER, type JobFilter } from "./find";

/** The search box, the date range and how many jobs they leave. */
export const FindBar = memo(function FindBar({
  filter,
  onChange,
  shown,
  total,
}: {
  filter: JobFilter;
  onChange(f: JobFilter): void;
  shown: number;
  total: number;
}) {
  const set = (part: Partial<JobFilter>) => onChange({ ...filter, ...part });
  return (
    <Group gap="sm" mt="xs" wrap="wrap" align="flex-end" data-testid="find-bar">
      <TextInput
        size="xs"
        w={280}
        leftSection={<IconSearch size={14} />}
        aria-label="Find a job"
        placeholder="Find: job name, DEM file or file id"
        value={filter.text}
        onChange={(e) => set({ text: e.currentTarget.value })}
      />
      <TextInput size="xs" type="date" label="Sent from" value={filter.from} onChange={(e) => set({ from: e.currentTarget.value })} />
      <TextInput size="xs" type="date" label="to" value={filter.to} onChange={(e) => set({ to: e.currentTarget.value })} />
      {isFiltering(filter) ? (
        <Button size="xs" variant="subtle" onClick={() => onChange(NO_FILTER)}>
          Show all
        </Button>
      ) : null}
      <Text size="xs" c="dimmed" data-testid="find-count">
        {isFiltering(filter) ? groupDigits(shown) + " of " + counted(total, "job") : counted(total, "job")}
      </Text>
    </Group>
  );
});
