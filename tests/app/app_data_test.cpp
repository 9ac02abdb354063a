/*
 * Tests how the App treats its data folder: what it cleans up and reads at start, which settings
 * reach settings.json, and how real and simulated jobs stay apart. Several tests fill a store or
 * write files first and then call Start, because the App picks these up as it opens its folders.
 * Results are read back from the App's own answers, the events logged in events_ and the files on
 * disk. ConnectSimulator waits for the first reading, so checks made after it have a settled
 * start.
 */
#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/operations.hpp"
#include "app_fixture.hpp"
#include "app/internal.hpp"
#include "common/utf16.hpp"
#include "common/version.hpp"
#include "ppf/ppf_writer.hpp"

namespace inkhaven::app::test {

using internal::LoadedSettings;
using internal::loadSettings;

namespace {

using AppDataTest = AppFixture;

// A finished real job that learning accepts: sent, closed with final
// settings, open for ten minutes.
jobs::Job FinishedJob(jobs::Store& store, int64_t fileID, bool usable) {
  common::Time t0 = common::Now();
  auto job = store.NewJob("Real " + std::to_string(fileID), t0);
  EXPECT_TRUE(job);
  job->FileID = fileID;
  job->Zones = 2;
  // The status alone sets a refused job apart; it still gets a closing time and final settings, so
  // a test that counts both kinds sees the effect of the status.
  job->Status = usable ? records::SendStatus::Sent : records::SendStatus::Refused;
  job->SentAt = t0;
  // Colour C alone, so these jobs count for cyan; each filled list holds two values to match Zones
  // = 2.
  job->Units = {jobs::UnitPlan{1, "C", {30, 60}, {10, 20}, {}, {10, 20}, {10, 20}}};
  common::Time closed = t0;
  closed.at += std::chrono::minutes(10);
  job->ClosedAt = closed;
  job->Final = jobs::Final{closed, {{12, 22}}, {30}, "readings", 0, 3};
  EXPECT_TRUE(store.SaveJob(*job));
  return *job;
}

// Temporary files of writes that a killed program never finished are removed
// when their folders are opened: only our own names, and only when they have
// not changed for a while (a write under way is never touched).
TEST_F(AppDataTest, StaleTemporaryFilesAreRemovedWhenTheFoldersOpen) {
  auto store = jobs::Store::Open(dataDir());
  ASSERT_TRUE(store);
  auto job = FinishedJob(**store, 9000, true);
  const fs::path jobDir = (*store)->JobDir(job.ID);
  const fs::path config = settingsPath().parent_path();
  const fs::path sim = dataDir() / "simulation";
  fs::create_directories(config);
  fs::create_directories(sim);
  struct File {
    fs::path path;
    bool old, removed;
  };
  // The old files to be removed have a name followed by ten digits and ".tmp". The old ones that
  // stay each break that pattern: an extra ending, five digits, no digits, or nothing before the
  // number. The two fresh files have a fitting name and stay for their age alone.
  const File files[] = {
      {config / "settings-0123456789.tmp", true, true},
      {config / "settings-0123456789.tmp.keep", true, false},
      {config / "settings-12345.tmp", true, false},
      {config / "settings-9876543210.tmp", false, false},  // being written now
      {dataDir() / "state.json.0123456789.tmp", true, true},
      {sim / "state.json.0123456789.tmp", true, true},
      {jobDir / "input.ppf.gz.0123456789.tmp", true, true},
      {jobDir / "job.json.0123456789.tmp", true, true},
      {jobDir / "JOB.dem.0123456789.tmp", true, true},
      {jobDir / "job.json.9876543210.tmp", false, false},
      {jobDir / "notes.tmp", true, false},
      {jobDir / ".0123456789.tmp", true, false},
  };
  const auto longAgo = fs::file_time_type::clock::now() - std::chrono::hours(2);
  for (const auto& f : files) {
    Spit(f.path, "partial");
    // Must follow the write, which sets the time to now.
    if (f.old) fs::last_write_time(f.path, longAgo);
  }
  // The files must be in place by now, since the clean-up runs as the App opens its folders.
  auto app = Start();
  for (const auto& f : files) EXPECT_EQ(fs::exists(f.path), !f.removed) << f.path;
  EXPECT_TRUE(fs::exists(jobDir / "job.json"));
}

// The stored id 9000 makes the next one 9001. Start writes no file id into settings.json, so
// reading that file again gives the default 7234 as long as nothing has saved the raised value.
TEST_F(AppDataTest, StoreFileIdsRaiseTheNextFileId) {
  auto store = jobs::Store::Open(dataDir());
  ASSERT_TRUE(store);
  FinishedJob(**store, 9000, true);
  auto app = Start();
  EXPECT_EQ(app->currentSettings().NextFileID, 9001);
  EXPECT_EQ(loadSettings(settingsPath()).settings.NextFileID, 7234) << "raised in memory only";
}

// A stored job with the last file id: the next id wraps instead of leaving
// the range, so settings.json stays usable at the next start.
TEST_F(AppDataTest, LastFileIdInTheStoreKeepsTheNextInRange) {
  auto store = jobs::Store::Open(dataDir());
  ASSERT_TRUE(store);
  FinishedJob(**store, 99999999, true);
  auto app = Start();
  // 99999999 + 1 would need nine digits; numbering goes back to 7234, the default.
  EXPECT_EQ(app->currentSettings().NextFileID, 7234);
  ASSERT_TRUE(app->persist());
  // The first App is closed before another opens the same files. Start would write settings.json
  // anew, so newApp is called directly to read what persist wrote.
  app.reset();
  app = newApp(nullptr, events_.sink(), settingsPath());
  EXPECT_EQ(app->settingsError(), "");
  EXPECT_EQ(app->currentSettings().DataDir, dataDir().string());
}

// A regular file stands where the folder should be, so the store cannot open. The App starts all
// the same and reports the reason in StoreError, while the job operations answer with one fixed
// message.
TEST_F(AppDataTest, UnusableDataFolderIsReportedAndJobOperationsRefuse) {
  Spit(dir_ / "blocker", "a file where the data folder should be");
  auto app = Start({{"dataDir", (dir_ / "blocker").string()}});
  AppState st = app->GetAppState();
  EXPECT_TRUE(st.StoreError.starts_with("data folder " + (dir_ / "blocker").string() + ": ")) << st.StoreError;
  EXPECT_EQ(ToJson(st)["storeError"], st.StoreError);
  EXPECT_EQ(app->ListJobs(false).error().message(), "the data folder is not available");
  EXPECT_EQ(app->GetJob("x", true).error().message(), "the data folder is not available");
  EXPECT_EQ(app->OpenJobFolder("x", false).error().message(), "the data folder is not available");

  // A good folder saved in the settings opens the stores and clears the error.
  Settings s = app->currentSettings();
  s.DataDir = dataDir().string();
  ASSERT_FALSE(app->SaveSettings(s).err);
  EXPECT_EQ(app->GetAppState().StoreError, "");
  EXPECT_TRUE(app->ListJobs(false));
  // And a bad one is refused, keeping the good one open.
  s.DataDir = (dir_ / "blocker" / "below").string();
  // No folder can be made below a regular file, so this save fails. Unlike a failed write of
  // settings.json, it leaves the old settings in use.
  SettingsOutcome bad = app->SaveSettings(s);
  ASSERT_TRUE(bad.err);
  EXPECT_TRUE(bad.err->message().starts_with("data folder " + s.DataDir + ": ")) << bad.err->message();
  EXPECT_EQ(app->currentSettings().DataDir, dataDir().string());
  EXPECT_TRUE(app->ListJobs(false));
}

TEST_F(AppDataTest, ReadingsAreTrackedEvenWhenUnchanged) {
  auto app = Start();
  ConnectSimulator(*app);
  EXPECT_EQ(events_.count("jobs"), 1u);
  EXPECT_GE(events_.count("machine"), 1u);
  EXPECT_TRUE(app->currentSettings().Simulation);

  // The poll interval of 600 seconds keeps further background readings out, so after the first
  // reading back() is the one the test itself caused.
  auto tracked = events_.payloads("tracked");
  EXPECT_EQ(tracked.back()["jobId"], "") << "no active job: the unassigned log";
  EXPECT_EQ(tracked.back()["changes"], true);
  auto [state, err] = app->ReadNow();
  ASSERT_FALSE(err);
  tracked = events_.payloads("tracked");
  EXPECT_EQ(tracked.back()["changes"], false) << "the same reading again";
  EXPECT_TRUE(fs::exists(dataDir() / "simulation" / "unassigned" / "readings.jsonl"));
  EXPECT_FALSE(fs::exists(dataDir() / "unassigned" / "readings.jsonl")) << "simulated readings stay in their track";

  ASSERT_TRUE(app->SimulateRestart());
  EXPECT_EQ(events_.payloads("tracked").back()["changes"], true);
  EXPECT_TRUE(app->GetAppState().Machine.Last->IsReset());

  size_t jobsBefore = events_.count("jobs");
  EXPECT_FALSE(app->Disconnect().Connected);
  EXPECT_EQ(events_.count("jobs"), jobsBefore + 1);
}

// A failed Connect leaves port and mode as they were, although the call asked for another port and
// no simulation.
TEST_F(AppDataTest, FailedConnectChangesNoSettings) {
  auto app = Start({{"port", "/dev/ttyS0-old"}});
  auto [state, err] = app->Connect((dir_ / "no-such-port").string(), false);
  EXPECT_TRUE(err);
  EXPECT_FALSE(state.Connected);
  EXPECT_EQ(app->currentSettings().Port, "/dev/ttyS0-old");
  EXPECT_TRUE(app->currentSettings().Simulation);
  EXPECT_EQ(events_.count("jobs"), 0u);
}

TEST_F(AppDataTest, AppStateShowsTheTrackOfTheConnection) {
  // A real job is active; the simulator is connected: its track has none.
  auto store = jobs::Store::Open(dataDir());
  ASSERT_TRUE(store);
  jobs::Job real = FinishedJob(**store, 100, true);
  ASSERT_TRUE((*store)->SetActive(real.ID));
  auto app = Start();
  EXPECT_EQ(app->GetAppState().Active->ID, real.ID) << "disconnected: the real track";
  ConnectSimulator(*app);
  // The active job belongs to the real track, so the simulator's state has none; in JSON the key
  // is left out instead of being null.
  EXPECT_FALSE(app->GetAppState().Active);
  EXPECT_FALSE(ToJson(app->GetAppState()).contains("active"));
}

TEST_F(AppDataTest, LearningCountsUsableRealJobs) {
  auto app = Start();
  LearningInfo none = app->GetLearning();
  EXPECT_EQ(none.RealJobs, 0);
  EXPECT_EQ(none.UsableJobs, 0);
  ASSERT_EQ(none.Colours.size(), 4u);
  EXPECT_EQ(none.Colours[0].Colour, "Bk");
  EXPECT_FALSE(none.Colours[1].Active);
  Json j = ToJson(none);
  EXPECT_EQ(j["anchors"], Json::parse("[5,20,40,60,80,99]"));
  EXPECT_EQ(j["defaults"].size(), 4u);

  // Jobs go in through the App's own real store, so the next GetLearning counts them without a
  // restart.
  Track t = app->viewFor(false);
  for (int i = 0; i < 3; ++i) FinishedJob(*t.store, 500 + i, true);
  // Counts as a real job but not as usable, which makes 4 and 3 below.
  FinishedJob(*t.store, 600, false);
  LearningInfo info = app->GetLearning();
  EXPECT_EQ(info.RealJobs, 4);
  EXPECT_EQ(info.UsableJobs, 3);
  EXPECT_TRUE(info.Colours[1].Active) << "three usable cyan jobs reach the default start";
  EXPECT_EQ(info.Colours[1].Jobs, 3);
}

// Wrong calls come back as error values with an exact text; where an argument is named, its place
// is counted from 1.
TEST_F(AppDataTest, BridgeChecksArgumentsOfEveryOperation) {
  auto app = Start();
  Bridge b;
  RegisterOperations(b, *app);
  for (const char* op : {"GetAppState",      "ListPorts",          "Connect",        "Disconnect",    "ReadNow",
                         "SimulateOperator", "SimulateRestart",    "SetRollerModes", "OpenPPF",       "PreparePPFData",
                         "SendToMachine",    "ListJobs",           "GetJob",         "OpenJobFolder", "OpenDataFolder",
                         "GetLearning",      "GetDefaultSettings", "SaveSettings",   "ChooseFolder",  "PreparePPFFile",
                         "RepeatJob",        "RepeatJobData",      "SaveCSV"}) {
    EXPECT_TRUE(b.Has(op)) << op;
  }
  EXPECT_EQ(b.Call("SendToMachine", Json::array()).error().message(), "SendToMachine expects 1 argument, got 0");
  EXPECT_EQ(b.Call("Connect", Json::parse("[1, true]")).error().message(), "argument 1 of Connect must be a text");
  // Taken as a folder name, this id would lead out of the jobs folder; it is refused as invalid,
  // not looked up and reported as missing.
  EXPECT_EQ(b.Call("GetJob", Json::parse(R"(["../../etc", false])")).error().message(), "invalid job id \"../../etc\"");
  EXPECT_EQ(b.Call("RepeatJob", Json::parse(R"(["../../etc", false])")).error().message(),
            "invalid job id \"../../etc\"");
  EXPECT_EQ(b.Call("RepeatJobData", Json::parse(R"(["x", false, "a.ppf"])")).error().message(),
            "RepeatJobData expects 4 arguments, got 3");
  // The key is the text "1", which is not converted to a number.
  EXPECT_EQ(b.Call("SendToMachine", Json::parse(R"([{"preparedId":"x","keys":[["1"]]}])")).error().message(),
            "every key value must be a whole number");
  auto state = b.Call("GetAppState", Json::array());
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["version"], common::kVersion);
  EXPECT_EQ((*state)["dataDir"], dataDir().string());
  // The settings choose simulation here, but no simulator is connected, and the connection is what
  // counts.
  EXPECT_EQ(b.Call("SimulateOperator", Json::parse("[1, 1, 1]")).error().message(), "only available in simulation");
}

}  // namespace
}  // namespace inkhaven::app::test

