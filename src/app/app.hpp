// The application object: the one App whose operations the page calls.
//
// This file holds the spine: settings in use, their file, dialogs and events.
// The press, the data folder, job preparation, sending and the history views
// extend the same class.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/settings.hpp"
#include "common/error.hpp"
#include "common/json.hpp"

namespace inkhaven::app {

// One filter of a file dialog: the text shown and semicolon-separated
// wildcards ("*.ppf;*.PPF").
struct FileFilter {
  std::string DisplayName;
  std::string Pattern;
};

// Native dialogs. Each returns the chosen path(s); an empty path (or list)
// means the operator cancelled.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual Result<std::string> OpenFile(const std::string& title, const std::string& defaultDirectory,
                                       const std::vector<FileFilter>& filters) = 0;
  virtual Result<std::vector<std::string>> OpenFiles(const std::string& title, const std::string& defaultDirectory,
                                                     const std::vector<FileFilter>& filters) = 0;
  // The dialog may create folders.
  virtual Result<std::string> SaveFile(const std::string& title, const std::string& defaultDirectory,
                                       const std::string& defaultFilename,
                                       const std::vector<FileFilter>& filters) = 0;
  // The dialog may create folders.
  virtual Result<std::string> OpenDirectory(const std::string& title, const std::string& defaultDirectory) = 0;
};

// Pushes one named event ("machine", "tracked", "jobs") with its payload to
// the page; a null payload is sent as null.
using Events = std::function<void(std::string, Json)>;

// What the desktop shell hands over once its window exists: its own dialogs
// and its way of delivering events.
struct ShellContext {
  std::shared_ptr<Dialogs> dialogs;
  Events events;
};

// The answer of SaveSettings: the settings now in use, and an error.
struct SettingsOutcome {
  Settings settings;
  std::optional<Error> err;
};

class App {
 public:
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // --- Operations bound to the page ---

  // Fresh defaults (own copies of the colour list and curves); changes nothing.
  Settings GetDefaultSettings() const;
  // Validates and applies `s` and writes settings.json. On a validation (or
  // folder) error the settings in use stay and are returned with the error;
  // when only the write fails the new settings are in use and returned with
  // "the settings are used but could not be saved: ...". NextFileID never goes
  // down.
  SettingsOutcome SaveSettings(Settings s);
  // The folder the operator chose, "" when cancelled, or the dialog's error.
  Result<std::string> ChooseFolder(const std::string& title, const std::string& defaultDirectory);

  // --- Shell callbacks ---

  // Called once when the window exists: keeps the context and takes the
  // shell's dialogs and events where none were given at construction.
  void startup(ShellContext ctx);
  // Called once when the window closes.
  void shutdown();

  // --- Internal operations for the rest of the application ---

  // A copy of the settings in use.
  Settings currentSettings() const;
  // Writes the settings in use to settings.json; writers never overlap.
  Result<void> persist();
  // Sends an event to the page; nothing is sent before there is an events function.
  void emit(const std::string& name, const Json& payload) const;
  // Why settings.json could not be used at start; empty otherwise.
  std::string settingsError() const;
  const std::filesystem::path& settingsFile() const { return settingsPath; }

 private:
  friend std::unique_ptr<App> newApp(std::shared_ptr<Dialogs>, Events, std::filesystem::path);
  App() = default;

  // Loads settings.json; a file that cannot be used is moved aside and the
  // defaults are used.
  void loadAtStart();

  std::optional<ShellContext> ctx;   // set by startup
  std::shared_ptr<Dialogs> dialogs;  // guarded by mu (set by startup)
  Events events;                     // guarded by mu (set by startup)
  std::filesystem::path settingsPath;

  // Lock order: saveMu before mu. mu is held only for short copies and updates,
  // never while calling the machine, the shell, dialogs or events.
  mutable std::mutex mu;
  Settings settings;        // guarded by mu
  std::string settingsErr;  // guarded by mu
  std::mutex saveMu;        // serialises writes of settings.json
};

// The App as another front end builds it: with its own dialogs and events
// (either may be empty until startup) and the path of settings.json.
std::unique_ptr<App> newApp(std::shared_ptr<Dialogs> dialogs, Events events, std::filesystem::path settingsPath);
// The App of the desktop program: no dialogs or events yet, DefaultSettingsPath.
std::unique_ptr<App> NewApp();

}  // namespace inkhaven::app
