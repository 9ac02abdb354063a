// The data folder with its two job stores, the press machine and its hooks,
// the reading capture and the application state for the page.
#include <algorithm>
#include <chrono>
#include <system_error>

#include "app/app.hpp"
#include "app/internal.hpp"
#include "common/log.hpp"
#include "platform/platform.hpp"

namespace inkhaven::app {

using internal::summary;

void App::openAtStart(AppOptions options) {
  Settings s = currentSettings();
  press::Hooks hooks;
  hooks.OnReading = [this](const records::Snapshot& snap, bool simulation) { onReading(snap, simulation); };
  hooks.OnState = [this](const press::State& st) { onState(st); };
  hooks.OnEvent = [this](const std::string& kind, const std::string& text, bool simulation) {
    onEvent(kind, text, simulation);
  };
  hooks.OnRoller = [this](const press::RollerRecord& rec, bool simulation) { onRoller(rec, simulation); };
  int poll = s.PollSeconds > 0 ? s.PollSeconds : 30;
  machine_ = press::Machine::New(std::move(hooks), std::chrono::seconds(poll), std::move(options.links));

  tracks_.UseFileSystem(std::move(options.files));
  if (auto opened = openStores(s.DataDir); !opened) {
    tracks_.SetOpenError(opened.error().message());
    return;
  }
  // A store that already holds higher file ids than settings.json knows of
  // (an older settings file, a copied data folder) must not get them twice.
  settings_.RaiseNextFileIDPast(tracks_.HighestFileID());
}

Result<void> App::openStores(const std::string& dir) {
  INK_RETURN_IF_ERROR(tracks_.Open(dir));
  refit();
  return common::Ok();
}

namespace internal {
JobSummary summary(const jobs::Job& job, const std::string& active, const jobs::Log* log) {
  JobSummary s;
  s.ID = job.ID;
  s.Name = job.Name;
  s.Created = job.Created;
  s.SentAt = job.SentAt;
  s.Status = job.Status;
  s.Message = job.Message;
  s.Simulation = job.Simulation;
  s.Learning = job.LearningApplied;
  s.Active = job.ID == active;
  s.Closed = job.ClosedAt.has_value();
  s.HasFinal = job.Final.has_value();
  s.FileID = job.FileID;
  s.DEMName = job.DEM.Name;

  std::optional<records::Snapshot> live;
  const std::vector<std::vector<int>>* rows = nullptr;
  if (job.Final) {
    rows = &job.Final->Keys;
  } else if (s.Active && log) {
    // A restart reading shows every key at 0; counting it would claim the
    // operator closed every key.
    if (live = log->Last(); live && !live->IsReset()) rows = &live->Keys;
  }
  for (const auto& plan : job.Units) {
    size_t row = static_cast<size_t>(plan.Unit - 1);
    if (rows == nullptr || plan.Unit < 1 || row >= rows->size()) continue;
    const auto& ref = (*rows)[row];
    for (size_t k = 0; k < plan.Sent.size() && k < ref.size(); ++k) {
      if (plan.Sent[k] != ref[k]) ++s.KeysChanged;
    }
  }
  return s;
}
}  // namespace internal

namespace {

// The job folders of a store, newest first. A folder is named by the local
// time the job was made ("20240315-142530_Spring flyer"), so the names alone
// give the order without reading a single job.json.
bool NamedByTime(std::string_view name) {
  if (name.size() < 16 || name[8] != '-' || name[15] != '_') return false;
  for (size_t i = 0; i < 15; ++i) {
    if (i != 8 && (name[i] < '0' || name[i] > '9')) return false;
  }
  return true;
}

std::vector<std::string> JobFoldersNewestFirst(const jobs::Store& store) {
  std::vector<std::string> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(store.Dir() / "jobs", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (NamedByTime(name)) out.push_back(std::move(name));
  }
  std::sort(out.begin(), out.end(), std::greater<>());
  return out;
}

// How many of the newest simulation jobs are looked at for the last one that
// loaded: refused tries in between are few.
constexpr size_t kEndedLookBack = 20;

}  // namespace

AppState App::GetAppState() {
  pending_.Retry();
  AppState out;
  out.OS = platform::OsArch();
  out.Machine = machine_->State();
  out.Settings = currentSettings();
  out.StoreError = tracks_.OpenError();
  out.SettingsError = settingsError();
  out.DataWarning = pending_.Alert();
  out.DataDir = out.Settings.DataDir;
  Track t = viewFor(out.Machine.Simulation);
  if (t.store && !t.active.empty()) {
    if (auto job = t.store->LoadJob(t.active)) out.Active = summary(*job, t.active, t.log.get());
  }

  Track real = viewFor(false);
  Track sim = viewFor(true);
  std::vector<std::string> simFolders;
  if (sim.store) simFolders = JobFoldersNewestFirst(*sim.store);
  if (real.store) {
    std::vector<std::string> realFolders = JobFoldersNewestFirst(*real.store);
    // The folder names start with the time; the newer side wins, the real
    // press on a tie.
    std::string_view realNewest = realFolders.empty() ? "" : std::string_view(realFolders.front()).substr(0, 15);
    std::string_view simNewest = simFolders.empty() ? "" : std::string_view(simFolders.front()).substr(0, 15);
    if (!simNewest.empty() && simNewest > realNewest) {
      out.NewestJob = AppState::Newest{simFolders.front(), true};
    } else if (!realNewest.empty()) {
      out.NewestJob = AppState::Newest{realFolders.front(), false};
    }
  }

  // A simulation that ended leaves its last loaded job on show until the
  // next connection.
  if (!out.Machine.Connected && out.Settings.Simulation && sim.store) {
    for (size_t i = 0; i < simFolders.size() && i < kEndedLookBack; ++i) {
      auto job = sim.store->LoadJob(simFolders[i]);
      if (!job || !job->SentAt || job->Status == records::SendStatus::Refused) continue;
      out.SimulationEnded = summary(*job, sim.active, sim.log.get());
      break;
    }
  }
  return out;
}

Result<std::vector<std::string>> App::ListPorts() { return press::Machine::Ports(); }

std::pair<press::State, std::optional<Error>> App::Connect(const std::string& port, bool simulation) {
  auto [state, err] = machine_->Connect(port, simulation);
  if (err) return {state, err};
  settings_.RememberConnection(simulation, state.Port);
  if (auto r = persist(); !r) common::Logf("save settings: {}", r.error());
  emit("jobs", nullptr);
  return {state, std::nullopt};
}

press::State App::Disconnect() {
  press::State st = machine_->Disconnect();
  emit("jobs", nullptr);
  return st;
}

std::pair<press::State, std::optional<Error>> App::ReadNow() { return machine_->ReadNow(); }

Result<void> App::SimulateOperator(int unit, int key, int change) {
  if (auto r = machine_->SimulateOperator(unit, key, change); !r) return r;
  auto [state, err] = machine_->ReadNow();
  if (err) return common::Fail(*err);
  return common::Ok();
}

Result<void> App::SimulateRestart() {
  if (auto r = machine_->SimulateRestart(); !r) return r;
  auto [state, err] = machine_->ReadNow();
  if (err) return common::Fail(*err);
  return common::Ok();
}

void App::onReading(const records::Snapshot& s, bool simulation) {
  Track t = viewFor(simulation);
  if (!t.log) return;
  auto stored = t.log->Record(s);
  if (!stored) {
    common::Logf("save reading: {}", stored.error());
    pending_.WriteFailed(stored.error());
    return;
  }
  // The data folder takes writes again: what waits is written now.
  pending_.Retry();
  if (*stored) pending_.WriteSucceeded();
  emit("tracked", ToJson(TrackedInfo{t.active, s.Time, *stored}));
}

void App::onState(const press::State& st) { emit("machine", press::ToJson(st)); }

void App::onEvent(const std::string& kind, const std::string& text, bool simulation) {
  if (kind == "read-error") return;  // read errors stay out of the job logs
  // Each connection to the simulation is a fresh simulated press: the job
  // loaded into the one before is finished, and comparing it with the new
  // press's values would count every key as changed by the operator.
  bool simulationEnds = simulation && (kind == "connected" || kind == "disconnected");
  if (simulationEnds && kind == "connected") endSimulationJob();
  Track t = viewFor(simulation);
  if (t.log) {
    if (auto r = t.log->Event(common::Now(), kind, text); !r) common::Logf("save event: {}", r.error());
  }
  if (simulationEnds && kind == "disconnected") endSimulationJob();
}

void App::endSimulationJob() {
  Track t = viewFor(true);
  if (!t.store || t.active.empty()) return;
  tracks_.Update(true, t.store, [](Track& track) {
    if (track.active.empty()) return;
    if (auto job = track.store->LoadJob(track.active); job && !job->ClosedAt) {
      if (auto r = track.store->CloseJob(*job, common::Now()); !r) {
        common::Logf("close job {}: {}", track.active, r.error());
      }
    }
    auto log = jobs::OpenLog(track.store->ReadingsPath(""));
    if (!log) {
      common::Logf("open readings: {}", log.error());
      return;
    }
    track.active.clear();
    track.log = *log;
    if (auto r = track.store->SetActive(""); !r) common::Logf("set active job: {}", r.error());
  });
}

}  // namespace inkhaven::app
