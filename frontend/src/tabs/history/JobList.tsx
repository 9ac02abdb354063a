import { Badge, Group, Table, Text, UnstyledButton } from "@mantine/core";
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { shortDateTime } from "../../format";
import { StatusBadge } from "../../components/Display";
import type { JobSummary } from "../../types";
import { finalValuesCell, keysChangedCell, rowWindow } from "./rules";
import classes from "./history.module.css";

// Rows drawn beyond those in view on each side, and the row height assumed
// until a drawn row has been measured.
const OVERSCAN = 10;
const ROW_GUESS = 30;
const LIST_HEIGHT = 260;

/**
 * The job list. Only the rows in view (and the selected one) are drawn, so
 * that a thousand jobs open as fast as ten; the rest are empty space of the
 * same height. Each row's name is a button; arrow keys, Home and End move
 * between the names, bringing rows into view as they go.
 */
export const JobList = memo(function JobList({
  jobs,
  selected,
  onSelect,
}: {
  jobs: JobSummary[];
  selected: string | null;
  onSelect(id: string): void;
}) {
  const now = new Date();
  const scroller = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [rowHeight, setRowHeight] = useState(ROW_GUESS);
  const [viewHeight, setViewHeight] = useState(LIST_HEIGHT);
  const [focusRow, setFocusRow] = useState<number | null>(null);
  const selectedIndex = useMemo(() => jobs.findIndex((j) => j.id === selected), [jobs, selected]);
  const parts = rowWindow({ total: jobs.length, scrollTop, viewHeight, rowHeight, overscan: OVERSCAN, keep: selectedIndex });

  // The row to keep in view: the selected one, or the one the keyboard moved
  // to, until the operator scrolls the list himself.
  const pinned = useRef<number | null>(null);
  const ownScrollTop = useRef(-1);
  const rowHeightNow = useRef(rowHeight);
  rowHeightNow.current = rowHeight;

  // Scrolls row i into view (nearest edge) with the row height of this drawing.
  const bringIntoView = useCallback((i: number) => {
    const el = scroller.current;
    if (!el || i < 0) return;
    const rh = rowHeightNow.current;
    const head = el.querySelector("thead")?.getBoundingClientRect().height ?? 0;
    const top = i * rh;
    let to = el.scrollTop;
    if (top < to) to = top;
    else if (top + rh > to + el.clientHeight - head) to = top + rh - el.clientHeight + head;
    if (Math.abs(to - el.scrollTop) < 1) return;
    el.scrollTop = to;
    ownScrollTop.current = el.scrollTop;
    setScrollTop(el.scrollTop);
  }, []);

  useLayoutEffect(() => {
    pinned.current = selectedIndex >= 0 ? selectedIndex : null;
  }, [selectedIndex]);

  // The list may be drawn while its tab is hidden: it measures itself again
  // when it comes into sight.
  useEffect(() => {
    const el = scroller.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const watch = new ResizeObserver(() => setViewHeight(el.clientHeight));
    watch.observe(el);
    return () => watch.disconnect();
  }, []);

  // After each drawing: measure the rows (their mean height: badges make some
  // a little taller) and the scroller, and keep the pinned row in view. It
  // runs after every drawing on purpose; it sets a height only when it moved
  // by more than a pixel, so the drawings settle.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const rows = el.querySelectorAll<HTMLElement>("tr[data-job-id]");
    let sum = 0;
    rows.forEach((r) => (sum += r.getBoundingClientRect().height));
    const h = rows.length > 0 ? sum / rows.length : 0;
    if (h > 0 && Math.abs(h - rowHeight) > 1) setRowHeight(h);
    if (el.clientHeight > 0 && el.clientHeight !== viewHeight) setViewHeight(el.clientHeight);
    if (pinned.current !== null) bringIntoView(pinned.current);
  });

  useLayoutEffect(() => {
    if (focusRow === null) return;
    scroller.current?.querySelector<HTMLElement>(`button[data-row="${focusRow}"]`)?.focus();
    setFocusRow(null);
  }, [focusRow]);

  const onKeyDown = (e: KeyboardEvent<HTMLButtonElement>, i: number) => {
    const to =
      e.key === "ArrowDown" ? i + 1 : e.key === "ArrowUp" ? i - 1 : e.key === "Home" ? 0 : e.key === "End" ? jobs.length - 1 : null;
    if (to === null) return;
    e.preventDefault();
    const target = Math.max(0, Math.min(jobs.length - 1, to));
    pinned.current = target;
    bringIntoView(target);
    setFocusRow(target);
  };

  const row = (j: JobSummary, i: number) => (
    <Table.Tr
      key={j.id}
      onClick={() => onSelect(j.id)}
      aria-selected={j.id === selected}
      aria-rowindex={i + 2}
      bg={j.id === selected ? "var(--mantine-color-blue-light)" : undefined}
      className={classes.row}
      data-job-id={j.id}
    >
      <Table.Td className={classes.sent}>{shortDateTime(j.sentAt || j.created, now)}</Table.Td>
      <Table.Td maw={260}>
        <UnstyledButton
          onClick={() => onSelect(j.id)}
          onKeyDown={(e) => onKeyDown(e, i)}
          title={j.name}
          className={classes.rowName}
          data-row={i}
        >
          <Text size="sm" truncate="end">
            {j.name}
          </Text>
        </UnstyledButton>
      </Table.Td>
      <Table.Td>
        <Group gap={4} wrap="nowrap">
          <StatusBadge status={j.status} message={j.message} />
          {j.active && (
            <Badge color="blue" variant="filled" title="This job is on the press now">
              Active
            </Badge>
          )}
        </Group>
      </Table.Td>
      <Table.Td>{keysChangedCell(j)}</Table.Td>
      <Table.Td>{finalValuesCell(j)}</Table.Td>
      <Table.Td>
        <Badge color={j.learning ? "teal" : "gray"} variant="light">
          {j.learning ? "Learned" : "Curve"}
        </Badge>
      </Table.Td>
    </Table.Tr>
  );

  return (
    <div
      ref={scroller}
      onScroll={(e) => {
        const top = e.currentTarget.scrollTop;
        if (Math.abs(top - ownScrollTop.current) > 1) pinned.current = null;
        setScrollTop(top);
      }}
      // The browser must not move the scroll position itself when rows are
      // swapped for gaps above the view.
      className={classes.list}
      style={{ maxHeight: LIST_HEIGHT }}
    >
      <Table stickyHeader highlightOnHover fz="sm" verticalSpacing={4} miw={640} data-testid="job-list" aria-rowcount={jobs.length + 1}>
        <Table.Thead>
          <Table.Tr aria-rowindex={1}>
            <Table.Th>Sent</Table.Th>
            <Table.Th>Job</Table.Th>
            <Table.Th>Status</Table.Th>
            <Table.Th>Keys changed</Table.Th>
            <Table.Th>Final values</Table.Th>
            <Table.Th>Learning</Table.Th>
          </Table.Tr>
        </Table.Thead>
        <Table.Tbody>
          {/* One flat list of keyed rows, so that a row keeps its element (and the focus) as the view moves. */}
          {parts.flatMap((p, n) =>
            "gap" in p
              ? [
                  <tr key={"gap-" + n} aria-hidden="true" style={{ height: p.gap * rowHeight }}>
                    <td colSpan={6} className={classes.gapCell} />
                  </tr>,
                ]
              : jobs.slice(p.rows[0], p.rows[1]).map((j, k) => row(j, p.rows[0] + k)),
          )}
        </Table.Tbody>
      </Table>
    </div>
  );
});
