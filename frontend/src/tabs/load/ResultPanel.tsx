import { Alert, Button, Stack, Text } from "@mantine/core";
import { IconHistory } from "@tabler/icons-react";
import type { SendJobResult } from "../../types";
import classes from "./load.module.css";
import { resultTitle } from "./rules";

/** The outcome of a send: title by status, message, mismatches, export note, "See in History". */
export function ResultPanel({ result, onShow }: { result: SendJobResult; onShow(id: string, simulation: boolean): void }) {
  const t = resultTitle(result.status);
  const title = t.title + (result.simulation ? " (simulation)" : "");
  return (
    <Alert color={t.color} title={title} data-testid="send-result" data-status={result.status} variant="light">
      <Stack gap="xs">
        {result.message ? (
          <Text size="sm" className={classes.preWrap}>
            {result.message}
          </Text>
        ) : null}
        {result.mismatches.length > 0 ? (
          <ul className={classes.mismatches}>
            {result.mismatches.map((m, i) => (
              <li key={i}>{m}</li>
            ))}
          </ul>
        ) : null}
        {result.exportNote ? <Text size="sm">{result.exportNote}</Text> : null}
        {result.warning ? (
          <Text size="sm" c="orange.9" className={classes.preWrap} data-testid="send-warning">
            {result.warning}
          </Text>
        ) : null}
        {result.jobId ? (
          <div>
            <Button
              variant="light"
              size="xs"
              leftSection={<IconHistory size={16} />}
              onClick={() => onShow(result.jobId, result.simulation)}
            >
              See in History
            </Button>
          </div>
        ) : null}
      </Stack>
    </Alert>
  );
}
