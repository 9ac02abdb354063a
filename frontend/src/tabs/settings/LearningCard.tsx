import { Card, Switch, TextInput, Title } from "@mantine/core";
import type { FormCardProps } from "./card";

/** Whether and when values come from what the operator changed. */
export function LearningCard({ form, errors, set }: FormCardProps) {
  return (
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
  );
}
