import {
  ActionIcon,
  Alert,
  Anchor,
  Button,
  Card,
  Group,
  NativeSelect,
  Paper,
  SimpleGrid,
  Stack,
  Switch,
  Table,
  Text,
  TextInput,
  Title,
  Tooltip,
} from "@mantine/core";
import { IconAlertTriangle, IconFolderOpen, IconRefresh } from "@tabler/icons-react";
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import * as bridge from "../../bridge";
import { Swatch } from "../../components/Display";
import { useAppPick } from "../../context";
import { shownError } from "../../errors";
import { colourName } from "../../format";
import { orToast, toast } from "../../toasts";
import {
  ANCHORS,
  autoConnectHint,
  checkForm,
  CURVE_COLOURS,
  errorCountText,
  errorFields,
  formFromSettings,
  formsEqual,
  hasErrors,
  nudgePoint,
  portChoices,
  readPoint,
  settingsFromForm,
  type SettingsForm,
} from "./rules";
import classes from "./settings.module.css";

// In a browser there is no folder dialog: the folders are typed in.
const TYPED_FOLDERS = bridge.backendKind === "http";

/** Brings a field into view and puts the focus in it. */
function goTo(id: string) {
  const el = document.getElementById(id);
  if (!el) return;
  el.scrollIntoView({ block: "center" });
  el.focus({ preventScroll: true });
}

const COLOUR_CHOICES = [
  { value: "", label: "Not used" },
  ...CURVE_COLOURS.map((c) => ({ value: c, label: colourName(c) })),
];

