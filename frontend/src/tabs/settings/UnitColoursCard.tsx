import { Card, NativeSelect, SimpleGrid, Text, Title } from "@mantine/core";
import { Swatch } from "../../components/Display";
import { colourName } from "../../format";
import { CURVE_COLOURS } from "./rules";
import type { FormCardProps, SetForm } from "./card";

const COLOUR_CHOICES = [
  { value: "", label: "Not used" },
  ...CURVE_COLOURS.map((c) => ({ value: c, label: colourName(c) })),
];

/** Which colour each press unit prints. */
export function UnitColoursCard({ form, errors, setForm }: Omit<FormCardProps, "set"> & { setForm: SetForm }) {
  return (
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
  );
}
