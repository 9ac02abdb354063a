// Job history at the size of years in a busy press room: real jobs of 4 units
// x 16 keys, each with a 60-line readings log. The history is built once per
// size in the temporary folder (inkhaven-bench-history-N, reused by later
// runs and by other builds, so that before/after runs read the same files).
//
//   BM_ListJobsFullRead/N    every job.json parsed, the store's plain listing
//   BM_ListSummaries/N       the store's cached summaries (the job list's source)
//   BM_Refit/N               the refit after a send or a settings change: summaries + the
//                            app's Fitter, which keeps the counts of the jobs it saw
//   BM_Fit/N                 a fit from nothing (learn::Fit) over the summaries
//   BM_AppListJobs/N         the History tab's ListJobs through the App
//   BM_AppListJobsText/N     ListJobs as the bridge sends it (its JSON text), warm
//   BM_AppListJobRows/N      the page's list by changes: the whole list, warm
//   BM_SummaryTexts/N/direct the job list's texts of N summaries (the first listing
//                            after a start makes them all): through a JSON value
//                            (direct:0) or written directly (direct:1)
//   BM_AppGetAppState/N      the page's state poll with an active job
//   BM_OneMoreJob/N          one more job: new folder, record, a reading, close, refit
//   BM_RecordChangedReading  one changed reading appended to a job's log
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include "app/app.hpp"
#include "common/codec.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "jobs/readlog.hpp"
#include "jobs/store.hpp"
#include "learn/learn.hpp"
#include "records/curve.hpp"

namespace {

using namespace inkhaven;
namespace fs = std::filesystem;

constexpr int kUnits = 4;
constexpr int kKeys = 16;
constexpr int kReadings = 60;
const char* const kColours[kUnits] = {"Bk", "C", "M", "Y"};

// The unit plans of job n: DEM values spread over 0..99, sent as planned.
std::vector<jobs::UnitPlan> UnitPlans(int n) {
  std::vector<jobs::UnitPlan> units;
  for (int u = 0; u < kUnits; ++u) {
    jobs::UnitPlan plan;
    plan.Unit = u + 1;
    plan.Colour = kColours[u];
    for (int k = 0; k < kKeys; ++k) {
      int dem = (n * 7 + u * 13 + k * 17) % 100;
      int sent = records::Whole(records::DefaultCurves().at(kColours[u]).Value(dem));
      plan.DEM.push_back(dem);
      plan.Base.push_back(records::DefaultCurves().at(kColours[u]).Value(dem));
      plan.Planned.push_back(sent);
      plan.Sent.push_back(sent);
    }
    units.push_back(std::move(plan));
  }
  return units;
}

// Writes job n of the history with its readings log and closes it.
std::string AddJob(jobs::Store& store, int n, int total) {
  common::Time created = common::Now();
  created.at -= std::chrono::hours(total - n + 1);
  jobs::Job job = store.NewJob("Job " + std::to_string(n), created).value();
  job.Status = inkhaven::records::SendStatus::Sent;
  job.SentAt = created;
  job.SentAt->at += std::chrono::seconds(30);
  job.Zones = kKeys;
  job.FileID = n + 1;
  job.Curves = records::DefaultCurves();
  records::Snapshot s;
  s.Time = *job.SentAt;
  s.Status = "00000000";
  s.FR = {20, 25, 30, 35};
  job.Units = UnitPlans(n);
  for (const auto& plan : job.Units) s.Keys.push_back(plan.Sent);
  job.SentKeys = s.Keys;
  job.SentFR = s.FR;
  auto log = jobs::OpenLog(store.ReadingsPath(job.ID)).value();
  for (int r = 0; r < kReadings; ++r) {
    s.Time.at += std::chrono::seconds(30);
    s.Keys[r % kUnits][(r * 5) % kKeys] = std::min(99, s.Keys[r % kUnits][(r * 5) % kKeys] + 1 + r % 3);
    (void)log->Record(s).value();
  }
  if (!store.CloseJob(job, common::Time{s.Time.at + std::chrono::minutes(5), s.Time.offsetSeconds})) std::abort();
  return job.ID;
}

class History {
 public:
  explicit History(int jobs) : jobs_(jobs) {
    dir_ = fs::temp_directory_path() / ("inkhaven-bench-history-" + std::to_string(jobs));
    const fs::path done = dir_ / "complete";
    if (!fs::exists(done)) {
      std::error_code ec;
      fs::remove_all(dir_, ec);
      auto store = jobs::Store::Open(dir_).value();
      std::string last;
      for (int n = 0; n < jobs; ++n) last = AddJob(*store, n, jobs);
      if (!store->SetActive(last)) std::abort();
      if (!common::WriteFileAtomic(done, last, "complete.")) std::abort();
    }
    last_id_ = common::ReadFile(done).value();
    store_ = jobs::Store::Open(dir_).value();
  }
  int jobs() const { return jobs_; }
  const fs::path& dir() const { return dir_; }
  jobs::Store& store() { return *store_; }
  const std::string& last_id() const { return last_id_; }

