import { Alert, List, Stack, Text } from "@mantine/core";
import { IconAlertTriangle, IconInfoCircle } from "@tabler/icons-react";
import { memo } from "react";
import type { Prepared } from "../../types";
import { missingLine, unprintedLine } from "./rules";

/** The job's warnings and the colours it has no values for. */
export const JobNotes = memo(function JobNotes({
  job,
  unitColours,
  pressUnits,
}: {
  job: Prepared;
  unitColours: readonly string[];
  pressUnits: number;
}) {
  return (
    <>
      {job.unprinted.length > 0 ? (
        <Alert color="orange" title="Not every colour of this job is printed" icon={<IconAlertTriangle />} data-testid="unprinted">
          <Stack gap={2}>
            {job.unprinted.map((c) => (
              <Text size="sm" key={c}>
                {unprintedLine(c, unitColours, pressUnits)}
              </Text>
            ))}
          </Stack>
        </Alert>
      ) : null}
      {job.warnings.length > 0 ? (
        <Alert color="yellow" title="Check these points" icon={<IconAlertTriangle />}>
          <List size="sm">
            {job.warnings.map((w, i) => (
              <List.Item key={i}>{w}</List.Item>
            ))}
          </List>
        </Alert>
      ) : null}
      {job.missing.length > 0 ? (
        <Alert color="blue" title="Some units get no values" icon={<IconInfoCircle />}>
          <Stack gap={2}>
            {job.missing.map((c, i) => (
              <Text size="sm" key={i}>
                {missingLine(c, unitColours)}
              </Text>
            ))}
          </Stack>
        </Alert>
      ) : null}
    </>
  );
});
