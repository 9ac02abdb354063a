import { ActionIcon, Button, Group, Loader, Stack, Tabs, Text, Title, Tooltip } from "@mantine/core";
import { Notifications } from "@mantine/notifications";
import {
  IconAdjustmentsHorizontal,
  IconChartLine,
  IconCrosshair,
  IconFileImport,
  IconHistory,
  IconPlugConnectedX,
  IconPrinter,
} from "@tabler/icons-react";
import { memo, useEffect, useRef, useState } from "react";
import { useAppPick, useAppStore, type TabName } from "../context";
import { FontWarmup } from "./FontWarmup";
import { listEarly } from "../tabs/history/early";
import { initialSide } from "../tabs/history/rules";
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
import { pressJobShown } from "./status";

// The tabs take what they show from the context themselves: the shell
// drawing again (the tab bar's spinner while a PPF is read, another tab
// opened) does not draw them again.
const LoadTabOnce = memo(LoadTab);
const PressTabOnce = memo(PressTab);
const HistoryTabOnce = memo(HistoryTab);
const LearningTabOnce = memo(LearningTab);
const SettingsTabOnce = memo(SettingsTab);
// Drawn hidden soon after the start, so that they open at once.
const LIGHT_TABS: TabName[] = ["press", "learning", "settings"];

/** The page once the app state is known: header, banners, the five tabs, and the drop overlay. */
export function Shell() {
  const { tab, setTab, preparing, lostContact } = useAppPick((v) => ({
    tab: v.tab,
    setTab: v.setTab,
    preparing: v.preparing,
    lostContact: v.lostContact,
  }));
  // While contact is lost nothing on the page can be used.
  const pageRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    pageRef.current?.toggleAttribute("inert", lostContact);
  }, [lostContact]);
  // A tab is drawn when it is first opened, and then stays, with what the
  // operator entered in it. Once the first screen is up, the light tabs
  // follow hidden; History is drawn only when opened, since drawing years of
  // jobs made a click that landed meanwhile wait. (With Settings left undrawn,
  // Chromium's processes spent some 70 ms more CPU per keystroke in the key
  // grid, for reasons not found; drawn hidden, as before, they do not.)
  const [opened, setOpened] = useState<ReadonlySet<TabName>>(() => new Set([tab]));
  if (!opened.has(tab)) setOpened(new Set([...opened, tab]));
  // History's list is only asked for (not drawn) once the first screen is up.
  const store = useAppStore();
  useEffect(() => {
    const later = setTimeout(() => {
      const v = store.get();
      const side = initialSide({ connected: v.machine.connected, simulation: v.machine.simulation }, v.appState.newestJob);
      listEarly(side, v.dataVersion);
      setOpened((o) => new Set([...o, ...LIGHT_TABS]));
    }, 300);
    return () => clearTimeout(later);
  }, [store]);
  return (
    <>
      <FontWarmup />
      <div className={classes.page} ref={pageRef} aria-hidden={lostContact || undefined}>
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
          {/* In the page's flow: a toast moves the tab's contents down instead of covering them. */}
          <Notifications
            withinPortal={false}
            position="top-right"
            limit={4}
            containerWidth={360}
            className={classes.toasts}
          />
          <Tabs.Panel value="load" className={classes.panel} tabIndex={0}>
            {opened.has("load") && <LoadTabOnce />}
          </Tabs.Panel>
          <Tabs.Panel value="press" className={classes.panel} tabIndex={0}>
            {opened.has("press") && <PressTabOnce />}
          </Tabs.Panel>
          <Tabs.Panel value="history" className={classes.panel} tabIndex={0}>
            {opened.has("history") && <HistoryTabOnce />}
          </Tabs.Panel>
          <Tabs.Panel value="learning" className={classes.panel} tabIndex={0}>
            {opened.has("learning") && <LearningTabOnce />}
          </Tabs.Panel>
          <Tabs.Panel value="settings" className={classes.panel} tabIndex={0}>
            {opened.has("settings") && <SettingsTabOnce />}
          </Tabs.Panel>
        </Tabs>
        <DropOverlay />
      </div>
      {lostContact && <LostContact />}
    </>
  );
}

/** Covers the page while the program does not answer; goes by itself when it answers again. */
function LostContact() {
  const retryContact = useAppPick((v) => v.retryContact);
  return (
    <div className={classes.lostContact}>
      <div
        className={classes.lostContactBox}
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="lost-contact-title"
        aria-describedby="lost-contact-text"
        data-testid="lost-contact"
      >
        <Stack gap="sm" align="flex-start">
          <Group gap="sm" wrap="nowrap">
            <IconPlugConnectedX size={32} color="var(--mantine-color-red-8)" aria-hidden="true" />
            <Title order={2} size="h3" id="lost-contact-title">
              Lost contact with Inkhaven
            </Title>
          </Group>
          <Text id="lost-contact-text">
            The page gets no answer from the program. Nothing can be sent until it answers again. If the program was
            closed, start it again; this page carries on by itself when it is back.
          </Text>
          <Group gap="sm">
            <Loader size="sm" aria-hidden="true" />
            <Text size="sm">Trying again every few seconds…</Text>
          </Group>
          <Button variant="default" onClick={retryContact}>
            Try now
          </Button>
        </Stack>
      </div>
    </div>
  );
}

/** "On the press:" with the active job's name and a button that shows it in History. */
function OnThePress() {
  // Picks stable parts only: the job to show is worked out from them here.
  const { appState, connected, simulation, showJob } = useAppPick((v) => ({
    appState: v.appState,
    connected: v.machine.connected,
    simulation: v.machine.simulation,
    showJob: v.showJob,
  }));
  const shown = pressJobShown(appState, { connected, simulation });
  if (!shown) return null;
  const hint = shown.ended ? "Show the last job of the simulation" : "Show the job that is on the press now";
  return (
    <Group gap={6} wrap="nowrap" className={classes.onPress} data-testid="on-the-press">
      <Text size="sm" c="dimmed" className={classes.nowrap}>
        {shown.ended ? "Last sent (simulation ended):" : "On the press:"}
      </Text>
      <Text size="sm" fw={600} truncate className={classes.onPressName} title={shown.job.name}>
        {shown.job.name}
      </Text>
      <Tooltip label={hint}>
        <ActionIcon variant="subtle" aria-label={hint} onClick={() => showJob(shown.job.id, shown.simulation)}>
          <IconCrosshair size={18} />
        </ActionIcon>
      </Tooltip>
    </Group>
  );
}
