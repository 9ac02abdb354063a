import { Text } from "@mantine/core";
import { memo, useLayoutEffect, useRef, type KeyboardEvent } from "react";
import { UnitLabel } from "../../components/Display";
import type { PreparedUnit } from "../../types";
import type { EntryStore } from "./entries";
import classes from "./load.module.css";
import { parseEntry } from "./rules";
import { profileColour, profileHeight, profileTip, readingTip } from "./profile";

/**
 * The ink profile of each unit at a glance: the values to send as bars,
 * what the press shows now as a dark line and the DEM value as a grey dot.
 * A bar follows its key box by itself, so typing draws nothing else; hovering
 * or focusing a bar tells its values, clicking it goes to the key's box.
 */
export const InkProfiles = memo(function InkProfiles({
  units,
  zones,
  entries,
  pressKeys,
}: {
  units: PreparedUnit[];
  zones: number;
  entries: EntryStore;
  pressKeys: number[][] | undefined;
}) {
  return (
    <div className={classes.profiles} data-testid="ink-profiles">
      {units.map((u, i) => (
        <UnitProfile key={u.unit} unit={u} unitIndex={i} zones={zones} entries={entries} pressRow={pressKeys?.[u.unit - 1]} />
      ))}
    </div>
  );
});

const UnitProfile = memo(function UnitProfile({
  unit,
  unitIndex,
  zones,
  entries,
  pressRow,
}: {
  unit: PreparedUnit;
  unitIndex: number;
  zones: number;
  entries: EntryStore;
  pressRow: number[] | undefined;
}) {
  const tip = useRef<HTMLDivElement>(null);
  const show = (text: string) => {
    if (tip.current) tip.current.textContent = text;
  };
  const goTo = (k: number) => {
    const input = document.querySelector<HTMLInputElement>(
      `[data-testid="key-grid"] input[data-entry="${unitIndex * zones + k}"]`,
    );
    input?.focus();
  };
  // One stop for Tab per chart; the arrows move between its bars.
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key !== "ArrowLeft" && e.key !== "ArrowRight" && e.key !== "Home" && e.key !== "End") return;
    const bars = Array.from(e.currentTarget.querySelectorAll<HTMLButtonElement>("button[data-key]"));
    const at = bars.indexOf(document.activeElement as HTMLButtonElement);
    if (at < 0) return;
    e.preventDefault();
    const to =
      e.key === "Home" ? 0 : e.key === "End" ? bars.length - 1 : Math.max(0, Math.min(bars.length - 1, at + (e.key === "ArrowRight" ? 1 : -1)));
    bars[at].tabIndex = -1;
    bars[to].tabIndex = 0;
    bars[to].focus();
  };
  const keys = Array.from({ length: zones }, (_, k) => k);
  return (
    <div className={classes.profile} data-testid={"profile-" + unit.unit}>
      <UnitLabel unit={unit.unit} colour={unit.colour} size="xs" />
      <div
        className={classes.profileBars}
        role="group"
        aria-label={"Ink profile of unit " + unit.unit}
        onKeyDown={onKeyDown}
        onMouseLeave={() => show("")}
      >
        {keys.map((k) => (
          <ProfileBar
            key={k}
            unit={unit}
            unitIndex={unitIndex}
            keyIndex={k}
            entries={entries}
            now={pressRow?.[k]}
            onShow={show}
            onPick={goTo}
          />
        ))}
      </div>
      <div ref={tip} className={classes.profileTip} aria-live="polite" />
    </div>
  );
});

