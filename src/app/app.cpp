#include "app/app.hpp"

#include <system_error>

#include <fmt/format.h>

#include "common/log.hpp"
#include "common/text.hpp"
#include "common/time.hpp"

namespace inkhaven::app {
namespace {

// "20240315-142530": the local time for the name of a moved-aside file.
std::string StampNow() {
  common::CivilTime c = common::Civil(common::Now());
  return fmt::format("{:04d}{:02d}{:02d}-{:02d}{:02d}{:02d}", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

// Moves a settings file that could not be used out of the way, keeping every
// earlier bad copy: a second failure in the same second gets "-2", "-3"...
// Returns the new path, or nothing when the file could not be moved.
std::optional<std::filesystem::path> MoveAside(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return std::nullopt;
  std::string base = path.string() + ".bad-" + StampNow();
  std::filesystem::path target = base;
  for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(target, ec)); ++n) {
    if (n > 1000) return std::nullopt;
    target = base + "-" + std::to_string(n);
  }
  std::filesystem::rename(path, target, ec);
  if (ec) {
    common::Logf("settings: cannot move {} aside: {}", path.string(), ec.message());
    return std::nullopt;
  }
  return target;
}

}  // namespace

std::unique_ptr<App> newApp(std::shared_ptr<Dialogs> dialogs, Events events, std::filesystem::path settingsPath,
                            AppOptions options) {
  std::unique_ptr<App> app(new App());
  app->dialogs = std::move(dialogs);
  app->events = std::move(events);
  app->settingsPath = std::move(settingsPath);
  app->loadAtStart();
  if (std::string dir = common::TrimSpace(options.dataDirOverride); !dir.empty()) {
    std::lock_guard lock(app->mu);
    app->fileDataDir = app->settings.DataDir;
    app->settings.DataDir = dir;
  }
  app->openAtStart(std::move(options));
  return app;
}

std::unique_ptr<App> NewApp() { return newApp(nullptr, nullptr, DefaultSettingsPath()); }

void App::loadAtStart() {
  LoadedSettings loaded = loadSettings(settingsPath);
  std::string why;
  if (loaded.err) {
    common::Logf("settings: {}", *loaded.err);
    why = "The settings file could not be used, so the defaults are used: " + loaded.err->message();
    if (auto moved = MoveAside(settingsPath)) why += " The old file was kept as " + moved->string() + ".";
  }
  std::lock_guard lock(mu);
  settings = std::move(loaded.settings);
  settingsErr = std::move(why);
}

Settings App::GetDefaultSettings() const { return DefaultSettings(); }

SettingsOutcome App::SaveSettings(Settings s) {
  auto valid = validate(std::move(s));
  if (!valid) return {currentSettings(), valid.error()};
  Settings next = std::move(*valid);

  bool newFolder = false;
  std::string folderInUse;
  {
    std::lock_guard lock(mu);
    folderInUse = settings.DataDir;
    if (next.DataDir != settings.DataDir) {
      if (sending || switching) {
        return {settings, common::Errorf("wait until the send is finished before changing the data folder")};
      }
      switching = true;
      newFolder = true;
    }
  }

  Settings current = currentSettings();
  if (next.NextFileID < current.NextFileID) next.NextFileID = current.NextFileID;

  if (newFolder) {
    auto opened = openStores(next.DataDir);
    std::lock_guard lock(mu);
    switching = false;
    if (!opened) return {settings, opened.error()};
  }
  {
    std::lock_guard lock(mu);
    // A save that changed the folder may have finished since the comparison
    // above; replacing its settings now would name a folder whose stores are
    // not the open ones.
    if (!newFolder && settings.DataDir != folderInUse) {
      return {settings, common::Errorf("the data folder was changed meanwhile; check the settings and save again")};
    }
    // Preparations take file ids meanwhile; never hand one out twice.
    if (settings.NextFileID > next.NextFileID) next.NextFileID = settings.NextFileID;
    settings = next;
    settingsErr.clear();
    if (newFolder) fileDataDir.reset();  // the operator chose a folder: it is saved
  }
  if (auto r = persist(); !r) {
    return {next, common::Wrapf(r.error(), "the settings are used but could not be saved: {}", r.error())};
  }

  machine->SetPollEvery(std::chrono::seconds(next.PollSeconds));
  refit();
  emit("jobs", nullptr);
  return {next, std::nullopt};
}

Result<std::string> App::ChooseFolder(const std::string& title, const std::string& defaultDirectory) {
  std::shared_ptr<Dialogs> d;
  {
    std::lock_guard lock(mu);
    d = dialogs;
  }
  if (!d) return common::Failf("no folder dialog is available yet");
  return d->OpenDirectory(title, defaultDirectory);
}

void App::startup(ShellContext shell) {
  Settings s;
  {
    std::lock_guard lock(mu);
    ctx = shell;
    if (!dialogs) dialogs = shell.dialogs;
    if (!events) events = shell.events;
    s = settings;
  }
  if (s.AutoConnect && (s.Simulation || !s.Port.empty())) {
    // In the background, so that the window shows at once; the machine's own
    // state changes still reach the page.
    autoConnect = std::jthread([this, port = s.Port, simulation = s.Simulation] {
      auto [state, err] = machine->Connect(port, simulation);
      if (err) common::Logf("auto connect: {}", *err);
    });
  }
}

void App::shutdown() {
  if (autoConnect.joinable()) autoConnect.join();
  machine->Disconnect();
}

Settings App::currentSettings() const {
  std::lock_guard lock(mu);
  return settings;
}

std::string App::settingsError() const {
  std::lock_guard lock(mu);
  return settingsErr;
}

Result<void> App::persist() {
  std::lock_guard save(saveMu);
  Settings s;
  {
    std::lock_guard lock(mu);
    s = settings;
    if (fileDataDir) s.DataDir = *fileDataDir;
  }
  return saveSettings(s, settingsPath);
}

void App::emit(const std::string& name, const Json& payload) const {
  Events send;
  {
    std::lock_guard lock(mu);
    send = events;
  }
  if (send) send(name, payload);
}

}  // namespace inkhaven::app
