/*
 * Runs prepared jobs through SendToMachine, mainly against the simulated press, and checks the
 * result, the state shown to the page and the files on disk. A case starts an App, connects,
 * prepares a job and sends its planned keys; the connection has to come before the send, and a
 * later send closes the job before it. Write faults come from a global hook, which has to be
 * cleared again, or from a FaultyFileSystem handed to one App. A gated port holds a send while it
 * runs.
 */
#include <atomic>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/internal.hpp"
#include "app/operations.hpp"
#include "app_fixture.hpp"
#include "common/codec.hpp"
#include "common/files.hpp"
#include "jobs/readlog.hpp"
#include "protocol/simulator.hpp"
#include "jobs/faulty_file_system.hpp"
#include "jobs/internal.hpp"

namespace inkhaven::app::test {

using internal::exportDEM;

namespace {

using SendTest = AppFixture;

// The whole road of a job on the simulated press: send, an operator change,
// the next send closing the first job with its final settings.
TEST_F(SendTest, SendFollowChangeAndCloseOnNextSend) {
  auto app = Start();
  ConnectSimulator(*app);
  Prepared p = PrepareStandard(*app);
  ASSERT_EQ(p.Units.size(), 4u);

  auto sent = app->SendToMachine(Planned(p));
  ASSERT_TRUE(sent) << sent.error().message();
  EXPECT_EQ(ToText(sent->Status), "sent") << sent->Message;
  EXPECT_TRUE(sent->Transmitted);
  EXPECT_TRUE(sent->Simulation);
  EXPECT_EQ(sent->ExportNote, "") << "the simulator never gets an export";
  EXPECT_EQ(sent->SentKeys[0], p.Units[0].Planned);

  fs::path folder = dataDir() / "simulation" / "jobs" / sent->JobID;
  for (const char* f : {"job.json", "input.ppf.gz", "readings.jsonl"}) EXPECT_TRUE(fs::exists(folder / f)) << f;
  EXPECT_TRUE(fs::exists(folder / jobs::internal::storedName("JOB.DEM")));
  EXPECT_FALSE(fs::exists(dataDir() / "jobs" / sent->JobID)) << "simulation jobs stay out of the real store";
  EXPECT_FALSE(app->preparedByID(p.ID)) << "a transmitted job is no longer prepared";
  EXPECT_EQ(app->GetAppState().Active->ID, sent->JobID);

  // The operator opens key 3 of unit 1 by 5: a change line, a "live" final.
  ASSERT_TRUE(app->SimulateOperator(1, 3, 5));
  // SimulateOperator counts units and keys from 1, the lists count from 0: unit 1, key 3 is index
  // 2 of Units[0] below.
  auto log = jobs::ReadLog(folder / "readings.jsonl");
  ASSERT_TRUE(log);
  ASSERT_FALSE(log->empty());
  EXPECT_EQ(log->front().Kind, "event");
  EXPECT_EQ(log->front().Event, "job-loaded");
  EXPECT_EQ(log->back().Kind, "change");
  EXPECT_EQ(log->back().Changes, 1);

  // The job is still open, so its final values are the press's present ones, marked live. Change
  // is the final value minus the sent one: planned + 5 gives 5, and an untouched unit has 16
  // zeros, not an empty list.
  auto detail = app->GetJob(sent->JobID, true);
  ASSERT_TRUE(detail) << detail.error().message();
  EXPECT_EQ(detail->FinalSource, "live");
  EXPECT_EQ(detail->Summary.KeysChanged, 1);
  EXPECT_EQ(detail->Units[0].Change[2], 5);
  EXPECT_EQ(detail->Units[0].Final[2], p.Units[0].Planned[2] + 5);
  EXPECT_EQ(detail->Units[1].Change, std::vector<int>(16, 0));

  Prepared next = PrepareStandard(*app, "Second.ppf");
  // This send closes the first job, whose source turns from live to readings: its final values are
  // now the recorded ones and no longer follow the press.
  auto second = app->SendToMachine(Planned(next));
  ASSERT_TRUE(second);
  ASSERT_EQ(ToText(second->Status), "sent");
  auto first = app->GetJob(sent->JobID, true);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->Summary.Closed);
  EXPECT_FALSE(first->Summary.Active);
  EXPECT_EQ(first->FinalSource, "readings");
  EXPECT_EQ(first->Units[0].Change[2], 5);
  EXPECT_EQ(app->GetAppState().Active->ID, second->JobID);
  EXPECT_GE(events_.count("jobs"), 3u);  // connect and two sends
}

TEST_F(SendTest, SimulationJobEndsWithItsSimulation) {
  auto app = Start();
  ConnectSimulator(*app);
  Prepared p = PrepareStandard(*app);
  auto sent = app->SendToMachine(Planned(p));
  ASSERT_TRUE(sent) << sent.error().message();
  ASSERT_TRUE(app->SimulateOperator(1, 3, 5));
  EXPECT_FALSE(app->GetAppState().SimulationEnded) << "nothing ended while connected";

  // Disconnecting closes the simulated job with the final values it had, so the operator's change
  // is kept.
  app->Disconnect();
  AppState after = app->GetAppState();
  ASSERT_TRUE(after.SimulationEnded) << "the last simulation job stays on show";
  EXPECT_EQ(after.SimulationEnded->ID, sent->JobID);
  EXPECT_TRUE(after.SimulationEnded->Closed);
  EXPECT_TRUE(after.SimulationEnded->HasFinal);
  EXPECT_EQ(after.SimulationEnded->KeysChanged, 1);
  EXPECT_FALSE(after.Active) << "disconnected: the real track, which has no job";
  Json j = ToJson(after);
  EXPECT_EQ(j["simulationEnded"]["id"], sent->JobID);
  EXPECT_EQ(j["newestJob"], (Json{{"id", sent->JobID}, {"simulation", true}}));

  // A fresh simulated press: the finished job keeps the operator's one change
  // and is not compared with the new press's values.
  ConnectSimulator(*app);
  AppState again = app->GetAppState();
  EXPECT_FALSE(again.Active);
  EXPECT_FALSE(again.SimulationEnded);
  auto detail = app->GetJob(sent->JobID, true);
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->FinalSource, "readings");
  EXPECT_EQ(detail->Summary.KeysChanged, 1);
  EXPECT_EQ(detail->Units[0].Change[2], 5);
}

