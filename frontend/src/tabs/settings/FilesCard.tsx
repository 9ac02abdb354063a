import { ActionIcon, Button, Card, Title, Tooltip } from "@mantine/core";
import { IconFolderOpen } from "@tabler/icons-react";
import * as bridge from "../../bridge";
import { useAppPick } from "../../context";
import { orToast } from "../../toasts";
import type { FormCardProps } from "./card";
import { FolderField, FormNumber, FormSwitch } from "./fields";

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
      <FormNumber
        form={form}
        errors={errors}
        set={set}
        field="nextFileId"
        id="settings-next-file-id"
        label="Next file id"
        description="The number of the next DEM. Each opened PPF takes one. It cannot be set lower than it is now."
      />
      <FormSwitch form={form} set={set} field="keepPpf" mt="sm" label="Keep a copy of each PPF with the job" />
      <FolderField
        form={form}
        set={set}
        field="demExportDir"
        id="settings-dem-export"
        typed={TYPED_FOLDERS}
        label="Copy each sent DEM to a folder"
        placeholder="Off"
        description={
          form.demExportDir.trim()
            ? "An existing file is never overwritten."
            : TYPED_FOLDERS
              ? "Off. Type a folder to switch it on."
              : "Off. Choose a folder to switch it on."
        }
        chooseLabel="Choose the folder for DEM copies"
        onChoose={() => void choose("demExportDir", "Folder for DEM copies")}
      >
        <Button variant="default" disabled={!form.demExportDir} onClick={() => set("demExportDir", "")}>
          Switch off
        </Button>
      </FolderField>
      <FolderField
        form={form}
        set={set}
        error={errors.dataDir}
        field="dataDir"
        id="settings-data-dir"
        typed={TYPED_FOLDERS}
        label="Data folder (jobs and readings)"
        description="Changing it opens the jobs in the new folder; the old files stay where they are."
        chooseLabel="Choose the data folder"
        onChoose={() => void choose("dataDir", "Data folder for Inkhaven")}
      >
        <Tooltip label={"Open " + (dataDir || form.dataDir)}>
          <ActionIcon variant="default" size="lg" aria-label={"Open " + (dataDir || form.dataDir)} onClick={() => void openData()}>
            <IconFolderOpen size={16} />
          </ActionIcon>
        </Tooltip>
      </FolderField>
    </Card>
  );
}
