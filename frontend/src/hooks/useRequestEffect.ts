import { type DependencyList, useEffect, useRef } from "react";

/** What to do with an answer; only the answer of the newest request gets here. */
export interface AnswerHandlers<T> {
  answer: (value: T) => void;
  failed: (e: unknown) => void;
  /** True when a request starts, false when it settles. */
  busy?: (busy: boolean) => void;
}

/**
 * Starts one request and hands its outcome to `on`, unless the returned
 * cancel was called first: then the answer, however late, is dropped.
 * `request` may return null when there is nothing to ask for.
 */
export function startRequest<T>(request: () => Promise<T> | null, on: () => AnswerHandlers<T>): () => void {
  const pending = request();
  if (pending === null) return () => {};
  let live = true;
  on().busy?.(true);
  pending
    .then((value) => {
      if (live) on().answer(value);
    })
    .catch((e) => {
      if (live) on().failed(e);
    })
    .finally(() => {
      if (live) on().busy?.(false);
    });
  return () => {
    live = false;
  };
}

/**
 * Asks again each time `deps` change, and ignores the answers of requests
 * overtaken by a newer one or by the component going away.
 */
export function useRequestEffect<T>(
  request: () => Promise<T> | null,
  deps: DependencyList,
  handlers: AnswerHandlers<T>,
): void {
  const latest = useRef(handlers);
  latest.current = handlers;
  // The callers' lists are checked where they are written (the lint knows this hook).
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useEffect(() => startRequest(request, () => latest.current), deps);
}
