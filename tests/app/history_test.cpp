/*
 * Checks what the app tells about past jobs: the JSON text of list rows, the timeline and final
 * values drawn from a job's log, and the list kept up to date through changes. Some tests write a
 * job and its log straight into a track's store and read them back through the app; others connect
 * the simulator, prepare and send, so that the app writes them itself. A flag picks the track,
 * true for simulation and false for the real one, and a job in one is not found in the other.
 */
#include <limits>
#include <map>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/operations.hpp"
#include "app/views.hpp"
#include "app_fixture.hpp"
#include "jobs/readlog.hpp"

namespace inkhaven::app::test {
namespace {

using HistoryTest = AppFixture;

// The job list's texts are written directly, row by row; they must be the
// very bytes the JSON library writes for the same summaries, whatever the
// texts hold: quotes, control characters, non-ASCII and broken UTF-8 (which
// the library replaces), empty texts, no send time, extreme numbers.
TEST(JobListText, SameBytesAsTheJsonLibrary) {
  JobSummary plain;
  plain.ID = "20240315-142530_Spring flyer 4_4";
  plain.Name = "Spring flyer 4/4";
  // The nanoseconds give the time a fractional part, so the direct writer must produce the same
  // fraction digits as the library.
  plain.Created = common::Time{std::chrono::sys_seconds{std::chrono::seconds{1710512730}} +
                                   std::chrono::nanoseconds{123456789},
                               3600};
  plain.SentAt = common::Time{plain.Created.at + std::chrono::seconds(95), 3600};
  plain.Status = records::SendStatus::Sent;
  plain.Simulation = true;
  plain.Active = true;
  plain.Closed = true;
  plain.HasFinal = true;
  plain.KeysChanged = 17;
  plain.Learning = true;
  plain.FileID = 1234567;
  plain.DEMName = "SPRING.DEM";

  std::vector<JobSummary> cases;
  cases.push_back(plain);
  {
    JobSummary s;  // every value empty or false, never sent
    cases.push_back(s);
  }
  // Each change is made to a fresh copy of plain, so cases do not build on one another and a
  // failing case number points at the fields set in that one call.
  auto with = [&](auto change) {
    JobSummary s = plain;
    change(s);
    cases.push_back(s);
  };
  with([](JobSummary& s) { s.SentAt.reset(); s.Status = records::SendStatus::Refused; });
  with([](JobSummary& s) { s.Name = "Say \"hi\" \\ back/slash"; s.Message = "line 1\nline 2\ttab\r\b\f"; });
  // The length 12 is given because the text holds a zero byte after "nul"; without it the string
  // would end there and the control characters behind it would not be tested.
  with([](JobSummary& s) { s.Name = std::string("nul\0 and \x01\x1f\x7f", 12); });
  with([](JobSummary& s) { s.Name = "Frühjahr – 春のチラシ 🖨"; s.DEMName = "ÉTÉ.DEM"; });
  // These are broken in different ways: a byte that UTF-8 never uses, a lead byte at the very end,
  // two bytes of a three-byte character, and a lead byte followed by "(", which is itself valid
  // and follows the broken byte.
  with([](JobSummary& s) { s.Name = "bad \xff byte"; s.Message = "cut \xc3"; s.DEMName = "\xe2\x82 then \xc3(x"; });
  // The ID is a four-byte character cut after three bytes. The name starts with an encoded
  // surrogate, which has the form of a three-byte character but is not allowed in UTF-8.
  with([](JobSummary& s) { s.ID = "\xf0\x9f\x96"; s.Name = "\xed\xa0\x80 surrogate"; });
  with([](JobSummary& s) { s.Status = records::JobStatus::FromText("later \"status\""); });
  with([](JobSummary& s) { s.Status = records::JobStatus(); s.Message = ""; s.DEMName = ""; });
  with([](JobSummary& s) { s.FileID = std::numeric_limits<int64_t>::max(); s.KeysChanged = -3; });
  // The lowest int64_t has no positive counterpart, so it cannot be written by negating it first
  // and then printing its digits.
  with([](JobSummary& s) { s.FileID = std::numeric_limits<int64_t>::min(); s.KeysChanged = std::numeric_limits<int>::max(); });
  with([](JobSummary& s) { s.Created = common::Time{s.Created.at, -5 * 3600 - 1800}; s.SentAt = s.Created; });

  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    // Starting from "prefix" proves that the writers append to the text they are given and keep
    // what it already holds. The same is checked for the full object and for the shorter row form.
    std::string text = "prefix";
    AppendJson(text, cases[i]);
    EXPECT_EQ(text, "prefix" + common::DumpJson(ToJson(cases[i])));
    std::string row = "prefix";
    AppendRowJson(row, cases[i]);
    EXPECT_EQ(row, "prefix" + common::DumpJson(RowJson(cases[i])));
  }
}

// Builds a reading of one unit with all its keys at the same value. The default of 15 keys is one
// fewer than the 16 planned in the timeline test, so comparing job and reading has to cope with
// unequal lengths.
records::Snapshot Reading(int second, int value, int keys = 15) {
  records::Snapshot s;
  s.Time = common::Now();
  // The offset in seconds keeps readings made in quick succession apart in time.
  s.Time.at += std::chrono::seconds(second);
  s.Keys = {std::vector<int>(static_cast<size_t>(keys), value)};
  s.FR = {20};
  s.Status = "00";
  return s;
}

// A job sent with 16 keys whose log holds 620 entries: events, readings that
// change one value, and a restart reading at the end.
TEST_F(HistoryTest, TimelineTextsLastEntriesAndChanges) {
  auto app = Start();
  Track t = app->viewFor(false);
  auto job = t.store->NewJob("Long", common::Now());
  ASSERT_TRUE(job);
  job->Status = records::SendStatus::Sent;
  job->Units = {jobs::UnitPlan{1,
                               "Bk",
                               std::vector<int>(16, 10),
                               std::vector<double>(16, 5),
                               {},
                               std::vector<int>(16, 5),
                               std::vector<int>(16, 5)}};
  ASSERT_TRUE(t.store->SaveJob(*job));
  auto log = jobs::OpenLog(t.store->ReadingsPath(job->ID));
  ASSERT_TRUE(log);
  ASSERT_TRUE((*log)->Event(common::Now(), "job-loaded", ""));
  ASSERT_TRUE((*log)->Event(common::Now(), "job-loaded", "sent"));
  // The values alternate between 5 and 6, so every reading after the first differs from the one
  // before in all 15 keys.
  for (int i = 0; i < 617; ++i) ASSERT_TRUE((*log)->Record(Reading(i, 5 + i % 2)));
  ASSERT_TRUE((*log)->Record(Reading(700, 0)));  // the press restarted

  auto d = app->GetJob(job->ID, false);
  ASSERT_TRUE(d) << d.error().message();
  // Readings counts the whole log, 617 plus the restart, and leaves out the two events. The
  // timeline is cut to the last 500 of 620 entries, so its first entry is reading 118, which still
  // has a predecessor to be compared with.
  EXPECT_EQ(d->Readings, 618);
  ASSERT_EQ(d->Timeline.size(), 500u);
  EXPECT_EQ(d->Timeline.back().Text, "15 value(s) changed; all keys 0 (restart), not used as final");
  EXPECT_EQ(d->Timeline[d->Timeline.size() - 2].Text, "15 value(s) changed");
  EXPECT_EQ(d->Timeline.front().Text, "15 value(s) changed") << "the two events are among the 120 left out";
  EXPECT_EQ(d->FinalSource, "") << "not active, not closed";

  // Made active: the live final skips the restart and compares 15 of 16 keys.
  ASSERT_TRUE(t.store->SetActive(job->ID));
  // A new app is started after the job was marked active, so what it reports rests on what the
  // store holds.
  auto reopened = Start();
  auto live = reopened->GetJob(job->ID, false);
  ASSERT_TRUE(live);
  EXPECT_EQ(live->FinalSource, "live");
  EXPECT_EQ(live->SkippedResets, 1);
  ASSERT_EQ(live->Units[0].Change.size(), 15u);
  // The last reading before the restart is number 616, an even one, so the final value is 5. The
  // restart's zeros are counted in SkippedResets instead.
  EXPECT_EQ(live->Units[0].Final[0], 5 + 616 % 2);
  auto rows = reopened->ListJobs(false);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->front().KeysChanged, 0) << "the last reading is a restart";
}