/** The Settings tab: the persisted settings, checked in the page before they are saved. */
export function SettingsTab() {
  const { settings, tab, refresh, setSettings } = useAppPick((v) => ({
    settings: v.settings,
    tab: v.tab,
    refresh: v.refresh,
    setSettings: v.setSettings,
  }));
  const pristine = useMemo(() => formFromSettings(settings), [settings]);
  const [form, setForm] = useState<SettingsForm>(pristine);
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState("");
  const [ports, setPorts] = useState<string[]>([]);
  const [looking, setLooking] = useState(false);
  const listed = useRef(false);
  const changed = !formsEqual(form, pristine);
  const previous = useRef(pristine);

  // Settings that change from outside reach the form unless the operator has
  // unsaved changes, that is unless the form differs from the settings it was built from.
  useEffect(() => {
    const before = previous.current;
    previous.current = pristine;
    setForm((f) => (formsEqual(f, before) ? pristine : f));
  }, [pristine]);

  const lookForPorts = async () => {
    setLooking(true);
    await orToast("Could not list the COM ports", async () => setPorts(await bridge.listPorts()));
    setLooking(false);
  };
  useEffect(() => {
    if (tab === "settings" && !listed.current) {
      listed.current = true;
      void lookForPorts();
    }
  }, [tab]);

  const errors = checkForm(form);
  const blocked = hasErrors(errors);
  const inError = errorFields(errors);
  const set = <K extends keyof SettingsForm>(k: K, v: SettingsForm[K]) => setForm((f) => ({ ...f, [k]: v }));

  const save = async () => {
    setSaving(true);
    setSaveError("");
    try {
      const saved = await bridge.saveSettings(settingsFromForm(settings, form));
      setSettings(saved);
      setForm(formFromSettings(saved));
      toast.success("Settings saved");
      void refresh();
    } catch (e) {
      setSaveError(shownError(e));
    } finally {
      setSaving(false);
    }
  };

  const choose = async (key: "demExportDir" | "dataDir", title: string) => {
    await orToast("Could not open the folder dialog", async () => {
      const folder = await bridge.chooseFolder(title, form[key]);
      if (folder) set(key, folder);
    });
  };

  const resetCurves = async () => {
    await orToast("Could not read the default settings", async () => {
      const d = await bridge.getDefaultSettings();
      const fresh = formFromSettings(d).curves;
      setForm((f) => ({ ...f, curves: fresh }));
      toast.info("Default curves filled in", "Press Save to use them.");
    });
  };

  const openData = () => orToast("Could not open the folder", () => bridge.openDataFolder());

  return (
    <Stack gap="md" maw={980} data-testid="settings-tab" className={classes.settings}>
      <Paper
        withBorder
        p="sm"
        className={classes.bar}
        bg={changed ? "var(--mantine-color-yellow-0)" : "var(--mantine-color-white)"}
        data-testid="settings-bar"
      >
        <Group justify="space-between" wrap="nowrap">
          <div>
            <Title order={3}>Settings</Title>
            <Text size="sm" data-testid="settings-state">
              {changed ? "You have changes that are not saved." : "All changes are saved."}
            </Text>
            {inError.length > 0 ? (
              <Text size="sm" fw={600} c="red.9" data-testid="settings-errors">
                {errorCountText(inError.length) + " before saving. "}
                <Anchor component="button" type="button" size="sm" fw={600} c="red.9" td="underline" onClick={() => goTo(inError[0].id)}>
                  {"Go to " + inError[0].label}
                </Anchor>
              </Text>
            ) : null}
          </div>
          <Group gap="xs">
            <Button variant="default" disabled={!changed || saving} onClick={() => setForm(pristine)}>
              Undo changes
            </Button>
            <Button disabled={!changed || saving || blocked} loading={saving} onClick={() => void save()}>
              Save settings
            </Button>
          </Group>
        </Group>
        {saveError && (
          <Alert color="red" mt="xs" title="The settings were not saved" icon={<IconAlertTriangle />}>
            {saveError}
          </Alert>
        )}
      </Paper>

      <Card withBorder padding="md">
        <Title order={4} mb="xs">
          Press connection
        </Title>
        <Group align="flex-end" gap="xs">
          <NativeSelect
            label="COM port"
            description="The port of the USB serial cable to the press."
            value={form.port}
            onChange={(e) => set("port", e.currentTarget.value)}
            data={portChoices(ports, form.port)}
            w={300}
          />
          <Tooltip label="Look for COM ports again">
            <ActionIcon
              variant="default"
              size="lg"
              loading={looking}
              aria-label="Look for COM ports again"
              onClick={() => void lookForPorts()}
            >
              <IconRefresh size={16} />
            </ActionIcon>
          </Tooltip>
        </Group>
        <Switch
          mt="sm"
          label="Connect when the app starts"
          description={autoConnectHint(settings.simulation, form.port)}
          checked={form.autoConnect}
          onChange={(e) => set("autoConnect", e.currentTarget.checked)}
        />
        <TextInput
          mt="sm"
          w={300}
          id="settings-poll"
          label="Read the press every (seconds)"
          description="10 to 600. Only changed readings are saved."
          value={form.pollSeconds}
          error={errors.pollSeconds}
          onChange={(e) => set("pollSeconds", e.currentTarget.value)}
        />
      </Card>

      <Card withBorder padding="md">
        <Title order={4}>Ink on each unit</Title>
        <Text size="sm" c="dimmed" mb="xs">
          Which colour each press unit prints. Units without a colour get no key values.
        </Text>
        <SimpleGrid cols={6} spacing="xs">
          {form.unitColours.map((c, i) => (
            <NativeSelect
              key={i}
              id={"settings-unit-" + (i + 1)}
              label={"Unit " + (i + 1)}
              value={c}
              leftSection={<Swatch colour={c} size={16} />}
              data={COLOUR_CHOICES}
              onChange={(e) => {
                const v = e.currentTarget.value;
                setForm((f) => ({ ...f, unitColours: f.unitColours.map((x, j) => (j === i ? v : x)) }));
              }}
            />
          ))}
        </SimpleGrid>
        {errors.unitColours && (
          <Text c="red" size="sm" mt={4} data-testid="unit-colours-error">
            {errors.unitColours}
          </Text>
        )}
      </Card>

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
            style={{ flex: 1 }}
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
            style={{ flex: 1 }}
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
          <Tooltip label={"Open " + (settings.dataDir || form.dataDir)}>
            <ActionIcon variant="default" size="lg" aria-label={"Open " + (settings.dataDir || form.dataDir)} onClick={() => void openData()}>
              <IconFolderOpen size={16} />
            </ActionIcon>
          </Tooltip>
        </Group>
      </Card>

      <Card withBorder padding="md">
        <Title order={4} mb="xs">
          Learning
        </Title>
        <Switch
          label="Use what the operator changed"
          description="When on, values for a colour come from the learned curve after enough finished jobs."
          checked={form.learningEnabled}
          onChange={(e) => set("learningEnabled", e.currentTarget.checked)}
        />
        <TextInput
          mt="sm"
          w={300}
          id="settings-min-jobs"
          label="Finished jobs per colour before learning starts"
          description="1 to 100. More jobs = slower, safer learning."
          value={form.learningMinJobs}
          error={errors.learningMinJobs}
          onChange={(e) => set("learningMinJobs", e.currentTarget.value)}
        />
      </Card>

      <Card withBorder padding="md">
        <Group justify="space-between">
          <Title order={4}>Base curves</Title>
          <Button variant="default" size="xs" onClick={() => void resetCurves()}>
            Reset to defaults
          </Button>
        </Group>
        <Text size="sm" c="dimmed" my="xs">
          The panel value for each DEM value. Between the points the app draws straight lines (DEM 0 = 0). Steps of 0.5
          are fine; arrow up/down changes by 0.5. A point must not be lower than the one before it.
        </Text>
        <Table withTableBorder verticalSpacing={4} data-testid="curve-table">
          <Table.Thead>
            <Table.Tr>
              <Table.Th>Colour</Table.Th>
              {ANCHORS.map((a) => (
                <Table.Th key={a}>{"DEM " + a}</Table.Th>
              ))}
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {CURVE_COLOURS.map((c) => (
              <CurveRow
                key={c}
                colour={c}
                points={form.curves[c]}
                error={errors.curves[c]}
                onChange={(i, v) =>
                  setForm((f) => ({ ...f, curves: { ...f.curves, [c]: f.curves[c].map((x, j) => (j === i ? v : x)) } }))
                }
              />
            ))}
          </Table.Tbody>
        </Table>
      </Card>
    </Stack>
  );
}