TEST_F(SendTest, NewestJobNamesTheSideUsedLast) {
  // These stores work on the App's folders beside the App's own. Jobs they make must show in the
  // next GetAppState, so its answer cannot rest on what the App itself created.
  auto real = jobs::Store::Open(dataDir());
  auto sim = jobs::Store::Open(dataDir() / "simulation");
  ASSERT_TRUE(real && sim);
  auto app = Start();
  EXPECT_FALSE(ToJson(app->GetAppState()).contains("newestJob")) << "no jobs yet";

  // The creation time is handed to NewJob, so the jobs get their ages without waiting: simulated 2
  // hours, real 1 hour, simulated 0. The newest job therefore changes sides with the third one.
  auto hoursAgo = [](int h) {
    common::Time t = common::Now();
    t.at -= std::chrono::hours(h);
    return t;
  };
  auto older = (*sim)->NewJob("Older sim", hoursAgo(2));
  auto newer = (*real)->NewJob("Newer real", hoursAgo(1));
  ASSERT_TRUE(older && newer);
  auto n = app->GetAppState().NewestJob;
  ASSERT_TRUE(n);
  EXPECT_EQ(n->ID, newer->ID);
  EXPECT_FALSE(n->Simulation);

  auto newest = (*sim)->NewJob("Newest sim", hoursAgo(0));
  ASSERT_TRUE(newest);
  n = app->GetAppState().NewestJob;
  ASSERT_TRUE(n);
  EXPECT_EQ(n->ID, newest->ID);
  EXPECT_TRUE(n->Simulation);
}

