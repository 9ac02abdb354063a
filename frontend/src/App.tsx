import { createTheme, MantineProvider, type CSSVariablesResolver } from "@mantine/core";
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
  // An operator whose system asks for less motion gets toasts, dialogs and
  // tabs without their slide and fade.
  respectReducedMotion: true,
});

// A press room is bright and the operator reads from a step away: every text
// on the page keeps a contrast of at least 4.5:1. Mantine's lighter shades
// for dimmed text, light badges and alerts, coloured text and filled buttons
// fall below that on white, so darker ones stand in for them.
const READABLE_TEXT: Record<string, string> = {
  red: "#b02525",
  green: "#1f6b30",
  yellow: "#6e4a00",
  orange: "#9a3f00",
  blue: "#175ea0",
  teal: "#0b6157",
  cyan: "#0a6778",
  grape: "#7d2a92",
  violet: "#5331b8",
  pink: "#a11c4a",
  gray: "#495057",
  indigo: "#3b4cb8",
  lime: "#4a6b0b",
};
const READABLE_FILL: Record<string, string> = {
  red: "#c92a2a",
  green: "#2b7a3b",
  blue: "#1864ab",
  teal: "#0b6157",
  grape: "#7d2a92",
  violet: "#5331b8",
  gray: "#495057",
  cyan: "#0a6778",
  pink: "#a11c4a",
  orange: "#9a3f00",
};

export const readableColours: CSSVariablesResolver = () => {
  const light: Record<string, string> = { "--mantine-color-dimmed": "var(--mantine-color-gray-7)" };
  for (const [c, v] of Object.entries(READABLE_TEXT)) {
    light[`--mantine-color-${c}-light-color`] = v;
    light[`--mantine-color-${c}-text`] = v;
    light[`--mantine-color-${c}-outline`] = v;
  }
  for (const [c, v] of Object.entries(READABLE_FILL)) {
    light[`--mantine-color-${c}-filled`] = v;
    light[`--mantine-color-${c}-filled-hover`] = v;
  }
  // Yellow fills carry dark text.
  light["--mantine-color-yellow-filled"] = "#f59f00";
  return { variables: {}, light, dark: {} };
};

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
    <MantineProvider theme={theme} cssVariablesResolver={readableColours}>
      <ModalsProvider>
        <ErrorBoundary>
          <StartScreen />
        </ErrorBoundary>
      </ModalsProvider>
    </MantineProvider>
  );
}
