// Notifications in a column under the tab bar, in the page's flow so that
// they never cover a control: at most four, the oldest pushed out by a fifth.
// Errors stay until the operator dismisses them (they tell why something did
// not happen); the others close by themselves after a time by kind.
import { notifications } from "@mantine/notifications";
import { shownError } from "./errors";

export type ToastKind = "success" | "error" | "info" | "warning";

export const MAX_TOASTS = 4;

/** Milliseconds before a toast of this kind closes by itself; false: it stays until dismissed. */
export const TOAST_MS: Record<ToastKind, number | false> = { error: false, warning: 7000, success: 4500, info: 4500 };

const COLOURS: Record<ToastKind, string> = { success: "green", error: "red", info: "blue", warning: "yellow" };

/** The toasts to close before showing one more, oldest first, so that at most `max` stand. */
export function toastsToDrop(shown: readonly string[], max = MAX_TOASTS): string[] {
  const over = shown.length + 1 - max;
  return over > 0 ? shown.slice(0, over) : [];
}

let shown: string[] = [];
let nextId = 1;

/** Shows a toast and returns its id, for `closeToast`. */
function show(kind: ToastKind, title: string, description?: string): string {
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
  return id;
}

/** Closes a toast that no longer applies (nothing when it is gone already). */
export function closeToast(id: string | null | undefined): void {
  if (id && shown.includes(id)) notifications.hide(id);
}

export const toast = {
  success: (title: string, description?: string) => show("success", title, description),
  error: (title: string, description?: string) => show("error", title, description),
  info: (title: string, description?: string) => show("info", title, description),
  warning: (title: string, description?: string) => show("warning", title, description),
};

/**
 * Runs `what`; a failure shows as an error toast with this title and the
 * failure's text, unless `quiet` says this failure is shown elsewhere. Never
 * throws: the result, or undefined after a failure.
 */
export async function orToast<T>(
  title: string,
  what: () => Promise<T>,
  quiet?: (e: unknown) => boolean,
): Promise<T | undefined> {
  try {
    return await what();
  } catch (e) {
    if (!quiet?.(e)) toast.error(title, shownError(e));
    return undefined;
  }
}