TEST_F(SendTest, KeyChecksRefuseBeforeAnyFolder) {
  auto app = Start();
  ConnectSimulator(*app);
  Prepared p = PrepareStandard(*app);
  struct Case {
    std::function<void(SendJobRequest&)> edit;
    std::string message;
  };
  // Messages count from 1, so Keys[1][6] is unit 2, key 7. The values 100 and -1 lie just outside
  // either end of 0..99.
  const Case cases[] = {
      {[](SendJobRequest& r) { r.Keys.pop_back(); }, "expected 4 unit rows, got 3"},
      {[](SendJobRequest& r) { r.Keys[1].pop_back(); }, "unit 2 needs 16 keys"},
      {[](SendJobRequest& r) { r.Keys[1][6] = 100; }, "unit 2 key 7 is 100; keys must be 0..99"},
      {[](SendJobRequest& r) { r.Keys[0][0] = -1; }, "unit 1 key 1 is -1; keys must be 0..99"},
      {[](SendJobRequest& r) { r.PreparedID = "nope"; }, "this job is no longer prepared; open the PPF again"},
  };
  for (const auto& c : cases) {
    SendJobRequest r = Planned(p);
    c.edit(r);
    auto out = app->SendToMachine(r);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), c.message);
  }

  // Values from the page that are no key openings, named with unit and key.
  Bridge b;
  RegisterOperations(b, *app);
  // Keys held as int cannot carry these values, so they go in as JSON through the bridge.
  // 10000000000 does not fit into 32 bits and must be named in full, not as a cut-off number; 2.5
  // must be refused, not rounded.
  const std::pair<Json, std::string> wrong[] = {
      {5000000, "unit 2 key 7 is 5000000; keys must be 0..99"},
      {int64_t{10000000000}, "unit 2 key 7 is 10000000000; keys must be 0..99"},
      {2.5, "unit 2 key 7 is 2.5; keys must be whole numbers 0..99"},
      {"5", "every key value must be a whole number"},
  };
  for (const auto& [value, message] : wrong) {
    Json req = {{"preparedId", p.ID}, {"keys", Planned(p).Keys}};
    req["keys"][1][6] = value;
    auto out = b.Call("SendToMachine", Json::array({req}));
    ASSERT_FALSE(out) << value;
    EXPECT_EQ(out.error().message(), message);
  }
  // After nine refusals there is still no job folder: these checks come before the store is
  // touched.
  EXPECT_TRUE(fs::is_empty(dataDir() / "simulation" / "jobs"));
  EXPECT_TRUE(app->SendToMachine(Planned(p))) << "every refusal cleared the send flag";
}

TEST_F(SendTest, DisconnectedSendMakesNothingAndKeepsThePreparedJob) {
  auto app = Start();
  Prepared p = PrepareStandard(*app);
  auto out = app->SendToMachine(Planned(p));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "connect to the press first");
  EXPECT_TRUE(fs::is_empty(dataDir() / "jobs"));
  EXPECT_TRUE(app->preparedByID(p.ID));
  EXPECT_EQ(app->SendToMachine(Planned(p)).error().message(), "connect to the press first")
      << "not \"a send is already running\"";
}

TEST_F(SendTest, RefusalBeforeTransmissionKeepsActiveAndPrepared) {
  auto app = Start();
  ConnectSimulator(*app);
  Prepared first = PrepareStandard(*app);
  auto ok = app->SendToMachine(Planned(first));
  ASSERT_TRUE(ok);

  // A job of 12 keys on a press of 16: the machine refuses before writing.
  Prepared narrow = PrepareStandard(*app, "Narrow.ppf", StandardDEM(12));
  // The refused attempt still gets a job id and a record of its own, while the active job stays
  // the one whose keys are on the press.
  auto refused = app->SendToMachine(Planned(narrow));
  ASSERT_TRUE(refused) << "a refusal is a result, not an error";
  EXPECT_EQ(ToText(refused->Status), "refused");
  EXPECT_FALSE(refused->Transmitted);
  EXPECT_NE(refused->Message.find("Nothing was sent"), std::string::npos) << refused->Message;
  EXPECT_TRUE(app->preparedByID(narrow.ID)) << "it can be sent again";
  EXPECT_EQ(app->GetAppState().Active->ID, ok->JobID);

  auto job = app->GetJob(refused->JobID, true);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->Summary.Status.Text(), "refused");
  EXPECT_EQ(job->Summary.KeysChanged, 0);
  EXPECT_EQ(job->FinalSource, "");
  // Empty lists mean that there are no final values, because no keys reached the press; 16 zeros
  // would claim a unit that ran unchanged.
  EXPECT_TRUE(job->Units[0].Final.empty());
  EXPECT_TRUE(job->Units[0].Change.empty());
}