TEST_F(HistoryTest, EventTextsAndFirstEntries) {
  auto app = Start();
  Track t = app->viewFor(true);
  auto job = t.store->NewJob("Short", common::Now());
  ASSERT_TRUE(job);
  ASSERT_TRUE(t.store->SaveJob(*job));
  auto log = jobs::OpenLog(t.store->ReadingsPath(job->ID));
  ASSERT_TRUE(log);
  // An event with an empty note shows its name alone; with a note, the two are joined by a colon.
  ASSERT_TRUE((*log)->Event(common::Now(), "job-loaded", ""));
  ASSERT_TRUE((*log)->Event(common::Now(), "job-loaded", "sent"));
  // The first reading has nothing before it to differ from, so its text tells only of the restart.
  // The next goes from 0 to 7 on all 15 keys.
  ASSERT_TRUE((*log)->Record(Reading(1, 0)));
  ASSERT_TRUE((*log)->Record(Reading(2, 7)));
  auto d = app->GetJob(job->ID, true);
  ASSERT_TRUE(d);
  std::vector<std::string> texts;
  for (const auto& e : d->Timeline) texts.push_back(e.Text);
  EXPECT_EQ(texts,
            (std::vector<std::string>{"job-loaded", "job-loaded: sent",
                                      "Press shows all keys 0 (restart); not used as final", "15 value(s) changed"}));
  EXPECT_EQ(d->Readings, 2);
  EXPECT_EQ(ToJson(*d)["timeline"][1]["kind"], "event");
  EXPECT_FALSE(app->GetJob(job->ID, false)) << "the real store does not hold it";
}

