import { Button, Group, Switch, TextInput } from "@mantine/core";
import type { ReactNode } from "react";
import type { FormCardProps } from "./card";
import type { FormErrors, SettingsForm } from "./rules";
import classes from "./settings.module.css";

type FieldOf<T> = { [K in keyof SettingsForm]: SettingsForm[K] extends T ? K : never }[keyof SettingsForm];

interface Labelled {
  label: string;
  description?: ReactNode;
  mt?: string;
}

/** A switch bound to one on/off field of the settings form. */
export function FormSwitch({ form, set, field, ...look }: Omit<FormCardProps, "errors"> & Labelled & { field: FieldOf<boolean> }) {
  return <Switch {...look} checked={form[field]} onChange={(e) => set(field, e.currentTarget.checked)} />;
}

/** A short text box bound to one typed-in field of the settings form, with its error. */
export function FormNumber({
  form,
  errors,
  set,
  field,
  id,
  ...look
}: FormCardProps & Labelled & { field: Extract<FieldOf<string>, keyof FormErrors>; id: string }) {
  return (
    <TextInput
      {...look}
      w={300}
      id={id}
      value={form[field]}
      error={errors[field]}
      onChange={(e) => set(field, e.currentTarget.value)}
    />
  );
}

/**
 * A folder field: typed in a browser, else chosen with the program's folder
 * dialog ("Choose"); `children` are the buttons after it.
 */
export function FolderField({
  form,
  set,
  error,
  field,
  id,
  typed,
  chooseLabel,
  onChoose,
  placeholder,
  children,
  ...look
}: Omit<FormCardProps, "errors"> &
  Labelled & {
    error?: string;
    field: "demExportDir" | "dataDir";
    id: string;
    typed: boolean;
    chooseLabel: string;
    onChoose: () => void;
    placeholder?: string;
    children?: ReactNode;
  }) {
  return (
    <Group mt="sm" align="flex-end" gap="xs" wrap="nowrap">
      <TextInput
        {...look}
        className={classes.folderInput}
        readOnly={!typed}
        id={id}
        placeholder={placeholder}
        value={form[field]}
        error={error}
        onChange={(e) => set(field, e.currentTarget.value)}
      />
      {typed ? null : (
        <Button variant="default" aria-label={chooseLabel} onClick={onChoose}>
          Choose
        </Button>
      )}
      {children}
    </Group>
  );
}
