import { Button, Card, Group, Loader, Stack, Text, Title } from "@mantine/core";
import { IconFileImport, IconUpload } from "@tabler/icons-react";
import { useAppPick } from "../../context";
import classes from "./load.module.css";

/** No job yet: where to drop it and the three steps. */
export function NoJob() {
  const { preparing, openPpf } = useAppPick((v) => ({ preparing: v.preparing, openPpf: v.openPpf }));
  return (
    <Stack gap="lg" maw={980} mx="auto">
      <div className={classes.dropZone}>
        <Stack align="center" gap="sm">
          {preparing ? <Loader size={48} /> : <IconUpload size={48} stroke={1.4} color="var(--mantine-color-blue-6)" />}
          <Title order={2}>{preparing ? "Reading the PPF…" : "Drop a PPF print job here"}</Title>
          <Text c="dimmed" maw={520}>
            The app works out the ink key values for each colour. You can check and change them before anything goes to
            the press.
          </Text>
          <Button size="lg" leftSection={<IconFileImport />} onClick={() => void openPpf()} disabled={preparing}>
            Open PPF
          </Button>
        </Stack>
      </div>
      <div className={classes.steps}>
        <Step n={1} title="Open the job" text="Drop the .ppf file or press Open PPF." />
        <Step n={2} title="Check the keys" text="Change any value you want. INK FR is never changed." />
        <Step n={3} title="Send to machine" text="All keys load at once. The app checks the press after." />
      </div>
    </Stack>
  );
}

function Step({ n, title, text }: { n: number; title: string; text: string }) {
  return (
    <Card withBorder padding="md">
      <Group gap="sm" wrap="nowrap" align="flex-start">
        <span className={classes.stepNumber}>{n}</span>
        <div>
          <Text fw={600}>{title}</Text>
          <Text size="sm" c="dimmed">
            {text}
          </Text>
        </div>
      </Group>
    </Card>
  );
}
