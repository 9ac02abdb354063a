// The settings in use and settings.json behind them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/settings.hpp"
#include "common/mutex.hpp"
#include "common/error.hpp"
#include "common/thread_annotations.hpp"

namespace inkhaven::app {

// Keeps the operator's settings, why settings.json could not be used at
// start, and, while a data folder for this run only is in use, the folder
// that settings.json names. Writes of settings.json never overlap.
class SettingsKeeper {
 public:
  explicit SettingsKeeper(std::filesystem::path file) : file_(std::move(file)) {}
  SettingsKeeper(const SettingsKeeper&) = delete;
  SettingsKeeper& operator=(const SettingsKeeper&) = delete;

  // Loads settings.json; a file that cannot be used is moved aside, the
  // defaults are used and the reason is kept for the page.
  void Load() EXCLUDES(mu_);
  // Uses `dir` for this run only; settings.json keeps naming its own folder.
  void UseRunOnlyFolder(const std::string& dir) EXCLUDES(mu_);

  const std::filesystem::path& File() const { return file_; }
  // A copy of the settings in use.
  Settings Current() const EXCLUDES(mu_);
  // Why settings.json could not be used at start; empty otherwise.
  std::string LoadError() const EXCLUDES(mu_);

  // Makes `next` the settings in use after a save. `folderInUse` is the data
  // folder the save started from; when the folder did not change but another
  // save changed it meanwhile, nothing is replaced. NextFileID never goes
  // down. Returns the settings now in use.
  Result<Settings> Commit(Settings next, const std::string& folderInUse, bool newFolder) EXCLUDES(mu_);
  // The settings in use and the file id the caller now owns; the counter moves on.
  std::pair<Settings, int64_t> TakeFileID() EXCLUDES(mu_);
  // Moves the next file id past `highest`, a file id already used in the
  // data folder; after the last id the counter has started again at 1, so
  // the last id itself raises nothing.
  void RaiseNextFileIDPast(int64_t highest) EXCLUDES(mu_);
  // Remembers the last connection: simulated or not, and the real port.
  void RememberConnection(bool simulation, const std::string& port) EXCLUDES(mu_);

  // Writes the settings in use to settings.json.
  Result<void> Persist() EXCLUDES(mu_, saveMu_);

 private:
  const std::filesystem::path file_;
  common::Mutex saveMu_ ACQUIRED_BEFORE(mu_);  // serialises writes of settings.json
  mutable common::Mutex mu_;                   // held only for copies and updates
  Settings settings_ GUARDED_BY(mu_);
  std::string loadError_ GUARDED_BY(mu_);
  // While a run-only data folder is in use: the folder settings.json keeps.
  std::optional<std::string> fileDataDir_ GUARDED_BY(mu_);
};

}  // namespace inkhaven::app
