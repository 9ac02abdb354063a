// Self time of each trace event (its children's time taken off), for events
// of one thread sorted by start. Thread time where the trace has it: on a busy
// machine wall time also counts the time the thread waited for a core.
export function selfTimes(events) {
  const stack = [];
  const own = new Map();
  for (const e of events) {
    while (stack.length && stack[stack.length - 1].ts + stack[stack.length - 1].dur <= e.ts) stack.pop();
    const t = e.tdur ?? e.dur;
    if (stack.length) own.set(stack[stack.length - 1], (own.get(stack[stack.length - 1]) ?? 0) - t);
    own.set(e, (own.get(e) ?? 0) + t);
    stack.push(e);
  }
  return own;
}