  // An App on this history as its data folder, made on first use.
  app::App& App() {
    if (!app_) {
      settings_ = dir_.string() + "-settings.json";
      common::Json s = {{"dataDir", dir_.string()}, {"pollSeconds", 600}};
      (void)common::WriteFileAtomic(settings_, common::DumpJson(s, 2), "settings-");
      app_ = app::newApp(nullptr, nullptr, settings_);
    }
    return *app_;
  }

 private:
  int jobs_;
  fs::path dir_;
  fs::path settings_;
  std::shared_ptr<jobs::Store> store_;
  std::string last_id_;
  std::unique_ptr<app::App> app_;
};

History& Shared(int jobs) {
  static std::map<int, std::unique_ptr<History>> histories;
  auto& h = histories[jobs];
  if (!h) h = std::make_unique<History>(jobs);
  return *h;
}

learn::Options Options() { return learn::DefaultOptions(); }

// The store's summary listing; a build without one reads every file, so the
// same benchmark measures both.
template <typename S>
auto Summaries(S& store) {
  if constexpr (requires { store.ListSummaries(); }) {
    return store.ListSummaries();
  } else {
    return store.ListJobs();
  }
}

// A refit as the app makes it: fed from the store where the fitter takes
// one, else over the listing.
template <typename F, typename S>
learn::Model Refit(F& fitter, S& store) {
  if constexpr (requires { fitter.Fit(store, records::DefaultCurves(), Options()); }) {
    return fitter.Fit(store, records::DefaultCurves(), Options()).value();
  } else {
    return fitter.Fit(Summaries(store).value(), records::DefaultCurves(), Options());
  }
}

void BM_ListJobsFullRead(benchmark::State& state) {
  History& h = Shared(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto list = h.store().ListJobs();
    if (!list || static_cast<int>(list->size()) != h.jobs()) state.SkipWithError("the history did not load whole");
    benchmark::DoNotOptimize(list);
  }
}

void BM_ListSummaries(benchmark::State& state) {
  History& h = Shared(static_cast<int>(state.range(0)));
  (void)Summaries(h.store());  // the first listing reads every file
  for (auto _ : state) {
    auto list = Summaries(h.store());
    if (!list || static_cast<int>(list->size()) != h.jobs()) state.SkipWithError("the history did not load whole");
    benchmark::DoNotOptimize(list);
  }
}

void BM_Refit(benchmark::State& state) {
  History& h = Shared(static_cast<int>(state.range(0)));
  learn::Fitter fitter;
  (void)Refit(fitter, h.store());
  for (auto _ : state) {
    learn::Model m = Refit(fitter, h.store());
    if (static_cast<int>(m.JobsUsed.size()) != h.jobs()) state.SkipWithError("the history did not load whole");
    benchmark::DoNotOptimize(m);
  }
}

void BM_Fit(benchmark::State& state) {
  History& h = Shared(static_cast<int>(state.range(0)));
  auto list = Summaries(h.store()).value();
  learn::Model m;
  for (auto _ : state) {
    m = learn::Fit(list, records::DefaultCurves(), Options());
    benchmark::DoNotOptimize(m);
  }
  // The model's digest, to compare the fit of two builds.
  state.SetLabel("model " + common::Sha256Hex(common::DumpJson(learn::ToJson(m))).substr(0, 16));
}

void BM_AppListJobs(benchmark::State& state) {
  History& h = Shared(static_cast<int>(state.range(0)));
  app::App& a = h.App();
  for (auto _ : state) {
    auto list = a.ListJobs(false);
    if (!list || static_cast<int>(list->size()) != h.jobs()) state.SkipWithError("the history did not load whole");
    benchmark::DoNotOptimize(list);
  }
}

// The side that holds the history: the real press's, or the simulation's
// when the folder is the one bench/make_history filled for serve_bench.mjs
// (same name in the temporary folder, its jobs in "simulation").
bool SimulationSide(app::App& a) {
  auto real = a.ListJobs(false);
  return real && real->empty();
}

void BM_AppListJobsText(benchmark::State& state) {
  History& h = Shared(static_cast<int>(state.range(0)));
  app::App& a = h.App();
  const bool sim = SimulationSide(a);
  (void)a.ListJobsText(sim);
  size_t bytes = 0;
  for (auto _ : state) {
    auto text = a.ListJobsText(sim);
    if (!text) state.SkipWithError("the list failed");
    bytes = text ? text->size() : 0;
    benchmark::DoNotOptimize(text);
  }
  state.SetLabel(std::to_string(bytes) + " bytes");
}

void BM_AppListJobRows(benchmark::State& state) {
  History& h = Shared(static_cast<int>(state.range(0)));
  app::App& a = h.App();
  const bool sim = SimulationSide(a);
  (void)a.ListJobRows(sim, 0, "");
  size_t bytes = 0;
  for (auto _ : state) {
    auto text = a.ListJobRows(sim, 0, "");
    if (!text) state.SkipWithError("the list failed");
    bytes = text ? text->size() : 0;
    benchmark::DoNotOptimize(text);
  }
  state.SetLabel(std::to_string(bytes) + " bytes");
}

void BM_SummaryTexts(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<app::JobSummary> list(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    auto& s = list[static_cast<size_t>(i)];
    s.ID = "20240315-1425" + std::to_string(10 + i % 50) + "_Job " + std::to_string(i);
    s.Name = "Job " + std::to_string(i);
    s.Created = common::Now();
    s.SentAt = s.Created;
    s.Status = records::SendStatus::Sent;
    s.Closed = s.HasFinal = true;
    s.KeysChanged = i % 40;
    s.FileID = i + 1;
    s.DEMName = "JOB" + std::to_string(i) + ".DEM";
  }
  const bool direct = state.range(1) != 0;
  for (auto _ : state) {
    size_t bytes = 0;
    for (const auto& s : list) {
      std::string text, row;
      if (direct) {
        app::AppendJson(text, s);
        app::AppendRowJson(row, s);
      } else {
        text = common::DumpJson(app::ToJson(s));
        row = common::DumpJson(app::RowJson(s));
      }
      bytes += text.size() + row.size();
    }
    benchmark::DoNotOptimize(bytes);
  }
}

void BM_AppGetAppState(benchmark::State& state) {
  History& h = Shared(static_cast<int>(state.range(0)));
  app::App& a = h.App();
  for (auto _ : state) {
    app::AppState st = a.GetAppState();
    if (!st.Active || st.Active->ID != h.last_id()) state.SkipWithError("the active job is not shown");
    benchmark::DoNotOptimize(st);
  }
}

// What one more job costs with the history behind it: its folder and record,
// a reading, closing it, and the refit that follows. The job is removed
// again outside the timing so that the history keeps its size.
void BM_OneMoreJob(benchmark::State& state) {
  History& h = Shared(static_cast<int>(state.range(0)));
  learn::Fitter fitter;
  (void)Refit(fitter, h.store());
  int n = h.jobs();
  for (auto _ : state) {
    common::Time t = common::Now();
    jobs::Job job = h.store().NewJob("One more", t).value();
    // Google Benchmark must not pause its timer after a skip, so a failed
    // step leaves the loop at once; the job is removed either way.
    const char* failed = nullptr;
    job.Status = inkhaven::records::SendStatus::Sent;
    job.SentAt = common::Time{t.at - std::chrono::minutes(5)};  // open long enough to teach
    job.Units = UnitPlans(n);
    if (!h.store().SaveJob(job)) failed = "save failed";
    if (!failed) {
      records::Snapshot s;
      s.Time = t;
      s.Keys = std::vector<std::vector<int>>(kUnits, std::vector<int>(kKeys, 30));
      s.FR = {20, 25, 30, 35};
      auto log = jobs::OpenLog(h.store().ReadingsPath(job.ID)).value();
      (void)log->Record(s);
      if (!h.store().CloseJob(job, t)) failed = "close failed";
    }
    if (!failed) {
      learn::Model m = Refit(fitter, h.store());
      if (static_cast<int>(m.JobsUsed.size()) != n + 1) failed = "the refit did not learn from the new job";
      benchmark::DoNotOptimize(m);
    }
    std::error_code ec;
    if (failed) {
      fs::remove_all(h.store().JobDir(job.ID), ec);
      state.SkipWithError(failed);
      break;
    }
    state.PauseTiming();
    fs::remove_all(h.store().JobDir(job.ID), ec);
    state.ResumeTiming();
  }
}

void BM_RecordChangedReading(benchmark::State& state) {
  History& h = Shared(1000);
  auto log = jobs::OpenLog(h.store().ReadingsPath(h.last_id())).value();
  records::Snapshot s = *log->Last();
  int64_t n = 0;
  for (auto _ : state) {
    s.Time.at += std::chrono::seconds(30);
    s.Keys[1][4] = (s.Keys[1][4] + 1) % 100;  // one key changes every time
    auto wrote = log->Record(s);
    if (!wrote || !*wrote) state.SkipWithError("the reading was not recorded");
    ++n;
  }
  state.SetItemsProcessed(n);
}

#define HISTORY_SIZES ->ArgName("jobs")->Arg(1000)->Arg(25000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_ListJobsFullRead) HISTORY_SIZES->Iterations(2);
BENCHMARK(BM_ListSummaries) HISTORY_SIZES;
BENCHMARK(BM_Refit) HISTORY_SIZES;
BENCHMARK(BM_Fit) HISTORY_SIZES;
BENCHMARK(BM_AppListJobs) HISTORY_SIZES;
BENCHMARK(BM_AppListJobsText) HISTORY_SIZES;
BENCHMARK(BM_AppListJobRows) HISTORY_SIZES;
BENCHMARK(BM_SummaryTexts)->ArgNames({"jobs", "direct"})->Args({25000, 0})->Args({25000, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppGetAppState) HISTORY_SIZES;
BENCHMARK(BM_OneMoreJob) HISTORY_SIZES;
BENCHMARK(BM_RecordChangedReading)->Unit(benchmark::kMicrosecond);

}  // namespace