// The disk fills up while the keys go out: every write of the job's records
// after the first job.json fails.
class DiskFullAfterTheKeysTest : public AppFixture {
 protected:
  // The hook decides by the target's file name. The counter lets one job.json through, the one the
  // send needs before the keys go out, and fails the later ones. It is not reset between jobs, so
  // one fixture serves one send.
  void FillUp() {
    common::FailWritesForTesting([this](const fs::path& target) {
      std::string name = target.filename().string();
      if (name == "job.json") return ++jobWrites_ > 1;
      return name == "readings.jsonl" || name == "state.json" || name == "input.ppf.gz";
    });
  }
  // The hook holds a pointer to this fixture, so it has to go before the fixture does, also when
  // an ASSERT ends the test early.
  void TearDown() override { common::FailWritesForTesting({}); }
  // Atomic, since the hook may be called from more than one thread: the PPF copy is written while
  // the keys go out.
  std::atomic<int> jobWrites_{0};
};

// The keys went out, so the send says so; but it also says what could not be
// saved, the page shows an alert until the records are on disk, and they are
// written as soon as the disk takes them.
TEST_F(DiskFullAfterTheKeysTest, SendTellsWhatWasNotSavedAndSavesItLater) {
  auto app = Start();
  ConnectSimulator(*app);
  Prepared p = PrepareStandard(*app);
  FillUp();
  auto sent = app->SendToMachine(Planned(p));
  ASSERT_TRUE(sent) << sent.error().message();
  EXPECT_EQ(ToText(sent->Status), "sent") << "the keys did go out";
  EXPECT_TRUE(sent->Transmitted);
  // One warning text carries all four failures, so a failed write must not keep the later ones
  // from being tried and reported.
  for (const char* part :
       {"The PPF copy could not be kept in the job folder: ", "The readings of the send could not be saved: ",
        "The active job could not be saved: ", "The job record could not be saved: "}) {
    EXPECT_NE(sent->Warning.find(part), std::string::npos) << part << "\n" << sent->Warning;
  }
  EXPECT_NE(sent->Warning.find("No space left on device"), std::string::npos) << sent->Warning;
  EXPECT_EQ(ToJson(*sent)["warning"], sent->Warning);

  // On disk stands the one job.json that got through, written before the keys went out. The
  // outcome is known in memory alone for now, so the lists below must not rely on the file.
  const fs::path folder = dataDir() / "simulation" / "jobs" / sent->JobID;
  EXPECT_EQ(jobs::JobFromJson(Json::parse(Slurp(folder / "job.json")))->Status.Text(), "sending");
  AppState st = app->GetAppState();
  EXPECT_TRUE(st.DataWarning.starts_with("Not everything could be saved in the data folder: ")) << st.DataWarning;
  EXPECT_EQ(ToJson(st)["dataWarning"], st.DataWarning);
  auto listed = app->ListJobs(true);
  ASSERT_TRUE(listed);
  ASSERT_FALSE(listed->empty());
  EXPECT_EQ(listed->front().Status.Text(), "sent") << "this run knows the outcome";
  // The list as text and the page's list by changes say the same.
  auto text = app->ListJobsText(true);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(Json::parse(*text)[0]["status"], "sent") << *text;
  auto rows = app->ListJobRows(true, 0, "");
  ASSERT_TRUE(rows) << rows.error().message();
  // A row is [id, name, created, sent, status, ...]: the job's one row says "sent".
  const Json rowsJson = Json::parse(*rows);
  // Collected instead of stopping at the first hit, so that a second row for the same job, such as
  // a stale one from disk, would be noticed.
  std::vector<Json> mine;
  for (const Json& r : rowsJson["rows"]) {
    if (r[0] == sent->JobID) mine.push_back(r);
  }
  ASSERT_EQ(mine.size(), 1u) << *rows;
  EXPECT_EQ(mine[0][4], "sent") << *rows;

  common::FailWritesForTesting({});  // room again
  // This is the first call after room came back; by its answer the records must be written and the
  // warning gone.
  st = app->GetAppState();
  EXPECT_EQ(st.DataWarning, "");
  EXPECT_FALSE(ToJson(st).contains("dataWarning"));
  auto saved = jobs::JobFromJson(Json::parse(Slurp(folder / "job.json")));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->Status.Text(), "sent");
  // The late save does not make up for the copy: Stored stays empty, so the record does not name a
  // file that is not there.
  EXPECT_EQ(saved->PPF.Stored, "") << "the copy is missing";
  EXPECT_TRUE(std::any_of(saved->Warnings.begin(), saved->Warnings.end(), [](const std::string& w) {
    return w.starts_with("The PPF copy could not be kept in the job folder: ");
  })) << "the record says the copy is missing";
  EXPECT_FALSE(fs::exists(folder / "outcome.unsaved"));
  EXPECT_EQ(Slurp(dataDir() / "simulation" / "state.json"), R"({"active":")" + sent->JobID + R"("})");
  EXPECT_EQ(app->GetAppState().Active->ID, sent->JobID);
}

