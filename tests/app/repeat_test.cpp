#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/internal.hpp"
#include "app/operations.hpp"
#include "app_fixture.hpp"
#include "common/codec.hpp"
#include "learn/learn.hpp"
#include "ppf/ppf_writer.hpp"

namespace inkhaven::app::test {

using internal::applyRepeat;
using internal::RepeatPlan;

namespace {

using ::testing::_;
using ::testing::Return;

std::string StandardPPF(int seed = 0) {
  ppf::JobSpec spec;
  spec.width = 800;
  spec.height = 1040;
  std::string ppf = ppf::MakePPF(spec);
  // Another file of the same picture: one comment line more.
  if (seed != 0) ppf += "\n%" + std::to_string(seed) + "\n";
  return ppf;
}

class RepeatTest : public AppFixture {
 protected:
  // A job sent on the simulated press from the standard PPF, whose operator
  // then opened key 3 of unit 1 by 5: its "live" final values differ from
  // what was sent in that key only.
  struct SentJob {
    Prepared prepared;
    std::string id;
  };
  SentJob SendChanged(App& app) {
    auto p = app.PreparePPFData("Flyer.ppf", common::Base64Encode(StandardPPF()));
    EXPECT_TRUE(p) << (p ? "" : p.error().message());
    auto sent = app.SendToMachine(Planned(*p));
    EXPECT_TRUE(sent && sent->Transmitted);
    EXPECT_TRUE(app.SimulateOperator(1, 3, 5));
    return {*p, sent ? sent->JobID : ""};
  }
};

// The kept copy of the PPF is prepared again; the plan starts from the
// operator's final values, and the new job is sent and stored like any other.
TEST_F(RepeatTest, KeptCopyGivesAPlanFromTheFinalValues) {
  auto app = Start();
  ConnectSimulator(*app);
  SentJob first = SendChanged(*app);
  const int64_t nextID = app->currentSettings().NextFileID;

  auto again = app->RepeatJob(first.id, true);
  ASSERT_TRUE(again) << again.error().message();
  ASSERT_TRUE(again->has_value()) << "the kept copy needs no dialog";
  const Prepared& p = **again;
  EXPECT_EQ(p.FileID, nextID) << "a repeat is a new preparation with a new file id";
  EXPECT_EQ(p.PPFName, "Flyer.ppf");
  ASSERT_TRUE(p.RepeatOf);
  EXPECT_EQ(p.RepeatOf->JobID, first.id);
  EXPECT_EQ(p.RepeatOf->Units, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(p.LearningNote, "The keys start from the final values of that job, not from the curves.");
  ASSERT_EQ(p.Units.size(), first.prepared.Units.size());
  std::vector<int> want = first.prepared.Units[0].Planned;
  want[2] += 5;
  EXPECT_EQ(p.Units[0].Planned, want);
  EXPECT_EQ(p.Units[1].Planned, first.prepared.Units[1].Planned);
  EXPECT_EQ(p.Units[0].Base.size(), p.Units[0].Planned.size()) << "the curve values stay for the hints";
  Json j = ToJson(p);
  EXPECT_EQ(j["repeatOf"]["jobId"], first.id);
  EXPECT_EQ(j["repeatOf"]["simulation"], true);

  auto sent = app->SendToMachine(Planned(p));
  ASSERT_TRUE(sent) << sent.error().message();
  ASSERT_TRUE(sent->Transmitted);
  auto stored = app->viewFor(true).store->LoadJob(sent->JobID);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Units[0].Planned, want);
  EXPECT_EQ(stored->Units[0].Sent, want);
  EXPECT_FALSE(stored->LearningApplied);

  // Learning takes such a record as it takes any finished real job.
  jobs::Job job = *stored;
  job.Simulation = false;
  job.ClosedAt = *job.SentAt;
  job.ClosedAt->at += std::chrono::minutes(10);
  job.Final = jobs::Final{*job.ClosedAt, job.SentKeys, {}, "readings", 0, 2};
  EXPECT_TRUE(learn::Usable(job));
  learn::Model m = learn::Fit({job}, app->currentSettings().Curves, learn::DefaultOptions());
  EXPECT_EQ(m.JobsUsed.ToVector(), std::vector<std::string>{job.ID});
}

// Without a kept copy the operator opens the PPF; the App takes only the
// file the job was made from, and a wrong file uses up no file id.
TEST_F(RepeatTest, WithoutKeptCopyTheOperatorOpensTheSamePPF) {
  auto app = Start({{"keepPpf", false}});
  auto dialogs = std::make_shared<FakeDialogs>();
  app->startup(ShellContext{dialogs, events_.sink()});
  ConnectSimulator(*app);
  SentJob first = SendChanged(*app);

  const fs::path right = dir_ / "in" / "Flyer.ppf";
  const fs::path wrong = dir_ / "in" / "Flyer-v2.ppf";
  Spit(right, StandardPPF());
  Spit(wrong, StandardPPF(2));
  EXPECT_CALL(*dialogs, OpenFile("Open the PPF of Flyer", _, _))
      .WillOnce(Return(std::string()))
      .WillOnce(Return(wrong.string()))
      .WillOnce(Return(right.string()));

  const int64_t nextID = app->currentSettings().NextFileID;
  auto cancelled = app->RepeatJob(first.id, true);
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(cancelled->has_value());

  const std::string notThat =
      "this is not the PPF the job was made from (its content differs); open it as a new job instead";
  auto refused = app->RepeatJob(first.id, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), notThat);
  auto refusedData = app->RepeatJobData(first.id, true, "x/Flyer-v2.ppf", common::Base64Encode(StandardPPF(2)));
  ASSERT_FALSE(refusedData);
  EXPECT_EQ(refusedData.error().message(), notThat);
  EXPECT_EQ(app->currentSettings().NextFileID, nextID);

