import { Alert, Button, Loader, Stack, Text, Title } from "@mantine/core";
import { useCallback, useEffect, useState } from "react";
import * as bridge from "../bridge";
import { AppProvider } from "../context";
import { shownError } from "../errors";
import type { AppState } from "../types";
import { Logo } from "./Logo";
import { Shell } from "./Shell";
import classes from "./shell.module.css";

type Start = { phase: "starting" } | { phase: "failed"; error: string } | { phase: "ready"; state: AppState };

/** Reads the app state, then shows the shell; on failure a box with "Try again". */
export function StartScreen() {
  const [start, setStart] = useState<Start>({ phase: "starting" });

  const begin = useCallback(() => {
    setStart({ phase: "starting" });
    bridge.getAppState().then(
      (state) => setStart({ phase: "ready", state }),
      (e: unknown) => setStart({ phase: "failed", error: shownError(e) }),
    );
  }, []);

  useEffect(begin, [begin]);

  if (start.phase === "ready") {
    return (
      <AppProvider initial={start.state}>
        <Shell />
      </AppProvider>
    );
  }
  return (
    <div className={classes.center}>
      {start.phase === "starting" ? (
        <Stack align="center" gap="md">
          <Logo size={56} />
          <Loader size="md" />
          <Text>Starting…</Text>
        </Stack>
      ) : (
        <Alert color="red" title="The app could not start" maw={520} w="100%" role="alert">
          <Stack gap="md" align="flex-start">
            <Text size="sm" className={classes.preWrap}>
              {start.error}
            </Text>
            <Button onClick={begin}>Try again</Button>
          </Stack>
        </Alert>
      )}
    </div>
  );
}

/** Shown in place of the page when drawing it failed. */
export function CrashScreen({ error }: { error: string }) {
  return (
    <div className={classes.center}>
      <Alert color="red" title="Something went wrong in the window" maw={640} w="100%" role="alert">
        <Stack gap="md" align="flex-start">
          <Title order={3} size="sm" className={classes.hidden}>
            Error
          </Title>
          <Text size="sm" ff="monospace" className={classes.errorText}>
            {error}
          </Text>
          <Button onClick={() => window.location.reload()}>Reload the window</Button>
        </Stack>
      </Alert>
    </div>
  );
}
