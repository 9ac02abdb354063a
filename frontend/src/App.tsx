import { createTheme, MantineProvider } from "@mantine/core";
import { ModalsProvider } from "@mantine/modals";
import { useEffect } from "react";
import { shownError } from "./errors";
import { ErrorBoundary } from "./shell/ErrorBoundary";
import { StartScreen } from "./shell/StartScreen";
import { toast } from "./toasts";

const theme = createTheme({
  fontFamily: "system-ui, -apple-system, 'Segoe UI', Roboto, 'Helvetica Neue', Arial, sans-serif",
  fontFamilyMonospace: "ui-monospace, 'Cascadia Mono', Consolas, 'DejaVu Sans Mono', monospace",
  headings: { fontFamily: "system-ui, -apple-system, 'Segoe UI', Roboto, 'Helvetica Neue', Arial, sans-serif" },
  primaryColor: "blue",
});

export function App() {
  // Asynchronous failures that nothing handled.
  useEffect(() => {
    const onRejection = (e: PromiseRejectionEvent) => {
      e.preventDefault();
      toast.error("Unexpected error", shownError(e.reason));
    };
    window.addEventListener("unhandledrejection", onRejection);
    return () => window.removeEventListener("unhandledrejection", onRejection);
  }, []);

  return (
    <MantineProvider theme={theme}>
      <ModalsProvider>
        <ErrorBoundary>
          <StartScreen />
        </ErrorBoundary>
      </ModalsProvider>
    </MantineProvider>
  );
}
