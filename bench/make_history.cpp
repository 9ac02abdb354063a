// Fills a data folder with closed real-press jobs, for timing the page's
// History tab against a busy press room's history.
//
//   make_history DATA_DIR [COUNT]     (COUNT defaults to 1000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "jobs/readlog.hpp"
#include "jobs/store.hpp"
#include "records/curve.hpp"

using namespace inkhaven;

// Builds each job in memory from fixed formulas, logs its readings and then closes it through the
// store, so apart from the times two runs with the same count produce the same jobs. The first
// failure ends the run with 1, and nothing here removes the jobs made before it.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_history DATA_DIR [COUNT]\n");
    return 2;
  }
  const int count = argc > 2 ? std::atoi(argv[2]) : 1000;
  constexpr int kUnits = 4;
  constexpr int kKeys = 16;
  constexpr int kReadings = 20;
  const char* const colours[kUnits] = {"Bk", "C", "M", "Y"};

  auto opened = jobs::Store::Open(argv[1]);
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().message().c_str());
    return 1;
  }
  auto store = *opened;
  common::Time t0 = common::Now();
  for (int n = 0; n < count; ++n) {
    common::Time created = t0;
    // Jobs lie one hour apart, oldest first: with a count of 1000, job 0 is 1000 hours old and job
    // 999 one hour. Each closes 15.5 minutes after its creation, so none overlap or end in the
    // future.
    created.at -= std::chrono::hours(count - n);
    auto made = store->NewJob("Job " + std::to_string(n), created);
    if (!made) {
      std::fprintf(stderr, "%s\n", made.error().message().c_str());
      return 1;
    }
    jobs::Job job = *made;
    job.Status = inkhaven::records::SendStatus::Sent;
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
      plan.Colour = colours[u];
      const auto& curve = records::DefaultCurves().at(colours[u]);
      for (int k = 0; k < kKeys; ++k) {
        // For n=0, u=1, k=6 this is 115 % 100 = 15.
        int dem = (n * 7 + u * 13 + k * 17) % 100;
        int sent = records::Whole(curve.Value(dem));
        plan.DEM.push_back(dem);
        plan.Base.push_back(curve.Value(dem));
        plan.Planned.push_back(sent);
        plan.Sent.push_back(sent);
      }
      s.Keys.push_back(plan.Sent);
      // The move empties plan, so its Sent values must be copied into the snapshot first.
      job.Units.push_back(std::move(plan));
    }
    // Taken before the loop below changes s.Keys, so the job keeps the keys as sent.
    job.SentKeys = s.Keys;
    job.SentFR = s.FR;
    auto log = jobs::OpenLog(store->ReadingsPath(job.ID));
    if (!log) return 1;
    for (int r = 0; r < kReadings; ++r) {
      s.Time.at += std::chrono::seconds(30);
      // Reading 7 moves key index 35 % 16 = 3 of unit index 3 up by 2, stopping at 99.
      int& key = s.Keys[r % kUnits][(r * 5) % kKeys];
      key = std::min(99, key + 1 + r % 3);
      if (!(*log)->Record(s)) return 1;
    }
    if (!store->CloseJob(job, common::Time{s.Time.at + std::chrono::minutes(5), s.Time.offsetSeconds})) return 1;
  }
  std::printf("%d jobs in %s\n", count, argv[1]);
  return 0;
}