function CurveRow({
  colour,
  points,
  error,
  onChange,
}: {
  colour: string;
  points: string[];
  error: string | undefined;
  onChange(i: number, v: string): void;
}) {
  const onKey = (i: number) => (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key !== "ArrowUp" && e.key !== "ArrowDown") return;
    e.preventDefault();
    onChange(i, nudgePoint(points[i], e.key === "ArrowUp"));
  };
  return (
    <>
      <Table.Tr>
        <Table.Td>
          <Group gap={6} wrap="nowrap">
            <Swatch colour={colour} />
            <Text size="sm">{colourName(colour)}</Text>
          </Group>
        </Table.Td>
        {ANCHORS.map((a, i) => (
          <Table.Td key={a}>
            <TextInput
              size="xs"
              w={70}
              id={i === 0 ? "settings-curve-" + colour : undefined}
              aria-label={colourName(colour) + " curve at DEM " + a}
              value={points[i]}
              error={readPoint(points[i]) === null}
              onChange={(e) => onChange(i, e.currentTarget.value)}
              onKeyDown={onKey(i)}
            />
          </Table.Td>
        ))}
      </Table.Tr>
      {error && (
        <Table.Tr>
          <Table.Td colSpan={ANCHORS.length + 1}>
            <Text c="red" size="sm" data-testid={"curve-error-" + colour}>
              {colourName(colour) + ": " + error}
            </Text>
          </Table.Td>
        </Table.Tr>
      )}
    </>
  );
}
