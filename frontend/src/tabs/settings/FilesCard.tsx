import { ActionIcon, Button, Card, Group, Switch, TextInput, Title, Tooltip } from "@mantine/core";
import { IconFolderOpen } from "@tabler/icons-react";
import * as bridge from "../../bridge";
import { useAppPick } from "../../context";
import { orToast } from "../../toasts";
import type { FormCardProps } from "./card";
import classes from "./settings.module.css";

// In a browser there is no folder dialog: the folders are typed in.
const TYPED_FOLDERS = bridge.backendKind === "http";

/** The next file id, the PPF copies, the DEM copies and the data folder. */
export function FilesCard({ form, errors, set }: FormCardProps) {
  const dataDir = useAppPick((v) => v.settings.dataDir);
  const choose = async (key: "demExportDir" | "dataDir", title: string) => {
    await orToast("Could not open the folder dialog", async () => {
      const folder = await bridge.chooseFolder(title, form[key]);
      if (folder) set(key, folder);
    });
  };

  const openData = () => orToast("Could not open the folder", () => bridge.openDataFolder());

  return (
    <Card withBorder padding="md">
      <Title order={4} mb="xs">
        Jobs and files
      </Title>
      <TextInput
        w={300}
        id="settings-next-file-id"
        label="Next file id"
        description="The number of the next DEM. Each opened PPF takes one. It cannot be set lower than it is now."
        value={form.nextFileId}
        error={errors.nextFileId}
        onChange={(e) => set("nextFileId", e.currentTarget.value)}
      />
      <Switch
        mt="sm"
        label="Keep a copy of each PPF with the job"
        checked={form.keepPpf}
        onChange={(e) => set("keepPpf", e.currentTarget.checked)}
      />
      <Group mt="sm" align="flex-end" gap="xs" wrap="nowrap">
        <TextInput
          className={classes.folderInput}
          readOnly={!TYPED_FOLDERS}
          id="settings-dem-export"
          label="Copy each sent DEM to a folder"
          placeholder="Off"
          value={form.demExportDir}
          onChange={(e) => set("demExportDir", e.currentTarget.value)}
          description={
            form.demExportDir.trim()
              ? "An existing file is never overwritten."
              : TYPED_FOLDERS
                ? "Off. Type a folder to switch it on."
                : "Off. Choose a folder to switch it on."
          }
        />
        {TYPED_FOLDERS ? null : (
          <Button
            variant="default"
            aria-label="Choose the folder for DEM copies"
            onClick={() => void choose("demExportDir", "Folder for DEM copies")}
          >
            Choose
          </Button>
        )}
        <Button variant="default" disabled={!form.demExportDir} onClick={() => set("demExportDir", "")}>
          Switch off
        </Button>
      </Group>
      <Group mt="sm" align="flex-end" gap="xs" wrap="nowrap">
        <TextInput
          className={classes.folderInput}
          readOnly={!TYPED_FOLDERS}
          id="settings-data-dir"
          label="Data folder (jobs and readings)"
          value={form.dataDir}
          error={errors.dataDir}
          onChange={(e) => set("dataDir", e.currentTarget.value)}
          description="Changing it opens the jobs in the new folder; the old files stay where they are."
        />
        {TYPED_FOLDERS ? null : (
          <Button
            variant="default"
            aria-label="Choose the data folder"
            onClick={() => void choose("dataDir", "Data folder for Inkhaven")}
          >
            Choose
          </Button>
        )}
        <Tooltip label={"Open " + (dataDir || form.dataDir)}>
          <ActionIcon variant="default" size="lg" aria-label={"Open " + (dataDir || form.dataDir)} onClick={() => void openData()}>
            <IconFolderOpen size={16} />
          </ActionIcon>
        </Tooltip>
      </Group>
    </Card>
  );
}
