#include "learn/learn.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>

#include "support/test_support.hpp"

namespace inkhaven::learn {
namespace {

using jobs::Job;
using records::Curve;

common::Time At(const char* rfc3339) { return *common::ParseRFC3339(rfc3339); }

// A base curve whose value at every DEM value is that value, so finals can
// lie exactly on it.
const Curve kLine{{5, 20, 40, 60, 80, 99}};

struct Unit {
  int unit;
  std::string colour;
  std::vector<int> dem, sent, final;
};

// A finished real job that Usable accepts, with one final row per unit.
Job Finished(const std::string& id, const std::vector<Unit>& units) {
  Job job;
  job.ID = id;
  job.Status = records::SendStatus::Sent;
  job.SentAt = At("2024-03-15T14:00:00Z");
  job.ClosedAt = At("2024-03-15T14:03:00Z");
  job.Final = jobs::Final{};
  for (const auto& u : units) {
    job.Units.push_back(jobs::UnitPlan{u.unit, u.colour, u.dem, {}, {}, u.sent, u.sent});
    if (job.Final->Keys.size() < static_cast<size_t>(u.unit)) job.Final->Keys.resize(static_cast<size_t>(u.unit));
    job.Final->Keys[static_cast<size_t>(u.unit - 1)] = u.final;
  }
  return job;
}

// One black unit whose final at each DEM value is f(dem) and sent is the DEM value.
template <typename F>
Job BlackJob(const std::string& id, const std::vector<int>& dems, F f) {
  Unit u{1, "Bk", dems, dems, {}};
  for (int d : dems) u.final.push_back(f(d));
  return Finished(id, {u});
}

std::vector<int> Range(int from, int to) {
  std::vector<int> v;
  for (int d = from; d <= to; ++d) v.push_back(d);
  return v;
}

TEST(UsableTest, Table) {
  struct Case {
    const char* name;
    void (*change)(Job&);
    bool want;
  };
  const Case cases[] = {
      {"finished", [](Job&) {}, true},
      {"mismatch", [](Job& j) { j.Status = records::SendStatus::Mismatch; }, true},
      {"closed after 2 minutes", [](Job& j) { j.ClosedAt = At("2024-03-15T14:02:00Z"); }, false},
      {"closed after 179.9 s", [](Job& j) { j.ClosedAt = At("2024-03-15T14:02:59.9Z"); }, false},
      {"simulated", [](Job& j) { j.Simulation = true; }, false},
      {"uncertain", [](Job& j) { j.Status = records::SendStatus::Uncertain; }, false},
      {"refused", [](Job& j) { j.Status = records::SendStatus::Refused; }, false},
      {"another version's status", [](Job& j) { j.Status = records::JobStatus::FromText("sent-partly"); }, false},
      {"no final", [](Job& j) { j.Final.reset(); }, false},
      {"not sent", [](Job& j) { j.SentAt.reset(); }, false},
      {"open", [](Job& j) { j.ClosedAt.reset(); }, false},
  };
  for (const auto& c : cases) {
    Job job = Finished("j", {{1, "Bk", {10}, {10}, {12}}});
    c.change(job);
    EXPECT_EQ(Usable(job), c.want) << c.name;
    Model m = Fit({job}, {{"Bk", kLine}}, DefaultOptions());
    EXPECT_EQ(m.Colours.at("Bk").Samples, c.want ? 1 : 0) << c.name;
  }
}

TEST(FitTest, NoUsableJobsLeavesEveryColourInactiveOnItsBase) {
  Job sim = Finished("sim", {{1, "Bk", {10}, {10}, {12}}});
  sim.Simulation = true;
  Model m = Fit({sim}, records::DefaultCurves(), DefaultOptions());
  ASSERT_EQ(m.Colours.size(), 4u);
  for (const auto& [colour, cm] : m.Colours) {
    EXPECT_FALSE(cm.Active) << colour;
    EXPECT_EQ(cm.Learned, records::DefaultCurves().at(colour)) << colour;
    EXPECT_TRUE(cm.KeyOffsets.empty()) << colour;
    EXPECT_EQ(cm.MeanAbsError, 0) << colour;
  }
  EXPECT_FALSE(m.Predict("Bk", 0, 50));
  Json j = ToJson(m);
  EXPECT_EQ(common::DumpJson(j["jobsUsed"]), "[]");
  EXPECT_EQ(common::DumpJson(j["options"]), R"({"MinJobs":3,"CurvePrior":8,"KeyPrior":3,"MaxKeyOffset":5})");
  EXPECT_EQ(common::DumpJson(j["colours"]["C"]),
            R"({"colour":"C","jobs":0,"samples":0,"active":false,"base":[8.5,18.5,29.5,36.5,44.5,52],)"
            R"("learned":[8.5,18.5,29.5,36.5,44.5,52],"keyOffsets":[],"meanAbsEdit":0,"meanEdit":0,)"
            R"("editedShare":0,"meanAbsError":0,"baseAbsError":0})");
}

TEST(FitTest, FinalsOnTheBaseCurveLearnTheBaseCurve) {
  std::vector<Job> jobs;
  for (int i = 0; i < 3; ++i) jobs.push_back(BlackJob("j" + std::to_string(i), Range(0, 99), [](int d) { return d; }));
  Model m = Fit(jobs, {{"Bk", kLine}}, DefaultOptions());
  const ColourModel& bk = m.Colours.at("Bk");
  EXPECT_TRUE(bk.Active);
  EXPECT_EQ(bk.Jobs, 3);
  EXPECT_EQ(bk.Samples, 300);
  for (size_t j = 0; j < 6; ++j) EXPECT_NEAR(bk.Learned[j], kLine[j], 1e-9) << "anchor " << j;
  ASSERT_EQ(bk.KeyOffsets.size(), 100u);
  for (double o : bk.KeyOffsets) EXPECT_NEAR(o, 0, 1e-9);
  EXPECT_NEAR(bk.MeanAbsError, 0, 1e-9);
  EXPECT_EQ(bk.BaseAbsError, 0);
  EXPECT_EQ(m.JobsUsed, (std::vector<std::string>{"j0", "j1", "j2"}));
}

TEST(FitTest, ConsistentlyHigherFinalsPullTheCurveUpBelowTheTarget) {
  std::vector<Job> jobs;
  for (int i = 0; i < 3; ++i)
    jobs.push_back(BlackJob("j" + std::to_string(i), Range(1, 89), [](int d) { return d + 10; }));
  Model m = Fit(jobs, {{"Bk", kLine}}, DefaultOptions());
  const ColourModel& bk = m.Colours.at("Bk");
  for (size_t j = 0; j < 5; ++j) {
    EXPECT_GT(bk.Learned[j], kLine[j] + 5) << "anchor " << j;
    EXPECT_LT(bk.Learned[j], kLine[j] + 10) << "anchor " << j;
  }
  EXPECT_NEAR(bk.MeanEdit, 10, 1e-12);
  EXPECT_NEAR(bk.MeanAbsEdit, 10, 1e-12);
  EXPECT_EQ(bk.EditedShare, 1);
  EXPECT_NEAR(bk.BaseAbsError, 10, 1e-12);
  EXPECT_LT(bk.MeanAbsError, bk.BaseAbsError);
}

TEST(FitTest, LearnedCurveIsClampedAndNeverFalls) {
  Options weak = DefaultOptions();
  weak.CurvePrior = 1e-6;  // let the samples decide
  // DEM 12 at 0 with DEM 20 at 50 asks for a negative first anchor; DEM 50
  // at 90 with DEM 60 at 10 asks for a dip; DEM 80 at 10 with DEM 90 at 99
  // asks for far more than 99 at the last anchor.
  std::vector<int> dems, finals;
  for (auto [d, f] : std::vector<std::pair<int, int>>{{12, 0}, {20, 50}, {40, 90}, {60, 10}, {80, 10}, {90, 99}}) {
    for (int i = 0; i < 50; ++i) {
      dems.push_back(d);
      finals.push_back(f);
    }
  }
  Job job = Finished("j", {{1, "Bk", dems, dems, finals}});
  const ColourModel bk = Fit({job}, {{"Bk", kLine}}, weak).Colours.at("Bk");
  EXPECT_EQ(bk.Learned[0], 0);  // below 0 becomes 0
  EXPECT_NEAR(bk.Learned[1], 50, 1e-3);
  EXPECT_NEAR(bk.Learned[2], 90, 1e-3);
  EXPECT_EQ(bk.Learned[3], bk.Learned[2]);  // the dip is flattened
  EXPECT_EQ(bk.Learned[4], bk.Learned[2]);
  EXPECT_EQ(bk.Learned[5], 99);  // above 99 becomes 99
}

TEST(FitTest, SingularSystemKeepsTheBaseCurve) {
  Options no_prior = DefaultOptions();
  no_prior.CurvePrior = 0;
  Job job = BlackJob("j", {5, 5, 5}, [](int) { return 30; });  // only the first anchor is seen
  const ColourModel bk = Fit({job}, {{"Bk", kLine}}, no_prior).Colours.at("Bk");
  EXPECT_EQ(bk.Learned, kLine);
}

TEST(FitTest, KeyOffsetsAreShrunkAndClamped) {
  Options stiff = DefaultOptions();
  stiff.CurvePrior = 1e12;  // keep the curve on the base so offsets are plain to compute
  stiff.MinJobs = 1;
  // Five jobs of three keys each.
  // Key 0 is opened 4 more than the curve in every job: 20 / (5 + 3) = 2.5.
  // Key 1 is opened 14 more every time: clamped to +5.
  // Key 2 has only DEM 0 samples: no offset, and its prediction is 0.
  std::vector<Job> jobs;
  for (int i = 0; i < 5; ++i)
    jobs.push_back(Finished("j" + std::to_string(i), {{1, "Bk", {30, 85, 0}, {30, 85, 0}, {34, 99, 0}}}));
  // A fourth key whose final is 100 is not sampled.
  jobs[0].Units[0].DEM.push_back(50);
  jobs[0].Units[0].Sent.push_back(50);
  jobs[0].Final->Keys[0].push_back(100);
  Model m = Fit(jobs, {{"Bk", kLine}}, stiff);
  const ColourModel& bk = m.Colours.at("Bk");
  EXPECT_EQ(bk.Samples, 15) << "the DEM 0 samples count; the final of 100 does not";
  ASSERT_EQ(bk.KeyOffsets.size(), 3u);
  EXPECT_NEAR(bk.KeyOffsets[0], 2.5, 1e-6);
  EXPECT_EQ(bk.KeyOffsets[1], 5);
  EXPECT_EQ(bk.KeyOffsets[2], 0);
  EXPECT_NEAR(*m.Predict("Bk", 0, 30), 32.5, 1e-6);
  EXPECT_EQ(*m.Predict("Bk", 1, 99), 99) << "prediction is clamped at 99";
  EXPECT_EQ(*m.Predict("Bk", 1, 0), 0) << "no offset at DEM 0";
  EXPECT_NEAR(*m.Predict("Bk", 7, 30), 30, 1e-6) << "a key beyond the offsets has none";
  // statistics include the DEM 0 samples (final 0, sent 0)
  EXPECT_NEAR(bk.MeanEdit, (5 * 4 + 5 * 14) / 15.0, 1e-12);
  EXPECT_NEAR(bk.EditedShare, 10 / 15.0, 1e-12);
}

TEST(FitTest, SamplesAndJobCountsFollowTheUnitPlans) {
  Job job = Finished("two-units", {{1, "Bk", {10, 20, 30}, {10, 20}, {11, 21, 31}},  // Sent shorter: 2 samples
                                   {2, "C", {10, 20}, {10, 20}, {12}},               // final shorter: 1 sample
                                   {3, "", {10}, {10}, {10}}});                      // no colour: skipped
  job.Units.push_back(jobs::UnitPlan{4, "M", {10}, {}, {}, {10}, {10}});             // no final row for unit 4
  job.Units.push_back(jobs::UnitPlan{0, "Y", {10}, {}, {}, {10}, {10}});             // unit 0: skipped
  Job none = Finished("no-samples", {{1, "M", {}, {}, {}}});
  Job second = Finished("second", {{1, "Bk", {50}, {50}, {60}}, {2, "Bk", {50}, {50}, {60}}});
  Options opts = DefaultOptions();
  opts.MinJobs = 3;
  Model m = Fit({job, none, second}, records::DefaultCurves(), opts);
  EXPECT_EQ(m.Colours.at("Bk").Samples, 4);
  EXPECT_EQ(m.Colours.at("Bk").Jobs, 3) << "each unit plan that gave samples counts";
  EXPECT_TRUE(m.Colours.at("Bk").Active);
  EXPECT_EQ(m.Colours.at("C").Samples, 1);
  EXPECT_EQ(m.Colours.at("C").Jobs, 1);
  EXPECT_FALSE(m.Colours.at("C").Active);
  EXPECT_FALSE(m.Predict("C", 0, 10)) << "fewer jobs than MinJobs";
  EXPECT_EQ(m.Colours.at("M").Samples, 0);
  EXPECT_EQ(m.Colours.at("Y").Samples, 0);
  EXPECT_EQ(m.JobsUsed, (std::vector<std::string>{"two-units", "second"}));
  EXPECT_FALSE(m.Predict("S1", 0, 10)) << "no model for a colour without a base curve";
}

TEST(FitTest, StatisticsOfASmallJob) {
  // Base "Bk" default; sent/final pairs: (8,8) (13,15) (34,30).
  Job job = Finished("j", {{1, "Bk", {5, 12, 50}, {8, 13, 34}, {8, 15, 30}}});
  const ColourModel bk = Fit({job}, records::DefaultCurves(), DefaultOptions()).Colours.at("Bk");
  EXPECT_NEAR(bk.MeanAbsEdit, 6 / 3.0, 1e-12);
  EXPECT_NEAR(bk.MeanEdit, -2 / 3.0, 1e-12);
  EXPECT_NEAR(bk.EditedShare, 2 / 3.0, 1e-12);
  const Curve& base = records::DefaultCurves().at("Bk");
  double base_err =
      (std::fabs(base.Value(5) - 8) + std::fabs(base.Value(12) - 15) + std::fabs(base.Value(50) - 30)) / 3;
  EXPECT_NEAR(bk.BaseAbsError, base_err, 1e-12);
  double model_err =
      (std::fabs(bk.predict(0, 5) - 8) + std::fabs(bk.predict(1, 12) - 15) + std::fabs(bk.predict(2, 50) - 30)) / 3;
  EXPECT_NEAR(bk.MeanAbsError, model_err, 1e-12);
  EXPECT_FALSE(bk.Active);
}

TEST(SolveTest, KnownSystemAndSingular) {
  // x = (1, -2, 3, 0.5, 4, -1) with a matrix that needs row swaps.
  const std::array<double, 6> x{1, -2, 3, 0.5, 4, -1};
  const double m[6][6] = {{0, 2, 1, 0, 0, 0}, {3, 0, 0, 1, 0, 0}, {1, 1, 4, 0, 0, 2},
                          {0, 0, 1, 5, 1, 0}, {2, 0, 0, 0, 1, 1}, {0, 1, 0, 1, 0, 6}};
  std::array<std::array<double, 7>, 6> a{};
  for (size_t i = 0; i < 6; ++i) {
    for (size_t j = 0; j < 6; ++j) {
      a[i][j] = m[i][j];
      a[i][6] += m[i][j] * x[j];
    }
  }
  auto got = detail::solve(a);
  ASSERT_TRUE(got);
  for (size_t i = 0; i < 6; ++i) EXPECT_NEAR((*got)[i], x[i], 1e-12) << i;

  a[5] = a[4];  // two equal rows
  EXPECT_FALSE(detail::solve(a));
}

// The fit as the algorithm reads, sample by sample in the order of the jobs:
// the reference for the counted fit, which must agree with it on a mixed
// history, including DEM values outside 0..99 and a final below 0.
ColourModel SampleBySample(const std::vector<Job>& jobs, const std::string& colour, const Curve& base,
                           const Options& o) {
  struct S {
    int key, dem, final, sent;
  };
  std::vector<S> samples;
  int unit_plans = 0;
  for (const auto& job : jobs) {
    if (!Usable(job)) continue;
    for (const auto& plan : job.Units) {
      if (plan.Colour != colour || plan.Unit < 1 || static_cast<size_t>(plan.Unit) > job.Final->Keys.size()) continue;
      const auto& fin = job.Final->Keys[static_cast<size_t>(plan.Unit - 1)];
      bool any = false;
      for (size_t i = 0; i < plan.DEM.size() && i < fin.size() && i < plan.Sent.size(); ++i) {
        if (fin[i] >= 100) continue;
        samples.push_back({static_cast<int>(i), plan.DEM[i], fin[i], plan.Sent[i]});
        any = true;
      }
      unit_plans += any ? 1 : 0;
    }
  }
  ColourModel m;
  m.Jobs = unit_plans;
  m.Samples = static_cast<int>(samples.size());
  m.Learned = base;
  std::array<std::array<double, 7>, 6> a{};
  for (size_t j = 0; j < 6; ++j) {
    a[j][j] = o.CurvePrior;
    a[j][6] = o.CurvePrior * base[j];
  }
  int max_key = 0;
  for (const auto& s : samples) {
    max_key = std::max(max_key, s.key);
    auto w = detail::basisWeights(s.dem);
    for (size_t j = 0; j < 6; ++j) {
      if (w[j] == 0) continue;
      for (size_t l = 0; l < 6; ++l) a[j][l] += w[j] * w[l];
      a[j][6] += w[j] * s.final;
    }
  }
  auto x = detail::solve(a);
  double floor = 0;
  for (size_t j = 0; j < 6 && x; ++j) m.Learned[j] = floor = std::max(floor, std::clamp((*x)[j], 0.0, 99.0));
  std::vector<double> sum(static_cast<size_t>(max_key) + 1), count(sum.size());
  for (const auto& s : samples) {
    if (s.dem == 0) continue;
    sum[static_cast<size_t>(s.key)] += s.final - m.Learned.Value(s.dem);
    count[static_cast<size_t>(s.key)] += 1;
  }
  for (size_t j = 0; j < sum.size(); ++j) {
    m.KeyOffsets.push_back(std::clamp(sum[j] / (count[j] + o.KeyPrior), -o.MaxKeyOffset, o.MaxKeyOffset));
  }
  for (const auto& s : samples) {
    m.MeanAbsEdit += std::abs(s.final - s.sent);
    m.MeanEdit += s.final - s.sent;
    m.EditedShare += s.final != s.sent;
    m.MeanAbsError += std::fabs(m.predict(s.key, s.dem) - s.final);
    m.BaseAbsError += std::fabs(base.Value(s.dem) - s.final);
  }
  const double n = static_cast<double>(samples.size());
  for (double* v : {&m.MeanAbsEdit, &m.MeanEdit, &m.EditedShare, &m.MeanAbsError, &m.BaseAbsError}) *v /= n;
  return m;
}

TEST(FitTest, CountedFitAgreesWithTheSampleBySampleFitAndIgnoresJobOrder) {
  std::vector<Job> jobs;
  uint32_t r = 12345;
  auto next = [&r](int mod) {
    r = r * 1103515245u + 12345u;
    return static_cast<int>((r >> 8) % static_cast<uint32_t>(mod));
  };
  for (int j = 0; j < 60; ++j) {
    const int keys = 8 + next(20);
    Unit bk{1, "Bk", {}, {}, {}}, cy{3, "C", {}, {}, {}};
    for (Unit* u : {&bk, &cy}) {
      for (int k = 0; k < keys; ++k) {
        u->dem.push_back(next(100));
        u->sent.push_back(next(100));
        u->final.push_back(std::min(99, u->sent.back() + next(9) - 4));
      }
    }
    if (j == 7) bk.dem[2] = 140;     // read as 99
    if (j == 8) bk.dem[3] = -3;      // read as 0, yet not 0 for the offsets
    if (j == 9) bk.final[4] = -2;    // kept whole
    if (j == 10) bk.final[5] = 100;  // not a sample
    if (j == 11) cy.sent[0] = 250;
    jobs.push_back(Finished("j" + std::to_string(j), {bk, cy}));
  }
  const records::Curves base{{"Bk", records::DefaultCurves().at("Bk")}, {"C", kLine}};
  const Options o = DefaultOptions();
  const Model got = Fit(jobs, base, o);
  for (const auto& [colour, curve] : base) {
    const ColourModel want = SampleBySample(jobs, colour, curve, o);
    const ColourModel& m = got.Colours.at(colour);
    EXPECT_EQ(m.Jobs, want.Jobs) << colour;
    EXPECT_EQ(m.Samples, want.Samples) << colour;
    for (size_t j = 0; j < 6; ++j) EXPECT_NEAR(m.Learned[j], want.Learned[j], 1e-9) << colour << " anchor " << j;
    ASSERT_EQ(m.KeyOffsets.size(), want.KeyOffsets.size()) << colour;
    for (size_t k = 0; k < m.KeyOffsets.size(); ++k) EXPECT_NEAR(m.KeyOffsets[k], want.KeyOffsets[k], 1e-9) << k;
    EXPECT_EQ(m.MeanAbsEdit, want.MeanAbsEdit) << colour;  // whole numbers: exact
    EXPECT_EQ(m.MeanEdit, want.MeanEdit) << colour;
    EXPECT_EQ(m.EditedShare, want.EditedShare) << colour;
    EXPECT_NEAR(m.MeanAbsError, want.MeanAbsError, 1e-9) << colour;
    EXPECT_NEAR(m.BaseAbsError, want.BaseAbsError, 1e-9) << colour;
  }

  // The jobs in the opposite order: the same model to the last bit, only
  // the list of jobs used follows the order given.
  std::vector<Job> reversed(jobs.rbegin(), jobs.rend());
  Model back = Fit(reversed, base, o);
  EXPECT_EQ(common::DumpJson(ToJson(back.Colours.at("Bk"))), common::DumpJson(ToJson(got.Colours.at("Bk"))));
  EXPECT_EQ(common::DumpJson(ToJson(back.Colours.at("C"))), common::DumpJson(ToJson(got.Colours.at("C"))));
  auto backUsed = back.JobsUsed.ToVector();
  std::reverse(backUsed.begin(), backUsed.end());
  EXPECT_EQ(backUsed, got.JobsUsed.ToVector());
}

// A refit keeps the counts of the jobs it saw; after jobs come, change and
// go it must give what a fit from nothing gives, to the last bit.
TEST(FitterTest, GivesWhatAFitFromNothingGivesAsJobsComeChangeAndGo) {
  auto job = [](int n, int shift, int keys) {
    Unit u{1, "Bk", Range(10, 10 + keys - 1), Range(10, 10 + keys - 1), {}};
    for (int d : u.dem) u.final.push_back(std::min(99, d + shift + n % 3));
    u.dem.back() = 120 + n;  // the last key read as 99
    return std::make_shared<const Job>(Finished("j" + std::to_string(n), {u}));
  };
  std::vector<std::shared_ptr<const Job>> list;
  for (int n = 0; n < 6; ++n) list.push_back(job(n, 2, 12));
  auto wide = job(6, 4, 30);  // the widest job: its leaving must shrink the key offsets again

  const records::Curves base{{"Bk", kLine}};
  Options o = DefaultOptions();
  Fitter fitter;
  auto expectSame = [&](const char* step) {
    SCOPED_TRACE(step);
    std::vector<Job> plain;
    for (const auto& j : list) plain.push_back(*j);
    EXPECT_EQ(common::DumpJson(ToJson(fitter.Fit(list, base, o))), common::DumpJson(ToJson(Fit(plain, base, o))));
  };
  expectSame("first fit");
  list.insert(list.begin(), wide);
  expectSame("one more job");
  list[3] = job(2, -3, 12);  // job 2 changed: a new summary
  expectSame("a job changed");
  list.erase(list.begin());
  expectSame("the widest job gone");
  std::reverse(list.begin(), list.end());
  o.MinJobs = 10;
  expectSame("another order and other options");
  list.clear();
  expectSame("no jobs");
}

// Fed from a store, the fitter takes only what changed since its last fit;
// after every change it must give what a fit of the whole listing gives.
TEST(FitterTest, FedFromAStoreGivesWhatAFitOfTheListingGives) {
  test::TempDir dir;
  auto opened = jobs::Store::Open(dir / "data");
  ASSERT_TRUE(opened);
  jobs::Store& store = **opened;
  store.SetSettleTime(std::chrono::nanoseconds(0));
  auto save = [&](int n, int shift, const char* created) {
    Unit u{1, "Bk", Range(10, 21), Range(10, 21), {}};
    for (int d : u.dem) u.final.push_back(std::min(99, d + shift + n % 3));
    Job job = Finished("j" + std::to_string(n), {u});
    job.Created = At(created);
    std::filesystem::create_directories(store.JobDir(job.ID));
    ASSERT_TRUE(store.SaveJob(job));
  };
  const records::Curves base{{"Bk", kLine}};
  const Options o = DefaultOptions();
  Fitter fitter;
  auto expectSame = [&](const char* step) {
    SCOPED_TRACE(step);
    auto got = fitter.Fit(store, base, o);
    ASSERT_TRUE(got) << got.error().message();
    auto all = store.ListJobs();
    ASSERT_TRUE(all);
    EXPECT_EQ(common::DumpJson(ToJson(*got)), common::DumpJson(ToJson(Fit(*all, base, o))));
  };
  for (int n = 0; n < 4; ++n) save(n, 2, "2024-03-10T10:00:00Z");  // one time: newest by ID
  expectSame("first fit");
  save(4, 5, "2024-03-12T10:00:00Z");
  expectSame("the newest job");
  save(5, -2, "2024-03-01T10:00:00Z");
  expectSame("an older job, in the middle of the list");
  save(2, -4, "2024-03-10T10:00:00Z");
  expectSame("a job changed");
  std::filesystem::remove_all(store.JobDir("j4"));
  expectSame("the newest job gone");
  Job simulated = Finished("sim", {{1, "Bk", {10}, {10}, {30}}});
  simulated.Simulation = true;
  simulated.Created = At("2024-03-20T10:00:00Z");
  std::filesystem::create_directories(store.JobDir(simulated.ID));
  ASSERT_TRUE(store.SaveJob(simulated));
  expectSame("a job that teaches nothing");
  for (int n = 10; n < 50; ++n) {
    save(n, n % 7, "2024-03-15T10:00:00Z");
    ASSERT_TRUE(store.ListSummaries());  // listings the fitter does not see
  }
  expectSame("many jobs since the last fit");
  for (int n = 0; n < 50; ++n) std::filesystem::remove_all(store.JobDir("j" + std::to_string(n)));
  expectSame("no jobs left that teach");
}

// Copies share their entries; a change to one list leaves every copy as it was.
TEST(JobListTest, CopiesKeepTheirEntriesAndLongListsAreFreed) {
  auto job = [](const std::string& id, const char* created) {
    Job j;
    j.ID = id;
    j.Created = At(created);
    return std::make_shared<const Job>(j);
  };
  auto b = job("b", "2024-03-02T00:00:00Z"), d = job("d", "2024-03-04T00:00:00Z");
  JobList list(std::vector<std::shared_ptr<const Job>>{d, b});
  JobList before = list;
  list.InsertNewestFirst(job("c", "2024-03-03T00:00:00Z"));
  list.InsertNewestFirst(job("e", "2024-03-05T00:00:00Z"));
  list.InsertNewestFirst(job("a", "2024-03-01T00:00:00Z"));
  EXPECT_EQ(list, (std::vector<std::string>{"e", "d", "c", "b", "a"}));
  EXPECT_EQ(list.size(), 5u);
  JobList middle = list;
  EXPECT_TRUE(list.Remove(b.get()));
  EXPECT_FALSE(list.Remove(b.get()));
  EXPECT_EQ(list, (std::vector<std::string>{"e", "d", "c", "a"}));
  EXPECT_EQ(middle, (std::vector<std::string>{"e", "d", "c", "b", "a"}));
  EXPECT_EQ(before, (std::vector<std::string>{"d", "b"}));
  EXPECT_EQ(common::DumpJson(ToJson(Model{})["jobsUsed"]), "[]");

  // Freed entry by entry: a list of a million would overflow the stack if
  // each entry freed the next.
  std::vector<std::string> ids(1'000'000, "job");
  std::optional<JobList> longList(std::in_place, ids);
  EXPECT_EQ(longList->size(), ids.size());
  longList.reset();
}

TEST(SolveTest, BasisWeights) {
  struct Case {
    int dem;
    std::array<double, 6> want;
  };
  const Case cases[] = {
      {0, {0, 0, 0, 0, 0, 0}},     {-4, {0, 0, 0, 0, 0, 0}},     {1, {0.2, 0, 0, 0, 0, 0}}, {5, {1, 0, 0, 0, 0, 0}},
      {8, {0.8, 0.2, 0, 0, 0, 0}}, {50, {0, 0, 0.5, 0.5, 0, 0}}, {99, {0, 0, 0, 0, 0, 1}},  {250, {0, 0, 0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    auto w = detail::basisWeights(c.dem);
    for (size_t j = 0; j < 6; ++j) EXPECT_DOUBLE_EQ(w[j], c.want[j]) << "DEM " << c.dem << " weight " << j;
  }
}

}  // namespace
}  // namespace inkhaven::learn