TEST_F(HistoryTest, RollerCommandIsLoggedWithTheActiveJob) {
  auto app = Start();
  ConnectSimulator(*app);
  Prepared p = PrepareStandard(*app);
  // Sending comes before the roller command because it makes the job active, and the command is
  // logged with the active job as well as in the track's own roller log.
  auto sent = app->SendToMachine(Planned(p));
  ASSERT_TRUE(sent);
  auto out = app->SetRollerModes({press::RollerRequest{1, "iform", "manual"}});
  ASSERT_TRUE(out) << out.error().message();
  std::string rollers = Slurp(dataDir() / "simulation" / "rollers.jsonl");
  EXPECT_NE(rollers.find("\"send\""), std::string::npos) << rollers;
  auto log = jobs::ReadLog(dataDir() / "simulation" / "jobs" / sent->JobID / "readings.jsonl");
  ASSERT_TRUE(log);
  // The note is checked only inside the loop, so without this flag a log lacking the event would
  // pass unnoticed.
  bool found = false;
  for (const auto& e : *log) {
    if (e.Event == "roller-send") {
      found = true;
      EXPECT_TRUE(e.Note.starts_with("unit 1 INK FORM MANUAL: ")) << e.Note;
    }
  }
  EXPECT_TRUE(found);
  app->Disconnect();
}

