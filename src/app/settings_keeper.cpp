#include "app/settings_keeper.hpp"

#include <system_error>

#include <fmt/format.h>

#include "app/internal.hpp"
#include "common/files.hpp"
#include "common/log.hpp"
#include "common/time.hpp"
#include "common/utf16.hpp"

namespace inkhaven::app {

using internal::fileIDAfter;
using internal::kSettingsTempPrefix;
using internal::LoadedSettings;
using internal::loadSettings;
using internal::saveSettings;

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
  const std::string base = common::PathUtf8(path) + ".bad-" + StampNow();
  std::filesystem::path target = common::PathFromUtf8(base);
  for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(target, ec)); ++n) {
    if (n > 1000) return std::nullopt;
    target = common::PathFromUtf8(base + "-" + std::to_string(n));
  }
  std::filesystem::rename(path, target, ec);
  if (ec) {
    common::Logf("settings: cannot move {} aside: {}", common::PathUtf8(path), ec.message());
    return std::nullopt;
  }
  return target;
}

}  // namespace

void SettingsKeeper::Load() {
  // Temporaries of settings.json writes that a killed program never finished.
  common::RemoveStaleTemps(
      file_.parent_path().empty() ? std::filesystem::path(".") : file_.parent_path(),
      [](std::string_view name) { return common::IsAtomicTempName(name, kSettingsTempPrefix); }, common::kStaleTempAge);
  LoadedSettings loaded = loadSettings(file_);
  std::string why;
  if (loaded.err) {
    common::Logf("settings: {}", *loaded.err);
    why = "The settings file could not be used, so the defaults are used: " + loaded.err->message();
    if (auto moved = MoveAside(file_)) why += " The old file was kept as " + common::PathUtf8(*moved) + ".";
  }
  common::MutexLock lock(mu_);
  settings_ = std::move(loaded.settings);
  loadError_ = std::move(why);
}

void SettingsKeeper::UseRunOnlyFolder(const std::string& dir) {
  common::MutexLock lock(mu_);
  fileDataDir_ = settings_.DataDir;
  settings_.DataDir = dir;
}

Settings SettingsKeeper::Current() const {
  common::MutexLock lock(mu_);
  return settings_;
}

std::string SettingsKeeper::LoadError() const {
  common::MutexLock lock(mu_);
  return loadError_;
}

Result<Settings> SettingsKeeper::Commit(Settings next, const std::string& folderInUse, bool newFolder) {
  common::MutexLock lock(mu_);
  // A save that changed the folder may have finished since the caller looked;
  // replacing its settings now would name a folder whose stores are not the
  // open ones.
  if (!newFolder && settings_.DataDir != folderInUse) {
    return common::Failf("the data folder was changed meanwhile; check the settings and save again");
  }
  // Preparations take file ids meanwhile; never hand one out twice.
  if (settings_.NextFileID > next.NextFileID) next.NextFileID = settings_.NextFileID;
  settings_ = next;
  loadError_.clear();
  if (newFolder) fileDataDir_.reset();  // the operator chose a folder: it is saved
  return next;
}

std::pair<Settings, int64_t> SettingsKeeper::TakeFileID() {
  common::MutexLock lock(mu_);
  int64_t id = settings_.NextFileID;
  Settings in_use = settings_;
  settings_.NextFileID = fileIDAfter(id);
  return {std::move(in_use), id};
}

void SettingsKeeper::RaiseNextFileIDPast(int64_t highest) {
  common::MutexLock lock(mu_);
  if (settings_.NextFileID <= highest && fileIDAfter(highest) > highest) settings_.NextFileID = fileIDAfter(highest);
}

void SettingsKeeper::RememberConnection(bool simulation, const std::string& port) {
  common::MutexLock lock(mu_);
  settings_.Simulation = simulation;
  if (!simulation) settings_.Port = port;
}

Result<void> SettingsKeeper::Persist() {
  common::MutexLock save(saveMu_);
  Settings s;
  {
    common::MutexLock lock(mu_);
    s = settings_;
    if (fileDataDir_) s.DataDir = *fileDataDir_;
  }
  return saveSettings(s, file_);
}

}  // namespace inkhaven::app