const ProfileBar = memo(function ProfileBar({
  unit,
  unitIndex,
  keyIndex,
  entries,
  now,
  onShow,
  onPick,
}: {
  unit: PreparedUnit;
  unitIndex: number;
  keyIndex: number;
  entries: EntryStore;
  now: number | undefined;
  onShow(text: string): void;
  onPick(key: number): void;
}) {
  const bar = useRef<HTMLButtonElement>(null);
  const fill = useRef<HTMLSpanElement>(null);
  const dem = unit.dem[keyIndex];
  const tipOf = () => profileTip(keyIndex + 1, parseEntry(entries.get(unitIndex, keyIndex)), now, dem);
  // The bar follows its box: height and label set here, nothing drawn again.
  useLayoutEffect(() => {
    const b = bar.current;
    const f = fill.current;
    if (!b || !f) return;
    const follow = () => {
      // A scale, not a height: a keystroke then needs no layout of the chart.
      f.style.transform = "scaleY(" + profileHeight(parseEntry(entries.get(unitIndex, keyIndex)), 99) / 100 + ")";
      const label = tipOf();
      b.setAttribute("aria-label", label);
      if (document.activeElement === b) onShow(label);
    };
    follow();
    return entries.subscribeCell(unitIndex, keyIndex, follow);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [entries, unitIndex, keyIndex, now, dem]);
  const nowHeight = now === undefined || !Number.isFinite(now) ? null : profileHeight(now, 99);
  const demHeight = dem === undefined || !Number.isFinite(dem) ? null : profileHeight(dem, 255);
  return (
    <button
      ref={bar}
      type="button"
      className={classes.profileBar}
      tabIndex={keyIndex === 0 ? 0 : -1}
      data-key={keyIndex + 1}
      onMouseEnter={() => onShow(tipOf())}
      onFocus={() => onShow(tipOf())}
      onClick={() => onPick(keyIndex)}
    >
      <span ref={fill} className={classes.profileFill} style={{ background: profileColour(unit.colour) }} />
      {nowHeight !== null ? <span className={classes.profileNow} style={{ bottom: nowHeight + "%" }} /> : null}
      {demHeight !== null ? <span className={classes.profileDem} style={{ bottom: demHeight + "%" }} /> : null}
    </button>
  );
});

/** What the marks mean. */
export function ProfileLegend() {
  return (
    <Text size="xs" c="dimmed" span>
      <span className={`${classes.profileLegend} ${classes.legendSend}`} />
      to send
      <span className={`${classes.profileLegend} ${classes.legendNow}`} />
      press now
      <span className={`${classes.profileLegend} ${classes.legendDem}`} />
      DEM (0–255)
    </Text>
  );
}

/** The press's own reading as a profile per unit (the Press tab): one bar per key. */
export const ReadingProfiles = memo(function ReadingProfiles({
  rows,
  colours,
}: {
  rows: readonly (readonly number[])[];
  colours: readonly string[];
}) {
  return (
    <div className={classes.profiles} data-testid="reading-profiles">
      {rows.map((row, i) => (
        <ReadingProfile key={i} unit={i + 1} colour={colours[i] ?? ""} row={row} />
      ))}
    </div>
  );
});

const ReadingProfile = memo(
  function ReadingProfile({ unit, colour, row }: { unit: number; colour: string; row: readonly number[] }) {
    const tip = useRef<HTMLDivElement>(null);
    const show = (text: string) => {
      if (tip.current) tip.current.textContent = text;
    };
    const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
      if (e.key !== "ArrowLeft" && e.key !== "ArrowRight") return;
      const bars = Array.from(e.currentTarget.querySelectorAll<HTMLButtonElement>("button[data-key]"));
      const at = bars.indexOf(document.activeElement as HTMLButtonElement);
      if (at < 0) return;
      e.preventDefault();
      const to = Math.max(0, Math.min(bars.length - 1, at + (e.key === "ArrowRight" ? 1 : -1)));
      bars[at].tabIndex = -1;
      bars[to].tabIndex = 0;
      bars[to].focus();
    };
    return (
      <div className={classes.profile} data-testid={"reading-profile-" + unit}>
        <UnitLabel unit={unit} colour={colour} size="xs" />
        <div
          className={classes.profileBars}
          role="group"
          aria-label={"Ink profile of unit " + unit + " on the press"}
          onKeyDown={onKeyDown}
          onMouseLeave={() => show("")}
        >
          {row.map((v, k) => {
            const label = readingTip(k + 1, v);
            return (
              <button
                key={k}
                type="button"
                className={classes.profileBar}
                tabIndex={k === 0 ? 0 : -1}
                data-key={k + 1}
                aria-label={label}
                onMouseEnter={() => show(label)}
                onFocus={() => show(label)}
              >
                <span
                  className={classes.profileFill}
                  style={{ height: profileHeight(v, 99) + "%", background: profileColour(colour) }}
                />
              </button>
            );
          })}
        </div>
        <div ref={tip} className={classes.profileTip} aria-live="polite" />
      </div>
    );
  },
  (a, b) => a.unit === b.unit && a.colour === b.colour && a.row.length === b.row.length && a.row.every((v, k) => v === b.row[k]),
);