  auto opened = app->RepeatJob(first.id, true);
  ASSERT_TRUE(opened) << opened.error().message();
  ASSERT_TRUE(opened->has_value());
  EXPECT_EQ((*opened)->PPFPath, right.string());
  EXPECT_EQ((*opened)->Units[0].Planned[2], first.prepared.Units[0].Planned[2] + 5);

  auto uploaded = app->RepeatJobData(first.id, true, "C:\\in\\Flyer.ppf", common::Base64Encode(StandardPPF()));
  ASSERT_TRUE(uploaded) << uploaded.error().message();
  EXPECT_EQ(uploaded->PPFName, "Flyer.ppf");
  ASSERT_TRUE(uploaded->RepeatOf);
}

// The conversion's key walk reaches the page with the job: for the standard
// 800 x 1040 image and the carried press (rotate 90, 16 keys of 63 lines)
// the walk runs from key 16 down to key 1 over the image's 1040 rows, and the
// DEM counts its keys from the other end, so the DEM's key 1 is the walk's
// key 16, at the image's first rows.
TEST_F(RepeatTest, PreparedJobCarriesTheKeyWalkOfItsConversion) {
  auto app = Start();
  auto p = app->PreparePPFData("Flyer.ppf", common::Base64Encode(StandardPPF()));
  ASSERT_TRUE(p) << p.error().message();
  ASSERT_TRUE(p->KeyZones);
  const KeyZones& z = *p->KeyZones;
  EXPECT_EQ(z.Keys, p->Zones);
  EXPECT_EQ(z.Lines, 1040);
  EXPECT_EQ(z.WidthFirst, 63);
  EXPECT_EQ(z.WidthNormal, 63);
  EXPECT_EQ(z.WidthLast, 63);
  EXPECT_EQ(z.Start, 16);
  EXPECT_EQ(z.End, 1);
  EXPECT_EQ(z.Step, -1);
  EXPECT_EQ(z.RowStart, 63);
  EXPECT_EQ(z.RowEnd, 0);
  EXPECT_FALSE(z.PreviewReversed);
  EXPECT_FALSE(z.Key1Leftmost);
  EXPECT_EQ(ToJson(*p)["keyZones"]["keyLines"], Json::parse("[63,63,63]"));
  // A job prepared from a DEM alone has no walk to show.
  EXPECT_FALSE(ToJson(PrepareStandard(*app)).contains("keyZones"));
}

TEST(ApplyRepeat, UnitsThatFitAndRefusals) {
  auto unit = [](int n, const std::string& colour) {
    PreparedUnit u;
    u.Unit = n;
    u.Colour = colour;
    u.DEM = {10, 20, 30};
    u.Base = {1, 2, 3};
    u.Learned = {1.5, 2.5, 3.5};
    u.Planned = {2, 3, 4};
    u.LearningUsed = true;
    return u;
  };
  Prepared p;
  p.Zones = 3;
  p.Units = {unit(1, "Bk"), unit(2, "C"), unit(3, "M")};
  p.LearningNote = "Learned operator corrections are used for Bk, C, M.";

  RepeatPlan r;
  r.zones = 3;
  r.finals[1] = {"Bk", {7, 120, -4}};  // readings beyond the key range are clamped
  r.finals[2] = {"Y", {9, 9, 9}};      // unit 2 prints cyan now
  r.finals[3] = {"M", {5, 6, 7}};
  ASSERT_TRUE(applyRepeat(p, r));
  EXPECT_EQ(p.Units[0].Planned, (std::vector<int>{7, 99, 0}));
  EXPECT_FALSE(p.Units[0].LearningUsed);
  EXPECT_TRUE(p.Units[0].Learned.empty());
  EXPECT_EQ(p.Units[1].Planned, (std::vector<int>{2, 3, 4})) << "another colour keeps its own plan";
  EXPECT_TRUE(p.Units[1].LearningUsed);
  EXPECT_EQ(p.Units[2].Planned, (std::vector<int>{5, 6, 7}));
  EXPECT_EQ(p.RepeatOf->Units, (std::vector<int>{1, 3}));
  EXPECT_EQ(p.LearningNote,
            "The keys of units 1, 3 start from the final values of that job; the other units are planned as usual.");

  Prepared q;
  q.Zones = 16;
  q.Units = {unit(1, "Bk")};
  EXPECT_EQ(applyRepeat(q, r).error().message(),
            "the job had 3 keys per unit and this PPF gives 16; its values cannot be used");
  RepeatPlan other;
  other.finals[1] = {"C", {1, 2, 3}};
  Prepared s;
  s.Zones = 3;
  s.Units = {unit(1, "Bk")};
  EXPECT_THAT(applyRepeat(s, other).error().message(), ::testing::StartsWith("no unit prints the colour"));
}

TEST_F(RepeatTest, JobWithoutFinalValuesCannotBeRepeated) {
  auto app = Start();
  auto store = app->viewFor(false).store;
  auto job = store->NewJob("Refused", common::Now());
  ASSERT_TRUE(job);
  job->Status = records::SendStatus::Refused;
  job->Units = {jobs::UnitPlan{1, "C", {30}, {10}, {}, {10}, {10}}};
  ASSERT_TRUE(store->SaveJob(*job));
  auto r = app->RepeatJob(job->ID, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "this job has no final values to use again");
}

TEST_F(RepeatTest, SaveCSVWritesTheChosenFileOrNothing) {
  auto app = Start();
  auto dialogs = std::make_shared<FakeDialogs>();
  app->startup(ShellContext{dialogs, events_.sink()});
  const fs::path out = dir_ / "out" / "job.csv";
  fs::create_directories(out.parent_path());
  EXPECT_CALL(*dialogs, SaveFile("Export the job's values", "", "Flyer.csv", _))
      .WillOnce(Return(std::string()))
      .WillOnce(Return(out.string()));
  auto cancelled = app->SaveCSV("Flyer.csv", "a,b\n");
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(*cancelled, "");
  EXPECT_FALSE(fs::exists(out));
  auto saved = app->SaveCSV("Flyer.csv", "a,b\n1,2\n");
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(*saved, out.string());
  EXPECT_EQ(Slurp(out), "a,b\n1,2\n");
}

}  // namespace
}  // namespace inkhaven::app::test