// The page's list taken as changes, as the page applies them, holds after
// every step what ListJobs lists; and ListJobs's text is ListJobs.
TEST_F(HistoryTest, JobRowsFollowTheListThroughItsChanges) {
  auto app = Start();
  Bridge b;
  RegisterOperations(b, *app);
  ConnectSimulator(*app);
  auto send = [&](const std::string& name) {
    auto sent = app->SendToMachine(Planned(PrepareStandard(*app, name)));
    ASSERT_TRUE(sent) << sent.error().message();
  };
  send("First.ppf");
  send("Second.ppf");

  std::map<std::string, Json> held;  // id -> the row as ListJobs writes it
  // The listing number and the active id of the last answer go back with the next request.
  // Starting with 0 and an empty id asks for the full list.
  uint64_t listing = 0;
  std::string shownActive;
  auto follow = [&](const char* step, bool everything) {
    SCOPED_TRACE(step);
    auto text = b.CallText("ListJobRows", Json::array({true, listing, shownActive}));
    ASSERT_TRUE(text) << text.error().message();
    const Json answer = Json::parse(*text);
    EXPECT_EQ(answer["everything"], everything);
    if (answer["everything"]) held.clear();
    // A row reported as gone must be one that is held, so erase has to remove exactly one.
    for (const auto& id : answer["gone"]) EXPECT_EQ(held.erase(id.get<std::string>()), 1u) << id;
    const std::string active = answer["active"].get<std::string>();
    for (const auto& r : answer["rows"]) {
      // Rows are plain lists read by position, from the id at 0 to demName at 11. The simulation
      // flag is not among them and is set to true because this test follows that track; sentAt is
      // left out when null, as in the full listing.
      Json row = {{"id", r[0]}, {"name", r[1]}, {"created", r[2]}};
      if (!r[3].is_null()) row["sentAt"] = r[3];
      row.update(Json{{"status", r[4]}, {"message", r[5]}, {"simulation", true}, {"active", r[0] == active},
                      {"closed", r[6]}, {"hasFinal", r[7]}, {"keysChanged", r[8]}, {"learning", r[9]},
                      {"fileId", r[10]}, {"demName", r[11]}});
      held[r[0].get<std::string>()] = row;
    }
    // The active flag is worked out again for every held row, since a row that is not sent again
    // would otherwise keep its old flag.
    for (auto& [id, row] : held) row["active"] = id == active;
    listing = answer["listing"].get<uint64_t>();
    shownActive = active;

    auto listed = app->ListJobs(true);
    ASSERT_TRUE(listed);
    Json want = Json::array();
    for (const auto& s : *listed) want.push_back(ToJson(s));
    // The listing's text is compared as a list, so order counts. The held rows are compared by id,
    // so their order does not.
    EXPECT_EQ(Json::parse(*b.CallText("ListJobs", Json::array({true}))), want);
    std::map<std::string, Json> wanted;
    for (const auto& row : want) wanted[row["id"].get<std::string>()] = row;
    EXPECT_EQ(held, wanted);
  };
  follow("the first call", true);
  follow("nothing changed", false);
  ASSERT_TRUE(app->SimulateOperator(1, 3, 7));
  follow("the operator opened a key of the active job", false);
  EXPECT_GT(held[shownActive]["keysChanged"], 0);
  // Copied now because the next follow overwrites shownActive with the third job's id.
  const std::string second = shownActive;
  send("Third.ppf");
  follow("another job sent: the second is closed, the third active", false);
  EXPECT_TRUE(held[second]["closed"]);
  // The folder is deleted behind the app's back, so the next answer has to notice it from the disk
  // and name the job as gone.
  std::filesystem::remove_all(app->viewFor(true).store->JobDir(second));
  follow("a job folder removed", false);
  EXPECT_EQ(held.size(), 2u);
  // This listing number belongs to the real track. Handing it in for the simulation track must
  // bring the whole list, as changes counted from another track's listing would not fit the held
  // rows.
  listing = Json::parse(*b.CallText("ListJobRows", Json::array({false, 0, ""})))["listing"].get<uint64_t>();
  follow("a listing of the other track", true);
  app->Disconnect();
}

}  // namespace
}  // namespace inkhaven::app::test
