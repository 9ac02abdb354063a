import { ActionIcon, Group, Loader, Tabs, Text, Title, Tooltip } from "@mantine/core";
import {
  IconAdjustmentsHorizontal,
  IconChartLine,
  IconCrosshair,
  IconFileImport,
  IconHistory,
  IconPrinter,
} from "@tabler/icons-react";
import { useEffect, useState } from "react";
import { useAppPick, type TabName } from "../context";
import { HistoryTab } from "../tabs/history/HistoryTab";
import { LearningTab } from "../tabs/learning/LearningTab";
import { LoadTab } from "../tabs/load/LoadTab";
import { PressTab } from "../tabs/press/PressTab";
import { SettingsTab } from "../tabs/settings/SettingsTab";
import { Banners } from "./Banners";
import { ConnectionControls } from "./ConnectionControls";
import { DropOverlay } from "./DropOverlay";
import { Logo } from "./Logo";
import { MachineStatus } from "./MachineStatus";
import classes from "./shell.module.css";

const ALL_TABS: TabName[] = ["load", "press", "history", "learning", "settings"];

/** The page once the app state is known: header, banners, the five tabs, and the drop overlay. */
export function Shell() {
  const { tab, setTab, preparing } = useAppPick((v) => ({ tab: v.tab, setTab: v.setTab, preparing: v.preparing }));
  // The first screen draws only the open tab; the others follow once it is
  // on screen (or at once when opened), and then stay, with what the
  // operator entered in them.
  const [opened, setOpened] = useState<ReadonlySet<TabName>>(() => new Set([tab]));
  if (!opened.has(tab)) setOpened(new Set([...opened, tab]));
  useEffect(() => {
    const later = setTimeout(() => setOpened(new Set(ALL_TABS)), 300);
    return () => clearTimeout(later);
  }, []);
  return (
    <div className={classes.page}>
      <header className={classes.header}>
        <div className={classes.brand}>
          <Logo />
          <div>
            <Title order={1} size={18} lh={1.1}>
              Inkhaven
            </Title>
            <Text size="xs" c="dimmed" lh={1.2}>
              Ink keys for the Ryobi 524HXX
            </Text>
          </div>
        </div>
        <div className={classes.headerRight}>
          <MachineStatus />
          <ConnectionControls />
        </div>
      </header>
      <div className={classes.banners}>
        <Banners />
      </div>
      <Tabs
        value={tab}
        onChange={(v) => v && setTab(v as TabName)}
        keepMounted
        className={classes.tabs}
        styles={{ root: { display: "flex", flexDirection: "column" } }}
      >
        <div className={classes.tabBar}>
          <Tabs.List className={classes.tabList}>
            <Tabs.Tab value="load" leftSection={preparing ? <Loader size={14} /> : <IconFileImport size={16} />}>
              Load job
            </Tabs.Tab>
            <Tabs.Tab value="press" leftSection={<IconPrinter size={16} />}>
              Press
            </Tabs.Tab>
            <Tabs.Tab value="history" leftSection={<IconHistory size={16} />}>
              History
            </Tabs.Tab>
            <Tabs.Tab value="learning" leftSection={<IconChartLine size={16} />}>
              Learning
            </Tabs.Tab>
            <Tabs.Tab value="settings" leftSection={<IconAdjustmentsHorizontal size={16} />}>
              Settings
            </Tabs.Tab>
          </Tabs.List>
          <OnThePress />
        </div>
        <Tabs.Panel value="load" className={classes.panel}>
          {opened.has("load") && <LoadTab />}
        </Tabs.Panel>
        <Tabs.Panel value="press" className={classes.panel}>
          {opened.has("press") && <PressTab />}
        </Tabs.Panel>
        <Tabs.Panel value="history" className={classes.panel}>
          {opened.has("history") && <HistoryTab />}
        </Tabs.Panel>
        <Tabs.Panel value="learning" className={classes.panel}>
          {opened.has("learning") && <LearningTab />}
        </Tabs.Panel>
        <Tabs.Panel value="settings" className={classes.panel}>
          {opened.has("settings") && <SettingsTab />}
        </Tabs.Panel>
      </Tabs>
      <DropOverlay />
    </div>
  );
}

/** "On the press:" with the active job's name and a button that shows it in History. */
function OnThePress() {
  const { active, simulation, showJob } = useAppPick((v) => ({
    active: v.appState.active,
    simulation: v.machine.simulation,
    showJob: v.showJob,
  }));
  if (!active) return null;
  return (
    <Group gap={6} wrap="nowrap" className={classes.onPress} data-testid="on-the-press">
      <Text size="sm" c="dimmed" style={{ whiteSpace: "nowrap" }}>
        On the press:
      </Text>
      <Text size="sm" fw={600} truncate className={classes.onPressName} title={active.name}>
        {active.name}
      </Text>
      <Tooltip label="Show the job that is on the press now">
        <ActionIcon
          variant="subtle"
          aria-label="Show the job that is on the press now"
          onClick={() => showJob(active.id, simulation)}
        >
          <IconCrosshair size={18} />
        </ActionIcon>
      </Tooltip>
    </Group>
  );
}
