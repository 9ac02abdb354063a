// Job history at the size of a busy press room: 1,000 real jobs of 4 units
// x 16 keys, each with a 60-line readings log.
//
//   BM_ListJobsAndFit      the refit after a send or a settings change (goal: under 150 ms)
//   BM_ListJobs, BM_Fit     the two halves of the refit
//   BM_RecordChangedReading one changed reading appended to a job's log (goal: under 0.2 ms)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "jobs/readlog.hpp"
#include "jobs/store.hpp"
#include "learn/learn.hpp"
#include "records/curve.hpp"

namespace {

using namespace inkhaven;
namespace fs = std::filesystem;

constexpr int kJobs = 1000;
constexpr int kUnits = 4;
constexpr int kKeys = 16;
constexpr int kReadings = 60;
const char* const kColours[kUnits] = {"Bk", "C", "M", "Y"};

class History {
 public:
  History() {
    std::string tmpl = (fs::temp_directory_path() / "inkhaven-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir_ = tmpl;
    store_ = jobs::Store::Open(dir_).value();
    common::Time t0 = common::Now();
    for (int n = 0; n < kJobs; ++n) {
      common::Time created = t0;
      created.at -= std::chrono::hours(kJobs - n);
      jobs::Job job = store_->NewJob("Job " + std::to_string(n), created).value();
      job.Status = "sent";
      job.SentAt = created;
      job.SentAt->at += std::chrono::seconds(30);
      job.Zones = kKeys;
      job.Curves = records::DefaultCurves();
      records::Snapshot s;
      s.Time = *job.SentAt;
      s.Status = "00000000";
      s.FR = {20, 25, 30, 35};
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
        s.Keys.push_back(plan.Sent);
        job.Units.push_back(std::move(plan));
      }
      job.SentKeys = s.Keys;
      job.SentFR = s.FR;
      auto log = jobs::OpenLog(store_->ReadingsPath(job.ID)).value();
      for (int r = 0; r < kReadings; ++r) {
        s.Time.at += std::chrono::seconds(30);
        s.Keys[r % kUnits][(r * 5) % kKeys] = std::min(99, s.Keys[r % kUnits][(r * 5) % kKeys] + 1 + r % 3);
        (void)log->Record(s).value();
      }
      if (!store_->CloseJob(job, common::Time{s.Time.at + std::chrono::minutes(5), s.Time.offset_seconds})) {
        std::abort();
      }
      last_id_ = job.ID;
    }
  }
  ~History() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  jobs::Store& store() { return *store_; }
  const std::string& last_id() const { return last_id_; }

 private:
  fs::path dir_;
  std::shared_ptr<jobs::Store> store_;
  std::string last_id_;
};

History& Shared() {
  static History h;
  return h;
}

void BM_ListJobsAndFit(benchmark::State& state) {
  History& h = Shared();
  learn::Options opts = learn::DefaultOptions();
  for (auto _ : state) {
    auto list = h.store().ListJobs().value();
    learn::Model m = learn::Fit(list, records::DefaultCurves(), opts);
    if (list.size() != kJobs || m.JobsUsed.size() != kJobs) state.SkipWithError("the history did not load whole");
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_ListJobsAndFit)->Unit(benchmark::kMillisecond);

// The two halves of the refit, to see where the time goes.
void BM_ListJobs(benchmark::State& state) {
  History& h = Shared();
  for (auto _ : state) {
    auto list = h.store().ListJobs();
    if (!list || list->size() != kJobs) state.SkipWithError("the history did not load whole");
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_ListJobs)->Unit(benchmark::kMillisecond);

void BM_Fit(benchmark::State& state) {
  History& h = Shared();
  auto list = h.store().ListJobs().value();
  for (auto _ : state) {
    learn::Model m = learn::Fit(list, records::DefaultCurves(), learn::DefaultOptions());
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_Fit)->Unit(benchmark::kMillisecond);

void BM_RecordChangedReading(benchmark::State& state) {
  History& h = Shared();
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
BENCHMARK(BM_RecordChangedReading)->Unit(benchmark::kMicrosecond);

}  // namespace
