/*
 * Builds the App, applies and saves its settings, and ties it to the shell that shows it. newApp
 * loads the settings before openAtStart makes the machine and opens the data folder, so the other
 * methods can count on machine_ being there. A shell then calls startup once its window exists and
 * shutdown when it closes. The dialogs and the events function are shared between threads under
 * shellMu_ and are copied out before use.
 */
#include "app/app.hpp"

#include "common/files.hpp"
#include "common/log.hpp"
#include "common/utf16.hpp"
#include "common/text.hpp"
#include "app/internal.hpp"

namespace inkhaven::app {

using internal::validate;

std::unique_ptr<App> newApp(std::shared_ptr<Dialogs> dialogs, Events events, std::filesystem::path settingsPath,
                            AppOptions options) {
  // The constructor is private and newApp is a friend, so make_unique could not be used here.
  std::unique_ptr<App> app(new App(std::move(settingsPath)));
  {
    common::MutexLock lock(app->shellMu_);
    app->dialogs_ = std::move(dialogs);
    app->events_ = std::move(events);
  }
  app->settings_.Load();
  // A folder given on the command line is relative to where the command runs.
  if (std::string dir = common::TrimSpace(options.dataDirOverride); !dir.empty()) {
    app->settings_.UseRunOnlyFolder(AbsoluteFolder(dir));
  }
  app->openAtStart(std::move(options));
  return app;
}

std::unique_ptr<App> NewApp() { return newApp(nullptr, nullptr, DefaultSettingsPath()); }

Result<std::shared_ptr<platform::FileLock>> HoldSettingsFile(const std::filesystem::path& settingsPath) {
  if (std::filesystem::path dir = settingsPath.parent_path(); !dir.empty()) {
    INK_RETURN_IF_ERROR(common::MakeDirs(dir));
  }
  std::filesystem::path lockPath = settingsPath;
  // Appends to the whole name, so settings.json gives settings.json.lock; replace_extension would
  // give settings.lock.
  lockPath += ".lock";
  auto held = platform::LockFile(lockPath);
  if (!held && common::Is(held.error(), platform::ErrLockedElsewhere)) {
    return common::Failf(
        "Inkhaven is already running with the settings file {}; use the window that is open, or close it first.",
        common::PathUtf8(settingsPath));
  }
  return held;
}

Settings App::GetDefaultSettings() const { return DefaultSettings(); }

SettingsOutcome App::SaveSettings(Settings s) {
  auto valid = validate(std::move(s));
  if (!valid) return {currentSettings(), valid.error()};
  Settings next = std::move(*valid);

  Settings current = currentSettings();
  const bool newFolder = next.DataDir != current.DataDir;
  if (newFolder) {
    // A refused switch returns here, before anything has changed.
    if (auto busy = tracks_.BeginSwitch(); !busy) return {current, busy.error()};
  }
  // The caller's copy may be older than the settings in use: if it says 7 and the counter has
  // reached 9, 9 is kept, so that ids are not given out twice.
  if (next.NextFileID < current.NextFileID) next.NextFileID = current.NextFileID;

  if (newFolder) {
    auto opened = openStores(next.DataDir);
    // Comes before the check of `opened`, so that a folder that fails to open also ends the
    // switch.
    tracks_.EndSwitch();
    if (!opened) return {currentSettings(), opened.error()};
  }
  auto committed = settings_.Commit(std::move(next), current.DataDir, newFolder);
  if (!committed) return {currentSettings(), committed.error()};
  if (auto r = persist(); !r) {
    return {*committed, common::WrapContext(r.error(), "the settings are used but could not be saved")};
  }

  machine_->SetPollEvery(std::chrono::seconds(committed->PollSeconds));
  refit();
  emit("jobs", nullptr);
  return {*committed, std::nullopt};
}

std::shared_ptr<Dialogs> App::dialogs() const {
  common::MutexLock lock(shellMu_);
  return dialogs_;
}

Result<std::string> App::ChooseFolder(const std::string& title, const std::string& defaultDirectory) {
  std::shared_ptr<Dialogs> d = dialogs();
  if (!d) return common::Failf("no folder dialog is available yet");
  return d->OpenDirectory(title, defaultDirectory);
}

void App::startup(ShellContext shell) {
  {
    common::MutexLock lock(shellMu_);
    if (!dialogs_) dialogs_ = shell.dialogs;
    if (!events_) events_ = shell.events;
  }
  Settings s = currentSettings();
  // A simulation needs no port; a real press without one is not tried.
  if (s.AutoConnect && (s.Simulation || !s.Port.empty())) {
    // In the background, so that the window shows at once; the machine's own
    // state changes still reach the page.
    autoConnect_ = std::jthread([this, port = s.Port, simulation = s.Simulation] {
      auto [state, err] = machine_->Connect(port, simulation);
      if (err) common::Logf("auto connect: {}", *err);
    });
  }
}

void App::shutdown() {
  // Joined first, since a connection still being made could otherwise complete after Disconnect.
  // With no automatic connection the thread is not joinable, and join would throw.
  if (autoConnect_.joinable()) autoConnect_.join();
  machine_->Disconnect();
}

void App::emit(const std::string& name, const Json& payload) const {
  Events send;
  {
    common::MutexLock lock(shellMu_);
    // The call is made on a copy with the lock released, so an events function that comes back
    // into the App cannot deadlock on shellMu_.
    send = events_;
  }
  if (send) send(name, payload);
}

}  // namespace inkhaven::app
