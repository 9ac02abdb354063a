// The application object: the one App whose operations the page calls.
//
// App is a thin front over its parts, each with its own lock:
//   settings_keeper  the settings in use and settings.json
//   tracks           the real and simulated job stores, the data-folder
//                    switch and the learning model
//   prepared_jobs    prepared jobs waiting to be sent
// and the press machine. Its operations are spread by concern over app.cpp
// (settings, start and stop), app_data.cpp (press connection, reading
// capture, application state), prepare.cpp, send.cpp and history.cpp. The
// records the page sees are in views.hpp.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/pending_saves.hpp"
#include "app/prepared_jobs.hpp"
#include "app/settings.hpp"
#include "app/settings_keeper.hpp"
#include "app/tracks.hpp"
#include "app/views.hpp"
#include "common/mutex.hpp"
#include "common/error.hpp"
#include "common/json.hpp"
#include "common/thread_annotations.hpp"
#include "dem/dem.hpp"
#include "jobs/store.hpp"
#include "learn/learn.hpp"
#include "platform/platform.hpp"
#include "press/press.hpp"

namespace inkhaven::app {

namespace internal {
struct RepeatPlan;
}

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
                                       const std::string& defaultFilename, const std::vector<FileFilter>& filters) = 0;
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

// How the App reaches the press; tests give it scripted or slow links.
struct AppOptions {
  press::Links links;
  // A data folder for this run only: used instead of the settings' one, and
  // never written to settings.json (until the operator saves another folder).
  std::string dataDirOverride;
  // What the job stores write goes through; the disk when null.
  std::shared_ptr<jobs::FileSystem> files;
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

  // Data folder and press (the page's "machine" controls).
  AppState GetAppState();
  Result<std::vector<std::string>> ListPorts();
  std::pair<press::State, std::optional<Error>> Connect(const std::string& port, bool simulation);
  press::State Disconnect();
  std::pair<press::State, std::optional<Error>> ReadNow();
  Result<void> SimulateOperator(int unit, int key, int change);
  Result<void> SimulateRestart();

  // Preparation. OpenPPF gives nothing when the operator cancels.
  Result<std::optional<Prepared>> OpenPPF();
  Result<Prepared> PreparePPFFile(const std::string& path);
  // `data` is standard Base64 with padding, freed once decoded; `name` is
  // reduced to its last element.
  Result<Prepared> PreparePPFData(const std::string& name, std::string data);

  // Sending and rollers.
  Result<SendJobResult> SendToMachine(const SendJobRequest& request);
  Result<press::RollerOutcome> SetRollerModes(const std::vector<press::RollerRequest>& requests);

  // History and learning.
  Result<std::vector<JobSummary>> ListJobs(bool simulation);
  // The same list as ListJobs, as its JSON text, from rows kept as text
  // between calls: what the front doors send on.
  Result<std::string> ListJobsText(bool simulation);
  // The job list as the page draws it, as the JSON text of JobRows (views.hpp):
  // only what changed since the listing `since` that the page holds (0 for
  // none). `shownActive` is the active job the page shows; its row is sent
  // again when another job is active now.
  Result<std::string> ListJobRows(bool simulation, uint64_t since, const std::string& shownActive);
  Result<JobDetail> GetJob(const std::string& id, bool simulation);
  Result<void> OpenJobFolder(const std::string& id, bool simulation);
  Result<void> OpenDataFolder();
  LearningInfo GetLearning();

  // Repeating a job: a new preparation of the job's own PPF whose plan starts
  // from that job's final values. The kept copy of the PPF is used when it is
  // whole; otherwise the operator opens the PPF (nothing when cancelled).
  Result<std::optional<Prepared>> RepeatJob(const std::string& id, bool simulation);
  // The same with the PPF as the page read it (standard Base64).
  Result<Prepared> RepeatJobData(const std::string& id, bool simulation, const std::string& name,
                                 const std::string& data);
  // Writes `text` to the file the operator names in the save dialog; the
  // path, or "" when cancelled.
  Result<std::string> SaveCSV(const std::string& defaultName, const std::string& text);

  // --- Shell callbacks ---

  // Called once when the window exists: takes the shell's dialogs and events
  // where none were given at construction.
  void startup(ShellContext ctx);
  // Called once when the window closes.
  void shutdown();

  // --- For the shell and for tests ---

