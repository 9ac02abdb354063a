import type { Dispatch, SetStateAction } from "react";
import type { FormErrors, SettingsForm } from "./rules";

/** Sets one field of the settings form. */
export type SetField = <K extends keyof SettingsForm>(k: K, v: SettingsForm[K]) => void;
export type SetForm = Dispatch<SetStateAction<SettingsForm>>;

/** What each card of the Settings tab gets from the tab: the form, its errors and a way to change it. */
export interface FormCardProps {
  form: SettingsForm;
  errors: FormErrors;
  set: SetField;
}
