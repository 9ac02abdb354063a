// The application object: the one App whose operations the page calls.
//
// One class, split over files by concern: app.cpp (settings, start and stop),
// app_data.cpp (data folder, press connection, reading capture), prepare.cpp,
// send.cpp and history.cpp. The records the page sees are in views.hpp.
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

#include "app/settings.hpp"
#include "app/views.hpp"
#include "common/error.hpp"
#include "common/json.hpp"
#include "common/random.hpp"
#include "dem/dem.hpp"
#include "jobs/readlog.hpp"
#include "jobs/store.hpp"
#include "learn/learn.hpp"
#include "press/press.hpp"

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

// One job store with its position: the job on the press and the readings
// log new readings go to (the active job's, or the store's unassigned log).
struct track {
  std::shared_ptr<jobs::Store> store;
  std::string active;
  std::shared_ptr<jobs::Log> log;
};

// A prepared job as kept in memory until it is sent or pushed out.
struct preparedJob {
  Prepared info;
  std::string ppf;
  std::string demBytes;
  records::Curves curves;  // the settings' curves at preparation time
};

// How the App reaches the press; tests give it scripted or slow links.
struct AppOptions {
  press::Links links;
  // A data folder for this run only: used instead of the settings' one, and
  // never written to settings.json (until the operator saves another folder).
  std::string dataDirOverride;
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
  // `data` is standard Base64 with padding; `name` is reduced to its last element.
  Result<Prepared> PreparePPFData(const std::string& name, const std::string& data);

  // Sending and rollers.
  Result<SendJobResult> SendToMachine(const SendJobRequest& request);
  Result<press::RollerOutcome> SetRollerModes(const std::vector<press::RollerRequest>& requests);

  // History and learning.
  Result<std::vector<JobSummary>> ListJobs(bool simulation);
  Result<JobDetail> GetJob(const std::string& id, bool simulation);
  Result<void> OpenJobFolder(const std::string& id, bool simulation);
  Result<void> OpenDataFolder();
  LearningInfo GetLearning();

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

  // The store, active id and log of the simulation or the real track; all
  // empty when that track is not open.
  track viewFor(bool simulation) const;
  // The largest file id among the real store's jobs; 0 when none.
  int64_t highestFileID() const;
  // Refits the learning model from the real store's jobs (kept when the list fails).
  void refit();
  // A copy of the learning model in use.
  learn::Model learningModel() const;
  // The list row of a loaded job.
  static JobSummary summary(const jobs::Job& job, const jobs::Store& store, const std::string& active,
                            const jobs::Log* log);
  // The prepared job with that id, or "this job is no longer prepared; open the PPF again".
  Result<std::shared_ptr<const preparedJob>> preparedByID(const std::string& id) const;
  void dropPrepared(const std::string& id);
  // Conversion done: the steps of preparation from the DEM bytes on (keys,
  // preview, planning, keeping the job). Exposed so that tests can prepare a
  // job from a DEM built by hand.
  Result<Prepared> prepareFromDEM(const std::string& name, const std::string& path, const std::string& data,
                                  const Settings& s, int64_t fileID, int64_t seed, std::string demName,
                                  std::string demBytes, std::vector<std::string> warnings);
  // The press connection; lives as long as the App.
  press::Machine& pressMachine() { return *machine; }

 private:
  friend std::unique_ptr<App> newApp(std::shared_ptr<Dialogs>, Events, std::filesystem::path, AppOptions);
  App() = default;

  // Loads settings.json; a file that cannot be used is moved aside and the
  // defaults are used.
  void loadAtStart();
  // Creates the machine and opens the data folder (construction after the settings).
  void openAtStart(AppOptions options);

  // Data folder: both tracks opened on `dir` and its "simulation" sub-folder,
  // or "data folder DIR: cause" with nothing changed.
  Result<void> openStores(const std::string& dir);
  static Result<track> openTrack(const std::filesystem::path& dir);

  // Machine hooks.
  void onReading(const records::Snapshot& s, bool simulation);
  void onState(const press::State& st);
  void onEvent(const std::string& kind, const std::string& text, bool simulation);
  void onRoller(const press::RollerRecord& rec, bool simulation);

  Result<Prepared> prepare(const std::string& name, const std::string& path, const std::string& data);
  void afterSend(jobs::Job job, const std::shared_ptr<jobs::Store>& store, bool simulation,
                 const press::SendOutcome& outcome);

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

  // While a run-only data folder is in use: the folder settings.json keeps.
  std::optional<std::string> fileDataDir;  // guarded by mu
  std::optional<track> real;              // guarded by mu
  std::optional<track> sim;               // guarded by mu
  std::string storeErr;                   // guarded by mu
  bool switching = false;                 // guarded by mu: a new data folder is being opened
  learn::Model model;                     // guarded by mu
  std::mutex fitMu;                       // one refit at a time, so the newest listing gives the model
  struct listRows;                        // the job list's rows by summary (history.cpp)
  std::mutex rowsMu;                      // one job list at a time
  std::shared_ptr<listRows> rows[2];      // guarded by rowsMu; real, simulation; made on first use
  learn::Fitter fitter;                   // guarded by fitMu
  std::vector<std::shared_ptr<const preparedJob>> prepared;  // guarded by mu; oldest first, at most kMaxPrepared
  bool sending = false;                   // guarded by mu
  std::mutex rollerMu;                    // serialises appends to rollers.jsonl
  std::unique_ptr<press::Machine> machine;  // created once; never replaced
  std::jthread autoConnect;               // the connection at start, when asked for
};

// Copies a DEM into the export folder as a new file, never replacing one.
// Returns the note for the operator: empty when `folder` is blank.
std::string exportDEM(const std::string& folder, const std::string& name, const std::string& bytes);

// Building blocks of preparation.

// One unit's plan: wholly from the learned model when it answers for every
// key, else wholly from the colour's curve.
PreparedUnit planUnit(int unit, const std::string& colour, const std::vector<int>& dem, const Settings& s,
                      const learn::Model& m);

// A DEM preview (rows stored bottom-up, each padded to 4 bytes) as RGBA rows
// top to bottom; pixels past the end of the data stay transparent black.
// Empty when the size is outside 1..4096 or the depth is not 8 or 24 bits.
std::vector<uint8_t> previewRGBA(const dem::Preview& p);
struct PreviewImage {
  std::string url;  // "data:image/png;base64,..."; empty when there is no preview
  int width = 0;
  int height = 0;
};
PreviewImage previewPNG(const dem::Preview& p);

// 16 lower-case hex digits from `source`; when it fails, the current time in
// nanoseconds since 1970 in lower-case hex.
using RandomSource = std::function<Result<std::vector<uint8_t>>(size_t)>;
std::string newID(const RandomSource& source = common::TryRandomBytes);

// The file id after `id`: the DEM's counter starts again at 1 after 99999999.
int64_t fileIDAfter(int64_t id);

// Prepared jobs kept at once; a newer one pushes out the oldest.
inline constexpr size_t kMaxPrepared = 4;

// The App as another front end builds it: with its own dialogs and events
// (either may be empty until startup) and the path of settings.json.
std::unique_ptr<App> newApp(std::shared_ptr<Dialogs> dialogs, Events events, std::filesystem::path settingsPath,
                            AppOptions options = {});
// The App of the desktop program: no dialogs or events yet, DefaultSettingsPath.
std::unique_ptr<App> NewApp();

}  // namespace inkhaven::app
