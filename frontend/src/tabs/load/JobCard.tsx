import { Button, Card, Group, Stack, Text, Title } from "@mantine/core";
import { IconFileImport, IconHistory, IconInfoCircle } from "@tabler/icons-react";
import { memo, useState } from "react";
import { dateTime, formatSize } from "../../format";
import type { Prepared } from "../../types";
import { ZonesDialog } from "./ZonesDialog";
import classes from "./load.module.css";

/** The prepared job: its name, its file id and what it was made from. */
export const JobCard = memo(function JobCard({
  job,
  disabled,
  onOpen,
}: {
  job: Prepared;
  disabled: boolean;
  onOpen(): Promise<void>;
}) {
  const [zonesOpen, setZonesOpen] = useState(false);
  return (
    <Card withBorder padding="md">
      <div className={classes.jobCard}>
        <div>
          {job.previewPng ? (
            <>
              <button
                type="button"
                className={classes.previewButton}
                onClick={() => setZonesOpen(true)}
                title="Show the picture large, with the ink-key zones"
              >
                <img className={classes.preview} src={job.previewPng} alt={"Preview of " + job.jobName} />
              </button>
              <Text size="xs" c="dimmed" mt={2}>
                Click for the key zones
              </Text>
              <ZonesDialog job={job} opened={zonesOpen} onClose={() => setZonesOpen(false)} />
            </>
          ) : (
            <div className={classes.noPicture}>No picture</div>
          )}
        </div>
        <Stack gap={6} className={classes.shrink}>
          <Group justify="space-between" align="flex-start" wrap="nowrap" gap="md">
            <div className={classes.shrink}>
              <Text size="xs" c="dimmed" tt="uppercase" fw={600}>
                Job
              </Text>
              <Title order={2} size="h3" className={classes.jobName} data-testid="job-name">
                {job.jobName}
              </Title>
            </div>
            <Button
              variant="default"
              leftSection={<IconFileImport size={18} />}
              onClick={() => void onOpen()}
              disabled={disabled}
              className={classes.noShrink}
            >
              Open another PPF
            </Button>
          </Group>
          <dl className={classes.facts}>
            <dt>DEM file</dt>
            <dd>{job.demName}</dd>
            <dt>File id</dt>
            <dd>{job.fileId}</dd>
            <dt>Keys per unit</dt>
            <dd>{job.zones}</dd>
            <dt>PPF</dt>
            <dd>{formatSize(job.ppfSize) + (job.ppfPath ? " · " + job.ppfPath : "")}</dd>
          </dl>
          {job.repeatOf ? (
            <Group gap={6} wrap="nowrap" align="flex-start" data-testid="repeat-note">
              <IconHistory size={16} className={classes.noteIcon} color="var(--mantine-color-grape-7)" />
              <Text size="sm" fw={600} c="grape.8" title={job.repeatOf.jobName}>
                {"Values from the job of " + (dateTime(job.repeatOf.time) || job.repeatOf.jobName)}
              </Text>
            </Group>
          ) : null}
          {job.learningNote ? (
            <Group gap={6} wrap="nowrap" align="flex-start">
              <IconInfoCircle size={16} className={classes.noteIcon} color="var(--mantine-color-blue-6)" />
              <Text size="sm" c="dimmed">
                {job.learningNote}
              </Text>
            </Group>
          ) : null}
        </Stack>
      </div>
    </Card>
  );
});