// Stopped before the disk took the records: the next start does not claim the
// program stopped during the send.
TEST_F(DiskFullAfterTheKeysTest, RestartTellsAnUnsavedOutcomeFromAStop) {
  auto app = Start();
  ConnectSimulator(*app);
  Prepared p = PrepareStandard(*app);
  FillUp();
  auto sent = app->SendToMachine(Planned(p));
  ASSERT_TRUE(sent);
  // The App goes away while writes still fail, so it cannot save the outcome on its way out.
  // Lifting the fault first could store it and leave nothing to test.
  app.reset();
  common::FailWritesForTesting({});

  auto again = Start();
  auto job = again->GetJob(sent->JobID, true);
  ASSERT_TRUE(job) << job.error().message();
  // The new App shares no memory with the first and finds the record as it was before the keys
  // went out. The note must therefore rest on something the first run could still leave on disk.
  EXPECT_EQ(job->Summary.Status.Text(), "sending");
  EXPECT_EQ(job->Summary.Message, jobs::kOutcomeUnsavedNote);
}

// Nothing is sent when there is no room for the outcome's records.
TEST_F(SendTest, NoRoomForTheOutcomeSendsNothing) {
  auto app = Start();
  ConnectSimulator(*app);
  Prepared p = PrepareStandard(*app);
  // The send needs this file before the keys go out, so a full disk shows while the press is still
  // untouched.
  common::FailWritesForTesting([](const fs::path& target) { return target.filename() == "outcome.reserve"; });
  auto sent = app->SendToMachine(Planned(p));
  common::FailWritesForTesting({});
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().message().starts_with("cannot save the job, nothing was sent: write "))
      << sent.error().message();
  EXPECT_TRUE(app->preparedByID(p.ID)) << "it can be sent again";
}

// The job's folder or its first records cannot be written: the send stops
// before the press, says why, and the job stays prepared.
TEST_F(SendTest, NothingIsSentWhenTheJobCannotBeSaved) {
  using Op = jobs::test::FaultyFileSystem::Op;
  struct Case {
    const char* name;
    Op op;
    std::string file;
    std::string want;  // how the error starts
    bool folderLeft;   // an empty job folder may stay behind
  };
  const Case cases[] = {
      {"the folder", Op::MakeNewDir, "", "cannot create the job folder: mkdir ", false},
      {"the DEM copy", Op::WriteAtomic, jobs::internal::storedName("JOB.DEM"),
       "cannot save the job, nothing was sent: write ", true},
      {"job.json", Op::WriteAtomic, "job.json", "cannot save the job, nothing was sent: write ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto files = std::make_shared<jobs::test::FaultyFileSystem>();
    AppOptions options;
    options.files = files;
    auto app = Start(Json::object(), std::move(options));
    ConnectSimulator(*app);
    Prepared p = PrepareStandard(*app);
    auto [before, readErr] = app->ReadNow();
    ASSERT_FALSE(readErr);
    ASSERT_TRUE(before.Last);

    // Set this late so that starting, connecting and preparing succeed and the fault hits the
    // send.
    files->Fail(c.op, c.file);
    auto sent = app->SendToMachine(Planned(p));
    ASSERT_FALSE(sent);
    EXPECT_TRUE(sent.error().message().starts_with(c.want)) << sent.error().message();
    EXPECT_NE(sent.error().message().find("No space left on device"), std::string::npos) << sent.error().message();
    // Proves that the fault was met, so the refusal has no other cause.
    EXPECT_GT(files->Failed(), 0);
    files->Heal();

    EXPECT_TRUE(app->preparedByID(p.ID)) << "it can be sent again";
    EXPECT_FALSE(app->GetAppState().Active) << "no job became active";
    auto [after, againErr] = app->ReadNow();
    ASSERT_FALSE(againErr);
    ASSERT_TRUE(after.Last);
    // Equal readings before and after the failed send show that no new keys reached the press.
    EXPECT_EQ(after.Last->Keys, before.Last->Keys) << "the press kept its keys";
    const fs::path jobsDir = dataDir() / "simulation" / "jobs";
    // Where no folder may be left, one entry is enough to fail the check. In the other cases a
    // folder may stand, but without a job.json in it.
    for (const auto& e : fs::directory_iterator(jobsDir)) {
      EXPECT_TRUE(c.folderLeft) << "a job folder was made: " << e.path();
      EXPECT_FALSE(fs::exists(e.path() / "job.json")) << e.path();
    }

    auto again = app->SendToMachine(Planned(p));
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(ToText(again->Status), "sent");
    // The App has to let go of the data folder before it is removed; the next case then starts
    // with an empty one.
    app.reset();
    fs::remove_all(dataDir());
  }
}

TEST_F(SendTest, FivePreparationsPushOutTheFirst) {
  auto app = Start();
  ConnectSimulator(*app);
  std::vector<Prepared> p;
  for (int i = 0; i < 5; ++i) p.push_back(PrepareStandard(*app, "J" + std::to_string(i) + ".ppf"));
  // Four preparations are kept, so the fifth pushed out the oldest, J0.ppf, and its id is answered
  // like an unknown one.
  auto out = app->SendToMachine(Planned(p[0]));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "this job is no longer prepared; open the PPF again");
  for (int i = 1; i < 5; ++i) EXPECT_TRUE(app->preparedByID(p[i].ID)) << i;
}

