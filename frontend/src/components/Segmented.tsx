import { useId } from "react";
import classes from "./segmented.module.css";

export interface SegmentedProps<T extends string> {
  data: readonly { value: T; label: string }[];
  value: T;
  onChange(value: T): void;
  "aria-label": string;
  disabled?: boolean;
}

/**
 * A row of choices of which one is on, drawn by the style sheet alone: a
 * group of radio buttons in Mantine's segmented look. Mantine's own control
 * slides a marker that it places by measuring the page after each drawing,
 * which forced a layout of the whole job screen the moment a prepared job
 * arrived; here the chosen label carries its own background.
 */
export function Segmented<T extends string>({ data, value, onChange, disabled = false, ...rest }: SegmentedProps<T>) {
  const name = useId();
  return (
    <div className={classes.root} role="radiogroup" aria-label={rest["aria-label"]} data-disabled={disabled || undefined}>
      {data.map((item) => {
        const id = name + "-" + item.value;
        const on = item.value === value;
        return (
          <div key={item.value} className={classes.control} data-active={on || undefined}>
            <input
              className={classes.input}
              type="radio"
              name={name}
              id={id}
              value={item.value}
              checked={on}
              disabled={disabled}
              onChange={() => onChange(item.value)}
            />
            <label className={classes.label} htmlFor={id} data-active={on || undefined} data-disabled={disabled || undefined}>
              <span className={classes.inner}>{item.label}</span>
            </label>
          </div>
        );
      })}
    </div>
  );
}
