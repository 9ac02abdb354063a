import { Modal, Text } from "@mantine/core";
import { useMemo } from "react";
import type { Prepared } from "../../types";
import classes from "./load.module.css";
import { zoneLayout } from "./zones";

/**
 * The job's preview drawn large, with each ink key's zone as a numbered
 * stripe, as the conversion laid the keys over the picture: key 1 on the
 * left, as on the press panel and in the grid.
 */
export function ZonesDialog({ job, opened, onClose }: { job: Prepared; opened: boolean; onClose(): void }) {
  const layout = useMemo(() => (job.keyZones ? zoneLayout(job.keyZones) : null), [job.keyZones]);
  const stripes = layout?.stripes ?? [];
  return (
    <Modal
      opened={opened}
      onClose={onClose}
      size="auto"
      centered
      title={"Ink-key zones of " + job.jobName}
      closeButtonProps={{ "aria-label": "Close" }}
    >
      <Text size="sm" mb="xs">
        {stripes.length > 0
          ? "Each stripe is the part of the picture that one ink key inks. Key 1 is on the left, as on the press panel." +
            (layout?.turned ? " The picture is turned round for that." : "")
          : "The key zones of this job are not known; the picture is shown without them."}
      </Text>
      <div className={classes.zoneFrame} data-testid="zone-frame">
        <img
          className={classes.zoneImage}
          src={job.previewPng}
          alt={"Preview of " + job.jobName + " with the ink-key zones"}
          data-turned={layout?.turned || undefined}
          style={{ width: largeWidth(job.previewWidth, job.previewHeight) }}
        />
        {stripes.map((s) => (
          <div
            key={s.key}
            className={classes.zoneStripe}
            style={{ left: s.left * 100 + "%", width: s.width * 100 + "%" }}
            data-key={s.key}
          >
            <span className={classes.zoneNumber}>{s.key}</span>
          </div>
        ))}
      </div>
    </Modal>
  );
}

/** The picture's width in the dialog: as large as the window allows, keeping its shape. */
function largeWidth(w: number, h: number): number {
  if (w <= 0 || h <= 0 || typeof window === "undefined") return 640;
  const byWidth = window.innerWidth * 0.85 - 40;
  const byHeight = (window.innerHeight * 0.62 * w) / h;
  return Math.max(120, Math.floor(Math.min(byWidth, byHeight, 1100)));
}
