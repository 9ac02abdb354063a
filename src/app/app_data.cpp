// The data folder with its two job stores, the press machine and its hooks,
// the reading capture and the application state for the page.
#include <chrono>

#include "app/app.hpp"
#include "common/log.hpp"
#include "platform/platform.hpp"

namespace inkhaven::app {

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
  machine = press::Machine::New(std::move(hooks), std::chrono::seconds(poll), std::move(options.links));

  if (auto opened = openStores(s.DataDir); !opened) {
    std::lock_guard lock(mu);
    storeErr = opened.error().message();
    return;
  }
  // A store that already holds higher file ids than settings.json knows of
  // (an older settings file, a copied data folder) must not get them twice.
  // After the last id the counter has started again at 1, so the last id
  // itself raises nothing.
  int64_t highest = highestFileID();
  std::lock_guard lock(mu);
  if (settings.NextFileID <= highest && fileIDAfter(highest) > highest) settings.NextFileID = fileIDAfter(highest);
}

Result<track> App::openTrack(const std::filesystem::path& dir) {
  auto store = jobs::Store::Open(dir);
  if (!store) return common::Fail(store.error());
  track t;
  t.store = *store;
  t.active = t.store->Active();
  auto log = jobs::OpenLog(t.store->ReadingsPath(t.active));
  if (!log) return common::Fail(log.error());
  t.log = *log;
  return t;
}

Result<void> App::openStores(const std::string& dir) {
  auto r = openTrack(dir);
  if (!r) return common::Fail(common::Wrapf(r.error(), "data folder {}: {}", dir, r.error()));
  auto s = openTrack(std::filesystem::path(dir) / "simulation");
  if (!s) return common::Fail(common::Wrapf(s.error(), "data folder {}: {}", dir, s.error()));
  {
    std::lock_guard lock(mu);
    real = std::move(*r);
    sim = std::move(*s);
    storeErr.clear();
  }
  refit();
  return common::Ok();
}

track App::viewFor(bool simulation) const {
  std::lock_guard lock(mu);
  const std::optional<track>& t = simulation ? sim : real;
  return t ? *t : track{};
}

int64_t App::highestFileID() const {
  track t = viewFor(false);
  if (!t.store) return 0;
  auto list = t.store->ListSummaries();
  if (!list) return 0;
  int64_t highest = 0;
  for (const auto& job : *list) highest = std::max(highest, job->FileID);
  return highest;
}

void App::refit() {
  std::lock_guard fitting(fitMu);
  Settings s;
  track t;
  {
    std::lock_guard lock(mu);
    s = settings;
    if (real) t = *real;
  }
  if (!t.store) return;
  auto list = t.store->ListSummaries();
  if (!list) return;
  learn::Options opt;
  opt.MinJobs = s.LearningMinJobs;
  opt.CurvePrior = 8;
  opt.KeyPrior = 3;
  opt.MaxKeyOffset = 5;
  learn::Model fitted = fitter.Fit(*list, s.Curves, opt);
  std::lock_guard lock(mu);
  model = std::move(fitted);
}

learn::Model App::learningModel() const {
  std::lock_guard lock(mu);
  return model;
}

JobSummary App::summary(const jobs::Job& job, const jobs::Store&, const std::string& active, const jobs::Log* log) {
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

AppState App::GetAppState() {
  AppState out;
  out.OS = platform::OsArch();
  out.Machine = machine->State();
  {
    std::lock_guard lock(mu);
    out.Settings = settings;
    out.StoreError = storeErr;
    out.SettingsError = settingsErr;
  }
  out.DataDir = out.Settings.DataDir;
  track t = viewFor(out.Machine.Simulation);
  if (t.store && !t.active.empty()) {
    if (auto job = t.store->LoadJob(t.active)) out.Active = summary(*job, *t.store, t.active, t.log.get());
  }
  return out;
}

Result<std::vector<std::string>> App::ListPorts() { return press::Machine::Ports(); }

std::pair<press::State, std::optional<Error>> App::Connect(const std::string& port, bool simulation) {
  auto [state, err] = machine->Connect(port, simulation);
  if (err) return {state, err};
  {
    std::lock_guard lock(mu);
    settings.Simulation = simulation;
    if (!simulation) settings.Port = state.Port;
  }
  if (auto r = persist(); !r) common::Logf("save settings: {}", r.error());
  emit("jobs", nullptr);
  return {state, std::nullopt};
}

press::State App::Disconnect() {
  press::State st = machine->Disconnect();
  emit("jobs", nullptr);
  return st;
}

std::pair<press::State, std::optional<Error>> App::ReadNow() { return machine->ReadNow(); }

Result<void> App::SimulateOperator(int unit, int key, int change) {
  if (auto r = machine->SimulateOperator(unit, key, change); !r) return r;
  auto [state, err] = machine->ReadNow();
  if (err) return common::Fail(*err);
  return common::Ok();
}

Result<void> App::SimulateRestart() {
  if (auto r = machine->SimulateRestart(); !r) return r;
  auto [state, err] = machine->ReadNow();
  if (err) return common::Fail(*err);
  return common::Ok();
}

void App::onReading(const records::Snapshot& s, bool simulation) {
  track t = viewFor(simulation);
  if (!t.log) return;
  auto stored = t.log->Record(s);
  if (!stored) {
    common::Logf("save reading: {}", stored.error());
    return;
  }
  emit("tracked", ToJson(TrackedInfo{t.active, s.Time, *stored}));
}

void App::onState(const press::State& st) { emit("machine", press::ToJson(st)); }

void App::onEvent(const std::string& kind, const std::string& text, bool simulation) {
  if (kind == "read-error") return;  // read errors stay out of the job logs
  track t = viewFor(simulation);
  if (!t.log) return;
  if (auto r = t.log->Event(common::Now(), kind, text); !r) common::Logf("save event: {}", r.error());
}

}  // namespace inkhaven::app
