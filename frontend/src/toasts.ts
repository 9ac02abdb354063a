// Notifications in a column at the bottom right: at most four, the oldest
// pushed out by a fifth, each closing by itself after a time by kind.
import { notifications } from "@mantine/notifications";

export type ToastKind = "success" | "error" | "info" | "warning";

export const MAX_TOASTS = 4;

/** Milliseconds before a toast of this kind closes by itself. */
export const TOAST_MS: Record<ToastKind, number> = { error: 9000, warning: 7000, success: 4500, info: 4500 };

const COLOURS: Record<ToastKind, string> = { success: "green", error: "red", info: "blue", warning: "yellow" };

/** The toasts to close before showing one more, oldest first, so that at most `max` stand. */
export function toastsToDrop(shown: readonly string[], max = MAX_TOASTS): string[] {
  const over = shown.length + 1 - max;
  return over > 0 ? shown.slice(0, over) : [];
}

let shown: string[] = [];
let nextId = 1;

function show(kind: ToastKind, title: string, description?: string): void {
  for (const id of toastsToDrop(shown)) notifications.hide(id);
  const id = "toast-" + nextId++;
  shown = [...shown, id];
  notifications.show({
    id,
    title,
    message: description ?? "",
    color: COLOURS[kind],
    autoClose: TOAST_MS[kind],
    withBorder: true,
    role: kind === "error" ? "alert" : "status",
    closeButtonProps: { "aria-label": "Dismiss" },
    onClose: () => {
      shown = shown.filter((x) => x !== id);
    },
  });
}

export const toast = {
  success: (title: string, description?: string) => show("success", title, description),
  error: (title: string, description?: string) => show("error", title, description),
  info: (title: string, description?: string) => show("info", title, description),
  warning: (title: string, description?: string) => show("warning", title, description),
};