TEST_F(SendTest, WithoutKeepPPFOnlyTheReferenceIsStored) {
  auto app = Start({{"keepPpf", false}});
  ConnectSimulator(*app);
  Prepared p = PrepareStandard(*app);
  auto sent = app->SendToMachine(Planned(p));
  ASSERT_TRUE(sent);
  auto job = app->GetJob(sent->JobID, true);
  ASSERT_TRUE(job);
  // No copy is named, yet size, hash and path of the source are recorded. The size is that of the
  // 26 bytes of PPF text the job was prepared with.
  EXPECT_EQ(job->PPF.Stored, "");
  EXPECT_EQ(job->PPF.Size, static_cast<int64_t>(std::string("%!PS CIP3 Spring flyer.ppf").size()));
  EXPECT_EQ(job->PPF.SHA256, common::Sha256Hex("%!PS CIP3 Spring flyer.ppf"));
  EXPECT_EQ(job->PPF.OriginalPath, "/jobs/in/Spring flyer.ppf");
  EXPECT_FALSE(fs::exists(fs::path(job->Folder) / "input.ppf.gz"));
}

// The kept copy is written while the keys go out; once the send returns the
// record names it, it is whole, and the send's own outcome is still there.
TEST_F(SendTest, KeptPPFIsNamedInTheRecordOnceWholeOnDisk) {
  auto app = Start();
  ConnectSimulator(*app);
  Prepared p = PrepareStandard(*app);
  auto sent = app->SendToMachine(Planned(p));
  ASSERT_TRUE(sent);
  ASSERT_EQ(ToText(sent->Status), "sent");
  auto job = app->GetJob(sent->JobID, true);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->PPF.Stored, "input.ppf.gz");
  EXPECT_EQ(job->PPF.SHA256, common::Sha256Hex("%!PS CIP3 Spring flyer.ppf"));
  // The recorded hash is that of the PPF itself, not of the packed file, so the copy is unpacked
  // before it is compared.
  auto unpacked = common::Gunzip(Slurp(fs::path(job->Folder) / "input.ppf.gz"));
  ASSERT_TRUE(unpacked);
  EXPECT_EQ(*unpacked, "%!PS CIP3 Spring flyer.ppf");
  EXPECT_EQ(job->Summary.Status.Text(), "sent");
  EXPECT_TRUE(job->Summary.SentAt.has_value());
  EXPECT_FALSE(job->Trace.empty()) << "the send's record survives adding the copy";
  for (const auto& e : fs::directory_iterator(job->Folder)) {
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  }
}

