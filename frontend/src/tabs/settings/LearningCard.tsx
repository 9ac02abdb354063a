import { Card, Title } from "@mantine/core";
import type { FormCardProps } from "./card";
import { FormNumber, FormSwitch } from "./fields";

/** Whether and when values come from what the operator changed. */
export function LearningCard({ form, errors, set }: FormCardProps) {
  return (
    <Card withBorder padding="md">
      <Title order={4} mb="xs">
        Learning
      </Title>
      <FormSwitch
        form={form}
        set={set}
        field="learningEnabled"
        label="Use what the operator changed"
        description="When on, values for a colour come from the learned curve after enough finished jobs."
      />
      <FormNumber
        form={form}
        errors={errors}
        set={set}
        field="learningMinJobs"
        mt="sm"
        id="settings-min-jobs"
        label="Finished jobs per colour before learning starts"
        description="1 to 100. More jobs = slower, safer learning."
      />
    </Card>
  );
}
