// Rules for files dropped on the window.

export const isPpfName = (name: string): boolean => name.toLowerCase().endsWith(".ppf");

/** The file to load from a drop: the first .ppf (any case), else the first file. */
export function pickDropped<T extends { name: string }>(files: readonly T[]): T | undefined {
  return files.find((f) => isPpfName(f.name)) ?? files[0];
}

/** The Base64 content of a data URL: what follows its first comma. */
export function base64OfDataUrl(url: string): string {
  const comma = url.indexOf(",");
  return comma < 0 ? "" : url.slice(comma + 1);
}

/** Reads a file as Base64, failing with "Cannot read NAME: MESSAGE". */
export function readFileBase64(file: Blob & { name: string }): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    const fail = () => {
      const message = reader.error?.message || "read error";
      reject(new Error("Cannot read " + file.name + ": " + message));
    };
    reader.onerror = fail;
    reader.onabort = fail;
    reader.onload = () => resolve(base64OfDataUrl(typeof reader.result === "string" ? reader.result : ""));
    reader.readAsDataURL(file);
  });
}

/** Reads a file's bytes, failing with "Cannot read NAME: MESSAGE". */
export async function readFileBytes(file: Blob & { name: string }): Promise<ArrayBuffer> {
  try {
    return await file.arrayBuffer();
  } catch (e) {
    const message = e instanceof Error && e.message ? e.message : "read error";
    // The reader's message is all the operator needs (and the page's library has no `cause` yet).
    // eslint-disable-next-line preserve-caught-error
    throw new Error("Cannot read " + file.name + ": " + message);
  }
}

/** Whether a drag carries files (other drags get no drop effect). */
export function dragHasFiles(dt: DataTransfer | null): boolean {
  if (!dt) return false;
  return Array.from(dt.types ?? []).includes("Files");
}