TEST(ExportDEM, NotesAndNeverReplaces) {
  TempDir dir;
  // A folder name of blanks counts as no export folder: there is no copy and no note.
  EXPECT_EQ(exportDEM("  ", "A.DEM", "x"), "");
  std::string target = (dir.path() / "A.DEM").string();
  EXPECT_EQ(exportDEM(dir.path().string(), "A.DEM", "first"), "DEM copied to " + target);
  EXPECT_EQ(exportDEM(dir.path().string(), "A.DEM", "second"),
            "The DEM was not copied to the export folder: " + target + " already exists.");
  EXPECT_EQ(Slurp(target), "first");
  std::string missing = (dir.path() / "no" / "such").string();
  EXPECT_TRUE(exportDEM(missing, "A.DEM", "x").starts_with("The DEM could not be copied to the export folder: "));
}

// A port that holds every write until it is opened, so that a send can be
// caught while it runs.
class GatedPort : public protocol::Port {
 public:
  explicit GatedPort(std::shared_ptr<protocol::Port> inner) : inner_(std::move(inner)) {}
  // Not the port's own Close: the overload with an argument shuts or opens the gate, the one
  // without closes the inner port. A held write goes on only once it is woken here and finds the
  // gate open.
  void Close(bool closed) {
    std::lock_guard lock(mu_);
    closed_ = closed;
    cv_.notify_all();
  }
  // True while a write is held at the gate, which tells the test that the send is really under
  // way.
  bool Waiting() {
    std::lock_guard lock(mu_);
    return waiting_;
  }
  common::Result<void> Close() override { return inner_->Close(); }
  serialport::IoResult Read(std::span<uint8_t> buf) override { return inner_->Read(buf); }
  common::Result<void> ResetInput() override { return inner_->ResetInput(); }
  // The flag is set under the lock before the wait, so Waiting sees a held write. The condition is
  // tested again after each wake-up, since a condition variable may wake without being notified.
  // The port has one such flag, so it suits one writer at a time.
  serialport::IoResult Write(std::span<const uint8_t> data) override {
    std::unique_lock lock(mu_);
    waiting_ = closed_;
    cv_.wait(lock, [&] { return !closed_; });
    waiting_ = false;
    // The inner write runs without the lock, so that Close(bool) and Waiting can answer during it.
    lock.unlock();
    return inner_->Write(data);
  }

 private:
  std::shared_ptr<protocol::Port> inner_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
  bool waiting_ = false;
};

TEST_F(SendTest, DataFolderChangeAndSecondSendWaitForARunningSend) {
  auto gate = std::make_shared<GatedPort>(protocol::NewSimulator());
  AppOptions options;
  options.links.NewSimulator = [gate] { return gate; };
  auto app = Start(Json::object(), options);
  ConnectSimulator(*app);
  Prepared p = PrepareStandard(*app);

  gate->Close(true);
  std::thread sender([&] { EXPECT_TRUE(app->SendToMachine(Planned(p))); });
  // Waits until the send stands in Write. Before that it might not have set its running flag, and
  // the refusals below would depend on timing.
  ASSERT_TRUE(Eventually([&] { return gate->Waiting(); }));

  Settings moved = app->currentSettings();
  moved.DataDir = (dir_ / "elsewhere").string();
  SettingsOutcome out = app->SaveSettings(moved);
  ASSERT_TRUE(out.err);
  EXPECT_EQ(out.err->message(), "wait until the send is finished before changing the data folder");
  EXPECT_EQ(out.settings.DataDir, dataDir().string());
  EXPECT_EQ(app->SendToMachine(Planned(p)).error().message(), "a send is already running");

  // The gate has to open before the join, or the sender would stay held and the join would wait
  // for ever.
  gate->Close(false);
  sender.join();
  // The same request passes once no send is running, and the new folder gets its simulation side
  // at once.
  out = app->SaveSettings(moved);
  EXPECT_FALSE(out.err) << out.err->message();
  EXPECT_EQ(app->currentSettings().DataDir, moved.DataDir);
  EXPECT_TRUE(fs::is_directory(dir_ / "elsewhere" / "simulation" / "jobs"));
}

}  // namespace
}  // namespace inkhaven::app::test