namespace inkhaven::app::test {

using internal::LoadedSettings;
using internal::loadSettings;

namespace {

// A folder given by dataDirOverride is used for this run, while settings.json keeps the folder it
// had, even when the App rewrites the file for another reason.
TEST_F(AppDataTest, RunOnlyDataFolderIsNeverSaved) {
  AppOptions options;
  options.dataDirOverride = (dir_ / "run").string();
  auto app = Start(Json::object(), options);
  EXPECT_EQ(app->GetAppState().DataDir, (dir_ / "run").string());
  EXPECT_TRUE(fs::is_directory(dir_ / "run" / "jobs"));
  ConnectSimulator(*app);  // writes settings.json
  EXPECT_EQ(loadSettings(settingsPath()).settings.DataDir, dataDir().string());

  // These settings name the run folder, as a page would send them back unchanged. Saving them must
  // not turn the override into the stored choice; a different folder, as set below, does get
  // stored.
  Settings s = app->currentSettings();
  s.PollSeconds = 20;
  ASSERT_FALSE(app->SaveSettings(s).err);
  EXPECT_EQ(loadSettings(settingsPath()).settings.DataDir, dataDir().string()) << "the same run-only folder";
  s.DataDir = (dir_ / "chosen").string();
  ASSERT_FALSE(app->SaveSettings(s).err);
  EXPECT_EQ(loadSettings(settingsPath()).settings.DataDir, s.DataDir) << "a folder the operator chose is saved";
}

// Folders and files named in UTF-8, as settings.json, the page and the file
// dialogs give them, with letters that no one ANSI code page holds.
TEST_F(AppDataTest, FoldersAndFilesNamedInAnyScript) {
  using common::PathFromUtf8;
  using common::PathUtf8;
  const fs::path base = dir_.path() / PathFromUtf8("Jobs Ü Ж 漢");
  const fs::path settings = base / PathFromUtf8("Réglages") / "settings.json";
  const std::string data = PathUtf8(base / PathFromUtf8("Données 印刷"));
  Spit(settings, common::DumpJson(Json{{"dataDir", data}, {"pollSeconds", 600}}, 2));
  // Start would use settingsPath(), so newApp is given this settings file directly.
  auto app = newApp(nullptr, events_.sink(), settings);
  EXPECT_EQ(app->settingsError(), "");
  AppState st = app->GetAppState();
  EXPECT_EQ(st.StoreError, "");
  EXPECT_EQ(st.DataDir, data);
  EXPECT_TRUE(fs::is_directory(PathFromUtf8(data) / "simulation" / "jobs"));

  // A PPF opened by its path, sent to the simulator: the job lands in that folder.
  const fs::path ppf = base / PathFromUtf8("Eingang Ж") / "job.ppf";
  ppf::JobSpec spec;
  spec.width = 800;
  spec.height = 1040;
  Spit(ppf, ppf::MakePPF(spec));
  auto p = app->PreparePPFFile(PathUtf8(ppf));
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->PPFPath, PathUtf8(ppf));
  EXPECT_EQ(p->PPFName, "job.ppf");
  ConnectSimulator(*app);
  auto sent = app->SendToMachine(Planned(*p));
  ASSERT_TRUE(sent) << sent.error().message();
  auto detail = app->GetJob(sent->JobID, true);
  ASSERT_TRUE(detail) << detail.error().message();
  // Compared as paths, so that a different separator in the text does not matter.
  EXPECT_EQ(PathFromUtf8(detail->Folder), PathFromUtf8(data) / "simulation" / "jobs" / sent->JobID);
  EXPECT_TRUE(fs::exists(PathFromUtf8(detail->Folder) / "job.json"));
  auto listed = app->ListJobs(true);
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(listed->size(), 1u);

  // Another folder chosen on the page is opened and saved as it was given.
  Settings s = app->currentSettings();
  s.DataDir = PathUtf8(base / PathFromUtf8("Archiv Ω"));
  ASSERT_FALSE(app->SaveSettings(s).err);
  EXPECT_TRUE(fs::is_directory(PathFromUtf8(s.DataDir) / "jobs"));
  LoadedSettings saved = loadSettings(settings);
  EXPECT_FALSE(saved.err);
  EXPECT_EQ(saved.settings.DataDir, s.DataDir);
}

}  // namespace
}  // namespace inkhaven::app::test
