import { Alert, Anchor, Button, Group, Paper, Stack, Text, Title } from "@mantine/core";
import { IconAlertTriangle } from "@tabler/icons-react";
import { useEffect, useMemo, useRef, useState } from "react";
import * as bridge from "../../bridge";
import { useAppPick } from "../../context";
import { shownError } from "../../errors";
import { toast } from "../../toasts";
import {
  checkForm,
  errorCountText,
  errorFields,
  formFromSettings,
  formsEqual,
  hasErrors,
  settingsFromForm,
  type SettingsForm,
} from "./rules";
import classes from "./settings.module.css";
import type { SetField } from "./card";
import { ConnectionCard } from "./ConnectionCard";
import { CurvesCard } from "./CurvesCard";
import { FilesCard } from "./FilesCard";
import { LearningCard } from "./LearningCard";
import { UnitColoursCard } from "./UnitColoursCard";

/** Brings a field into view and puts the focus in it. */
function goTo(id: string) {
  const el = document.getElementById(id);
  if (!el) return;
  el.scrollIntoView({ block: "center" });
  el.focus({ preventScroll: true });
}

/** The Settings tab: the persisted settings, checked in the page before they are saved. */
export function SettingsTab() {
  const { settings, refresh, setSettings } = useAppPick((v) => ({
    settings: v.settings,
    refresh: v.refresh,
    setSettings: v.setSettings,
  }));
  const pristine = useMemo(() => formFromSettings(settings), [settings]);
  const [form, setForm] = useState<SettingsForm>(pristine);
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState("");
  const changed = !formsEqual(form, pristine);
  const previous = useRef(pristine);

  // Settings that change from outside reach the form unless the operator has
  // unsaved changes, that is unless the form differs from the settings it was built from.
  useEffect(() => {
    const before = previous.current;
    previous.current = pristine;
    setForm((f) => (formsEqual(f, before) ? pristine : f));
  }, [pristine]);

  const errors = checkForm(form);
  const blocked = hasErrors(errors);
  const inError = errorFields(errors);
  const set: SetField = (k, v) => setForm((f) => ({ ...f, [k]: v }));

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

      <ConnectionCard form={form} errors={errors} set={set} />

      <UnitColoursCard form={form} errors={errors} setForm={setForm} />

      <FilesCard form={form} errors={errors} set={set} />

      <LearningCard form={form} errors={errors} set={set} />

      <CurvesCard form={form} errors={errors} setForm={setForm} />
    </Stack>
  );
}
