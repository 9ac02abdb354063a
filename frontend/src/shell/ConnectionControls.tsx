import { ActionIcon, Button, Group, NativeSelect, Tooltip } from "@mantine/core";
import { IconRefresh } from "@tabler/icons-react";
import { useEffect, useState } from "react";
import * as bridge from "../bridge";
import { useApp } from "../context";
import { orToast, toast } from "../toasts";
import { initialChoice, portChoices, SIMULATION_CHOICE } from "./status";

/** Connect and disconnect, in the header. */
export function ConnectionControls() {
  const { machine, settings, setMachine, refresh } = useApp();
  const [busy, setBusy] = useState<"" | "connect" | "disconnect" | "ports">("");

  if (machine.connected) {
    const disconnect = async () => {
      setBusy("disconnect");
      await orToast("Could not disconnect", async () => setMachine(await bridge.disconnect()));
      setBusy("");
      void refresh();
    };
    return (
      <Button
        variant="default"
        size="sm"
        onClick={disconnect}
        disabled={busy !== "" || machine.busy === "sending"}
        loading={busy === "disconnect"}
      >
        Disconnect
      </Button>
    );
  }
  return <ConnectForm busy={busy} setBusy={setBusy} settings={settings} />;
}

function ConnectForm({
  busy,
  setBusy,
  settings,
}: {
  busy: string;
  setBusy(b: "" | "connect" | "ports"): void;
  settings: ReturnType<typeof useApp>["settings"];
}) {
  const { setMachine, refresh } = useApp();
  const [ports, setPorts] = useState<string[]>([]);
  const [choice, setChoice] = useState(() => initialChoice(settings));

  const lookForPorts = async (withToast: boolean) => {
    setBusy("ports");
    await orToast(
      "Could not list the COM ports",
      async () => {
        const found = await bridge.listPorts();
        setPorts(found);
        if (withToast) {
          if (found.length > 0) toast.info("COM ports found", found.join(", "));
          else toast.info("No COM ports found", "Plug in the USB serial cable, then try again.");
        }
      },
      () => !withToast,
    );
    setBusy("");
  };

  // The ports are listed once, without a toast, when the controls appear.
  useEffect(() => {
    void lookForPorts(false);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const connect = async () => {
    const simulation = choice === SIMULATION_CHOICE;
    const port = simulation ? "" : choice;
    setBusy("connect");
    await orToast("Could not connect", async () => {
      const state = await bridge.connect(port, simulation);
      setMachine(state);
      const detail = state.units + " units, " + state.zones + " keys per unit.";
      toast.success(simulation ? "Simulation started" : "Connected to the press on " + port, detail);
    });
    setBusy("");
    void refresh();
  };

  return (
    <Group gap={6} wrap="nowrap">
      <NativeSelect
        label="Connect to"
        size="sm"
        styles={{
          root: { display: "flex", alignItems: "center", gap: 6 },
          label: { whiteSpace: "nowrap" },
          wrapper: { width: 200 },
        }}
        data={portChoices(ports, settings)}
        value={choice}
        onChange={(e) => setChoice(e.currentTarget.value)}
        disabled={busy !== ""}
      />
      <Tooltip label="Look for COM ports again">
        <ActionIcon
          variant="default"
          size={36}
          aria-label="Look for COM ports again"
          onClick={() => void lookForPorts(true)}
          disabled={busy !== ""}
        >
          <IconRefresh size={18} className={busy === "ports" ? "spin" : undefined} />
        </ActionIcon>
      </Tooltip>
      <Button size="sm" onClick={connect} disabled={busy !== ""} loading={busy === "connect"}>
        Connect
      </Button>
    </Group>
  );
}
