import { Text, Title } from "@mantine/core";
import { IconFileUpload } from "@tabler/icons-react";
import { useEffect, useRef, useState } from "react";
import { useAppPick } from "../context";
import { dragHasFiles, pickDropped } from "../drop";
import { toast } from "../toasts";
import classes from "./shell.module.css";

/**
 * Files dragged anywhere over the window show the overlay; a drop loads the
 * PPF. Enter and leave events of child elements are counted, so the overlay
 * stays until the drag really leaves the window.
 */
export function DropOverlay() {
  const loadPpfFile = useAppPick((v) => v.loadPpfFile);
  const [shown, setShown] = useState(false);
  const depth = useRef(0);
  const load = useRef(loadPpfFile);
  load.current = loadPpfFile;

  useEffect(() => {
    const enter = (e: DragEvent) => {
      if (!dragHasFiles(e.dataTransfer)) return;
      e.preventDefault();
      depth.current += 1;
      setShown(true);
    };
    const over = (e: DragEvent) => {
      e.preventDefault();
      if (e.dataTransfer) e.dataTransfer.dropEffect = dragHasFiles(e.dataTransfer) ? "copy" : "none";
    };
    const leave = (e: DragEvent) => {
      if (!dragHasFiles(e.dataTransfer)) return;
      depth.current = Math.max(0, depth.current - 1);
      if (depth.current === 0) setShown(false);
    };
    const drop = (e: DragEvent) => {
      e.preventDefault();
      depth.current = 0;
      setShown(false);
      const files = Array.from(e.dataTransfer?.files ?? []);
      const chosen = pickDropped(files);
      if (!chosen) return;
      if (files.length > 1) toast.info("One PPF at a time", "Loading " + chosen.name + ".");
      void load.current(chosen);
    };
    window.addEventListener("dragenter", enter);
    window.addEventListener("dragover", over);
    window.addEventListener("dragleave", leave);
    window.addEventListener("drop", drop);
    return () => {
      window.removeEventListener("dragenter", enter);
      window.removeEventListener("dragover", over);
      window.removeEventListener("dragleave", leave);
      window.removeEventListener("drop", drop);
    };
  }, []);

  if (!shown) return null;
  return (
    <div className={classes.overlay} data-testid="drop-overlay">
      <div className={classes.overlayBox}>
        <IconFileUpload size={48} stroke={1.5} color="var(--mantine-color-blue-6)" />
        <Title order={2} mt="sm">
          Drop the PPF file to load it
        </Title>
        <Text mt="xs" c="dimmed">
          One .ppf print job. The keys are sent only when you press "Send to machine".
        </Text>
      </div>
    </div>
  );
}