  // A copy of the settings in use.
  Settings currentSettings() const { return settings_.Current(); }
  // Writes the settings in use to settings.json; writers never overlap.
  Result<void> persist() { return settings_.Persist(); }
  // Sends an event to the page; nothing is sent before there is an events function.
  void emit(const std::string& name, const Json& payload) const;
  // Why settings.json could not be used at start; empty otherwise.
  std::string settingsError() const { return settings_.LoadError(); }
  const std::filesystem::path& settingsFile() const { return settings_.File(); }
  // The store, active id and log of the simulation or the real track; all
  // empty when that track is not open.
  Track viewFor(bool simulation) const { return tracks_.View(simulation); }
  // The prepared job with that id, or "this job is no longer prepared; open the PPF again".
  Result<std::shared_ptr<const PreparedJob>> preparedByID(const std::string& id) const { return prepared_.Find(id); }
  // Conversion done: the steps of preparation from the DEM bytes on (keys,
  // preview, planning, keeping the job). Exposed so that tests can prepare a
  // job from a DEM built by hand.
  // With `repeat`, the plan starts from that job's final values.
  Result<Prepared> prepareFromDEM(const std::string& name, const std::string& path, const std::string& data,
                                  const Settings& s, int64_t fileID, int64_t seed, std::string demName,
                                  std::string demBytes, std::vector<std::string> warnings,
                                  std::optional<KeyZones> zones = std::nullopt,
                                  const internal::RepeatPlan* repeat = nullptr);
  // The press connection; lives as long as the App.
  press::Machine& pressMachine() { return *machine_; }

 private:
  friend std::unique_ptr<App> newApp(std::shared_ptr<Dialogs>, Events, std::filesystem::path, AppOptions);
  explicit App(std::filesystem::path settingsFile) : settings_(std::move(settingsFile)) {}

  // Creates the machine and opens the data folder (construction after the settings).
  void openAtStart(AppOptions options);
  // Both tracks opened on `dir`, then the model refitted.
  Result<void> openStores(const std::string& dir);
  // Refits the learning model with the settings in use.
  void refit() { tracks_.Refit(settings_.Current()); }

  // Machine hooks.
  void onReading(const records::Snapshot& s, bool simulation);
  void onState(const press::State& st);
  void onEvent(const std::string& kind, const std::string& text, bool simulation);
  // Closes the simulation track's active job (its final values from its
  // readings) and sends later readings to the unassigned log.
  void endSimulationJob();
  void onRoller(const press::RollerRecord& rec, bool simulation);

  std::shared_ptr<Dialogs> dialogs() const;
  Result<Prepared> prepare(const std::string& name, const std::string& path, const std::string& data,
                           const internal::RepeatPlan* repeat = nullptr);
  // The final values of job `id` and its PPF's digest, for a repeat.
  Result<internal::RepeatPlan> repeatOf(const std::string& id, bool simulation);
  // Files the outcome with the job (returned as saved, or as waiting in
  // pending_) and switches the active job; what could not be saved is added
  // to `warnings`.
  jobs::Job afterSend(jobs::Job job, const std::shared_ptr<jobs::Store>& store, bool simulation,
                      const press::SendOutcome& outcome, std::vector<std::string>& warnings);
  // A new job folder with the record of the send about to start, its DEM and
  // room for the outcome; "cannot create the job folder: ..." or "cannot save
  // the job, nothing was sent: ..." when the store fails.
  Result<jobs::Job> saveNewJob(jobs::Store& store, const PreparedJob& p, const std::vector<std::vector<int>>& sent,
                               const press::State& state);
  // Saves the record once more with what came after the send; a failure
  // leaves it waiting in pending_ and adds a warning.
  void saveOnceMore(const std::shared_ptr<jobs::Store>& store, const jobs::Job& filed,
                    std::vector<std::string>& warnings);

  SettingsKeeper settings_;
  Tracks tracks_;
  PreparedJobs prepared_;
  PendingSaves pending_;

  // The shell's dialogs and events, set at construction or by startup. Held
  // only for copies, never while calling them.
  mutable common::Mutex shellMu_;
  std::shared_ptr<Dialogs> dialogs_ GUARDED_BY(shellMu_);
  Events events_ GUARDED_BY(shellMu_);

  // The job list's rows by summary (history.cpp), real then simulation;
  // made on first use. One job list at a time.
  struct ListRows;
  common::Mutex rowsMu_;
  std::shared_ptr<ListRows> rows_[2] GUARDED_BY(rowsMu_);

  common::Mutex rollerMu_;                   // serialises appends to rollers.jsonl
  std::unique_ptr<press::Machine> machine_;  // created once; never replaced
  std::jthread autoConnect_;                 // the connection at start, when asked for
};

// The App as another front end builds it: with its own dialogs and events
// (either may be empty until startup) and the path of settings.json.
std::unique_ptr<App> newApp(std::shared_ptr<Dialogs> dialogs, Events events, std::filesystem::path settingsPath,
                            AppOptions options = {});
// The App of the desktop program: no dialogs or events yet, DefaultSettingsPath.
std::unique_ptr<App> NewApp();

// Keeps a second running copy of the program off this settings file, and so
// off its file ids: a lock beside it ("settings.json.lock") is held while
// the returned object lives. Taken by the front doors before the App is made;
// another copy gets "Inkhaven is already running with the settings file
// PATH; use the window that is open, or close it first."
Result<std::shared_ptr<platform::FileLock>> HoldSettingsFile(const std::filesystem::path& settingsPath);

}  // namespace inkhaven::app
