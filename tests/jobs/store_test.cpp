/*
 * Exercises the job store on a real temporary folder, comparing what its calls return with the
 * files they leave behind. The early tests cover names, stored files and the text of single job
 * records. The later ones treat a full read of the job folders as the truth and hold the faster
 * summary listing, its change feed and its saved index to it, after edits made behind the store's
 * back. Many tests share one store through a fixture, and the long change tables run in order,
 * since a step starts from the folders the steps before it left.
 */
#include "jobs/store.hpp"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "common/codec.hpp"
#include "common/files.hpp"
#include "support/test_support.hpp"
#include "jobs/internal.hpp"
#include "jobs/summary_index.hpp"

namespace inkhaven::jobs {

using internal::safeName;
using internal::storedName;

namespace {

using test::RewriteInPlaceKeepingTime;
using test::Slurp;
using test::Spit;
using test::TempDir;

// The text must be valid RFC 3339, because the parse result is dereferenced unchecked.
common::Time At(const char* rfc3339) { return *common::ParseRFC3339(rfc3339); }

// Runs a test in a fixed local time zone (one hour east of UTC).
class ScopedTZ {
 public:
  // Setting the variable alone is not enough: tzset makes the C library read TZ again, so local
  // times follow it from here on.
  explicit ScopedTZ(const char* tz) : env_(std::in_place, "TZ", tz) { tzset(); }
  ~ScopedTZ() {
    // The old TZ has to be back before tzset reads it. Left to the member's own destruction, it
    // would come back after this body, and the C library would keep the test's zone.
    env_.reset();
    tzset();
  }

 private:
  std::optional<test::ScopedEnv> env_;
};

// Gives a test its own store in its own temporary folder. dir_ is declared before store_, so the
// store is destroyed first, while its folder still exists.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The store gets a subfolder, which leaves room beside it for files that must lie outside the
    // store, such as elsewhere.json.
    auto s = Store::Open(dir_.path() / "data");
    ASSERT_TRUE(s) << s.error().message();
    store_ = *s;
  }
  // Creates and saves a job with this id's folder and creation time.
  Job Saved(const std::string& id, const char* created) {
    Job job;
    job.ID = id;
    job.Name = id;
    job.Created = At(created);
    job.Status = records::SendStatus::Sent;
    // An existing folder is no error here, so the same call can also write a good record over a
    // damaged one.
    std::filesystem::create_directories(store_->JobDir(id));
    EXPECT_TRUE(store_->SaveJob(job));
    return job;
  }
  // Empties the jobs folder for one pass of a test that runs with and
  // without the system's change notifications; every stamp is trusted at once.
  void FreshJobsFolder(bool notifications) {
    std::filesystem::remove_all(store_->Dir() / "jobs");
    std::filesystem::create_directories(store_->Dir() / "jobs");
    store_->UseChangeNotifications(notifications);
    // With a settle time of zero a stamp counts as soon as it is read, so these tests meet the
    // remembered summaries and not a cautious second reading.
    store_->SetSettleTime(std::chrono::nanoseconds(0));
  }
  void ExpectEveryChangeFollowed();
  // Keeps the order of ListJobs, so callers can check the sorting as well as the contents.
  std::vector<std::string> ListedIds() {
    auto jobs = store_->ListJobs();
    EXPECT_TRUE(jobs) << jobs.error().message();
    std::vector<std::string> ids;
    for (const auto& j : *jobs) ids.push_back(j.ID);
    return ids;
  }
  TempDir dir_;
  std::shared_ptr<Store> store_;
};

TEST_F(StoreTest, OpenCreatesTheLayout) {
  EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "data" / "jobs"));
  EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "data" / "unassigned"));
  EXPECT_EQ(store_->ReadingsPath(""), dir_.path() / "data" / "unassigned" / "readings.jsonl");
  EXPECT_EQ(store_->ReadingsPath("x"), dir_.path() / "data" / "jobs" / "x" / "readings.jsonl");

  // A plain file stands where the parent folder would have to be, so the folders cannot be made,
  // and Open must report that as an error result.
  Spit(dir_ / "file", "x");
  EXPECT_FALSE(Store::Open(dir_ / "file" / "data"));
}

TEST_F(StoreTest, NewJobIdsInLocalTimeWithSuffixes) {
  ScopedTZ tz("UTC-1");  // POSIX spelling of UTC+1
  // 13:25:30.75 UTC is 14:25:30 in the zone set above, which gives the folder prefix
  // 20240315-142530. The fraction is dropped from the id but stays in Created.
  common::Time t = At("2024-03-15T13:25:30.75Z");
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    auto job = store_->NewJob("Spring flyer 4/4", t);
    ASSERT_TRUE(job) << job.error().message();
    EXPECT_EQ(job->Name, "Spring flyer 4/4");
    EXPECT_EQ(job->Created, t);
    EXPECT_TRUE(std::filesystem::is_directory(store_->JobDir(job->ID)));
    // NewJob claims the folder and writes no record. The job can be loaded or listed once SaveJob
    // has put job.json there.
    EXPECT_FALSE(std::filesystem::exists(store_->JobDir(job->ID) / "job.json"));
    ids.push_back(job->ID);
  }
  // Time and name are the same in the three rounds, so the second and third ids get _2 and _3. The
  // slash turns into an underscore in the id, while Name keeps it.
  EXPECT_EQ(ids, (std::vector<std::string>{"20240315-142530_Spring flyer 4_4", "20240315-142530_Spring flyer 4_4_2",
                                           "20240315-142530_Spring flyer 4_4_3"}));
}

TEST_F(StoreTest, ConcurrentNewJobsGetDistinctFolders) {
  common::Time t = common::Now();
  // Sized before the threads start and not resized later, so each thread can write its own element
  // without a lock.
  std::vector<std::string> ids(16);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < ids.size(); ++i) {
    threads.emplace_back([&, i] { ids[i] = store_->NewJob("same", t).value().ID; });
  }
  for (auto& th : threads) th.join();
  // A set drops duplicates, so its size reaches 16 only if no two threads were given the same id.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
}

// Pins how a name becomes a folder name: outer spaces go, characters outside the accepted ones
// become one underscore each, and the result is cut to 60. The fallback "job" is for a name with
// nothing left, so three dots give "___" and not "job". In "../secret" the two dots and the slash
// make the three leading underscores.
TEST(SafeNameTest, Table) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"../secret", "___secret"},
      {"   ", "job"},
      {"", "job"},
      {"...", "___"},
      {"  Spring flyer  ", "Spring flyer"},
      {"a\\b/c:d", "a_b_c_d"},
      {"#(x)-_y z", "#(x)-_y z"},
      {"\xc3\x96lpreis", "_lpreis"},          // one character, one underscore
      {"\xf0\x9f\x96\xa8 print", "_ print"},  // a four-byte character
      {"a\xff\xfe"
       "b",
       "a__b"},  // invalid bytes, one each
      {std::string(100, 'x'), std::string(60, 'x')},
      {std::string(70, '.'), std::string(60, '_')},
  };
  for (const auto& c : cases) EXPECT_EQ(safeName(c.in), c.want) << c.in;
}

// Pins how a file name is split and cleaned. The extension is what follows the last dot after the
// last separator, so "a.b/plate" has none and gets bin. It is lowercased and loses characters such
// as the dash in "x-y"; if nothing is left, as with "Ä", bin is used too. The part before it
// follows the folder name rules, which is why ".bashrc" becomes "job.bashrc".
TEST(StoredNameTest, Table) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"scan.TIF", "scan.tif"},    {"Job 12.DEM", "Job 12.dem"}, {"notes.x-y", "notes.xy"},
      {"archive.", "archive.bin"}, {"plate", "plate.bin"},       {"a.b/plate", "a_b_plate.bin"},
      {"..\\x.DeM", "___x.dem"},   {".bashrc", "job.bashrc"},    {"tar.GZ.Ä", "tar_GZ.bin"},
  };
  for (const auto& c : cases) EXPECT_EQ(storedName(c.in), c.want) << c.in;
}

TEST_F(StoreTest, StoreFileCompressed) {
  auto job = store_->NewJob("j", common::Now()).value();
  // The long run of one letter makes sure that gzip output is smaller than the input, which the
  // last check of this test relies on.
  std::string ppf = "%!PS-Adobe-3.0\n" + std::string(5000, 'A');
  auto ref = store_->StoreFile(job.ID, "Job 12.ppf", "/in/Job 12.ppf", ppf, true);
  ASSERT_TRUE(ref) << ref.error().message();
  EXPECT_EQ(ref->Stored, "input.ppf.gz");
  // Size and hash describe the content before compression, here 15 + 5000 = 5015 bytes, so they
  // can be compared with the source file whatever form is stored.
  EXPECT_EQ(ref->Size, static_cast<int64_t>(ppf.size()));
  EXPECT_EQ(ref->SHA256, common::Sha256Hex(ppf));
  EXPECT_EQ(ref->OriginalPath, "/in/Job 12.ppf");
  std::string gz = Slurp(store_->JobDir(job.ID) / "input.ppf.gz");
  EXPECT_EQ(*common::Gunzip(gz), ppf);
  // Guards the reads below: indexing byte 3 and taking a substring from offset 10 need a string
  // that long.
  ASSERT_GT(gz.size(), 10u);
  EXPECT_EQ(gz[3] & 0x08, 0x08) << "no file name in the gzip header";
  // A gzip header has ten fixed bytes, and the file name follows them when bit 0x08 of byte 3 is
  // set and no extra field comes first. "Job 12.ppf" is 10 characters and the closing zero byte
  // makes 11. The length is passed to std::string because the literal would otherwise end at that
  // zero.
  EXPECT_EQ(gz.substr(10, 11), std::string("Job 12.ppf\0", 11));
  EXPECT_LT(gz.size(), ppf.size());
}

TEST_F(StoreTest, StoreFileUncompressed) {
  auto job = store_->NewJob("j", common::Now()).value();
  auto ref = store_->StoreFile(job.ID, "Job 12.DEM", "", "abc", false);
  ASSERT_TRUE(ref) << ref.error().message();
  // The stored name differs from the given one in its lowercase extension alone, and no .gz is
  // added, since the content is kept as it came.
  EXPECT_EQ(*ref, (FileRef{"Job 12.DEM", "", 3, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
                           "Job 12.dem"}));
  EXPECT_EQ(Slurp(store_->JobDir(job.ID) / "Job 12.dem"), "abc");
  // The empty original path is left out of the JSON instead of being written as an empty string.
  EXPECT_EQ(
      common::DumpJson(ToJson(*ref)),
      R"({"name":"Job 12.DEM","size":3,"sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad","stored":"Job 12.dem"})");
}

TEST_F(StoreTest, StoreFileIntoMissingFolderFails) {
  // StoreFile does not make the job's folder. The folder must exist already, from NewJob for
  // instance.
  auto ref = store_->StoreFile("no-such-job", "x.dem", "", "abc", false);
  EXPECT_FALSE(ref);
}

TEST_F(StoreTest, MinimalJobFileText) {
  Job job;
  job.ID = "20240315-142530_A";
  job.Name = "A";
  job.Created = At("2024-03-15T14:25:30.5+01:00");
  job.Status = records::SendStatus::Sending;
  std::filesystem::create_directories(store_->JobDir(job.ID));
  ASSERT_TRUE(store_->SaveJob(job));
  // Fixes the whole text: key order, one space of indent per level, and which empty values are
  // still written. Port, message, trace, final and the other unset optional parts do not appear,
  // while units, curves and the zero numbers do. The creation time keeps its +01:00 offset and its
  // half second.
  EXPECT_EQ(Slurp(store_->JobDir(job.ID) / "job.json"), R"({
 "id": "20240315-142530_A",
 "name": "A",
 "created": "2024-03-15T14:25:30.5+01:00",
 "simulation": false,
 "ppf": {
  "name": "",
  "size": 0,
  "sha256": ""
 },
 "dem": {
  "name": "",
  "size": 0,
  "sha256": ""
 },
 "fileId": 0,
 "seed": 0,
 "zones": 0,
 "units": [],
 "curves": {},
 "learningApplied": false,
 "status": "sending"
})");
}

TEST_F(StoreTest, FullJobRoundTrip) {
  Job job;
  job.ID = "20240315-142530_Full";
  job.Name = "Full / job";
  // Nine decimals test the full nanosecond precision of the time, and the offset must come back
  // too.
  job.Created = At("2024-03-15T14:25:30.123456789+01:00");
  job.Simulation = true;
  job.Port = "/dev/ttyUSB0";
  job.PPF = {"a.ppf", "/in/a.ppf", 10, std::string(64, 'a'), "input.ppf.gz"};
  job.DEM = {"a-Front.dem", "", 2424, std::string(64, 'b'), "a-Front.dem"};
  job.FileID = 7234;
  job.Seed = 1710509130;
  job.Zones = 2;
  // The second unit has its lists empty. Together the two show that filled lists are written and
  // that an empty learned list is left out, as checked at the end.
  job.Units = {{1, "Bk", {10, 20}, {12.5, 18}, {13.25, 19}, {13, 19}, {14, 19}}, {2, "", {}, {}, {}, {}, {}}};
  job.Curves = records::DefaultCurves();
  job.LearningApplied = true;
  records::Snapshot before;
  before.Time = At("2024-03-15T14:25:29Z");
  before.Keys = {{1, 2}, {3, 4}};
  before.FR = {20, 30};
  before.Status = "00";
  before.Modes = "aa";
  job.Before = before;
  job.SentKeys = {{14, 19}, {0, 0}};
  job.SentFR = {20, 30};
  job.Status = records::SendStatus::Mismatch;
  job.Message = "1 key differs";
  job.SentAt = At("2024-03-15T14:25:40+01:00");
  job.Mismatches = {"unit 1 key 2"};
  job.Trace = {"> 01 02", "< 03"};
  job.ExportNote = "copied";
  job.After = before;
  job.Final = Final{At("2024-03-15T15:00:00.5+01:00"), {{15, 19}, {0, 0}}, {20, 30}, "readings", 1, 9};
  job.ClosedAt = At("2024-03-15T16:00:00+01:00");
  std::filesystem::create_directories(store_->JobDir(job.ID));
  ASSERT_TRUE(store_->SaveJob(job));
  auto back = store_->LoadJob(job.ID);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, job);
  EXPECT_EQ(ToJson(*back), ToJson(job));  // offsets and fractions survive too
  std::string text = Slurp(store_->JobDir(job.ID) / "job.json");
  // Whole numbers in a list of decimals are written without a fraction: 18, not 18.0. The four
  // spaces match a list three levels deep.
  EXPECT_NE(text.find("\"base\": [\n    12.5,\n    18\n   ]"), std::string::npos) << text;
  EXPECT_EQ(text.find("\"learned\": []"), std::string::npos) << "empty learned list must be left out";
}

TEST_F(StoreTest, LoadJobRefusesIdsThatLeaveTheStore) {
  struct Case {
    const char* id;
    const char* want;
  };
  // An id is refused if it is empty, holds a slash or a backslash, or has two dots in a row
  // anywhere, even inside a name like "x..y". The message quotes the id in escaped form, so a
  // newline shows as \n and cannot break the line.
  const Case cases[] = {
      {"", R"(invalid job id "")"},
      {"..", R"(invalid job id "..")"},
      {"a/b", R"(invalid job id "a/b")"},
      {"a\\b", R"(invalid job id "a\\b")"},
      {"../data", R"(invalid job id "../data")"},
      {"x..y", R"(invalid job id "x..y")"},
      {"..\n", R"(invalid job id "..\n")"},
  };
  for (const auto& c : cases) {
    auto job = store_->LoadJob(c.id);
    ASSERT_FALSE(job) << c.id;
    EXPECT_EQ(job.error().message(), c.want);
  }
}

TEST_F(StoreTest, LoadJobTakesTheFolderName) {
  Saved("real-folder", "2024-03-15T14:25:30Z");
  std::string text = Slurp(store_->JobDir("real-folder") / "job.json");
  std::filesystem::create_directories(store_->JobDir("copy"));
  Spit(store_->JobDir("copy") / "job.json", text);
  // The copied record still says "real-folder" inside. The folder name must win, or a copied
  // folder would claim the id of its source.
  EXPECT_EQ(store_->LoadJob("copy")->ID, "copy");
}

TEST_F(StoreTest, LoadJobErrors) {
  std::filesystem::create_directories(store_->JobDir("empty"));
  auto missing = store_->LoadJob("empty");
  ASSERT_FALSE(missing);
  // A folder without job.json gives a not-found error, which callers can tell apart from the
  // damaged records below.
  EXPECT_TRUE(common::IsNotExist(missing.error())) << missing.error().message();

  std::filesystem::create_directories(store_->JobDir("bad"));
  // Four kinds of damage: text cut short, a string where a number belongs, a wrong element inside
  // a list, and a top level that is not an object. The error names the job in each case.
  for (const char* text : {"{\"id\": ", R"({"zones": "two"})", R"({"units": [{"dem": [1, "x"]}]})", "[]"}) {
    Spit(store_->JobDir("bad") / "job.json", text);
    auto bad = store_->LoadJob("bad");
    ASSERT_FALSE(bad) << text;
    EXPECT_TRUE(bad.error().message().starts_with("job bad: ")) << bad.error().message();
  }
  Spit(store_->JobDir("bad") / "job.json", R"({"units": null, "curves": null, "final": null, "sentKeys": null})");
  EXPECT_TRUE(store_->LoadJob("bad")) << "null lists and objects read as empty";
}

// A status written by a newer version, or none from an older one, loads, is
// listed, and is written back as it was read.
TEST_F(StoreTest, StatusOfAnotherVersionIsKept) {
  // The first text brings its own key and comma; the second is empty, so the record has no status
  // at all. Both passes use the same folder, which is why one job is listed each time.
  for (const char* status : {R"("status":"sent-partly",)", ""}) {
    std::filesystem::create_directories(store_->JobDir("other"));
    Spit(store_->JobDir("other") / "job.json",
         std::string(R"({"id":"other","name":"other","created":"2024-03-15T14:25:30Z",)") + status + R"("zones":2})");
    auto job = store_->LoadJob("other");
    ASSERT_TRUE(job) << job.error().message();
    const std::string want = *status ? "sent-partly" : "";
    EXPECT_EQ(job->Status.Text(), want);
    auto listed = store_->ListJobs();
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().Status.Text(), want);
    ASSERT_TRUE(store_->SaveJob(*job));
    // A record that came without a status is saved with an empty one: the key appears, but no
    // known status is put in its place.
    EXPECT_NE(Slurp(store_->JobDir("other") / "job.json").find("\"status\": \"" + want + "\""), std::string::npos);
  }
}

TEST_F(StoreTest, ListJobsNewestFirstAndSkipsWhatDoesNotLoad) {
  Saved("b", "2024-03-15T14:00:00Z");
  Saved("a", "2024-03-15T15:00:00+01:00");  // the same moment as "b"
  Saved("c", "2024-03-16T09:00:00Z");
  Saved("old", "2023-01-01T00:00:00Z");
  // Three things that must neither appear in the listing nor make it fail: a folder without a
  // record, a record that does not parse, and a plain file among the folders.
  std::filesystem::create_directories(store_->JobDir("no-record"));
  std::filesystem::create_directories(store_->JobDir("damaged"));
  Spit(store_->JobDir("damaged") / "job.json", "{not json");
  Spit(store_->Dir() / "jobs" / "stray-file", "x");
  // Jobs are ordered by moment, not by the text of the time: 15:00+01:00 equals 14:00Z, so "a" and
  // "b" tie, and the tie puts "b" first.
  EXPECT_EQ(ListedIds(), (std::vector<std::string>{"c", "b", "a", "old"}));
  EXPECT_EQ(Slurp(store_->JobDir("damaged") / "job.json"), "{not json") << "listing must not rewrite";
}

TEST_F(StoreTest, ActiveJob) {
  EXPECT_EQ(store_->Active(), "");
  Saved("j1", "2024-03-15T14:00:00Z");
  ASSERT_TRUE(store_->SetActive("j1"));
  EXPECT_EQ(Slurp(store_->Dir() / "state.json"), R"({"active":"j1"})");
  EXPECT_EQ(store_->Active(), "j1");

  std::filesystem::remove_all(store_->JobDir("j1"));
  // state.json still names j1 at this point, so Active has to check the job's folder as well as
  // the file.
  EXPECT_EQ(store_->Active(), "") << "a vanished job is not active";

  Saved("j2", "2024-03-15T14:00:00Z");
  // The file is written directly here, so Active must go by what is on disk at the time of the
  // call. Broken JSON, a wrong type and an id with a path in it mean no active job, not an error.
  for (const char* damaged : {"{", R"({"active": 5})", "[]", R"({"active":"../j2"})"}) {
    Spit(store_->Dir() / "state.json", damaged);
    EXPECT_EQ(store_->Active(), "") << damaged;
  }
  ASSERT_TRUE(store_->SetActive(""));
  EXPECT_EQ(Slurp(store_->Dir() / "state.json"), R"({"active":""})");
  EXPECT_EQ(store_->Active(), "");
}

TEST_F(StoreTest, SavesLeaveNoTemporaryFiles) {
  Job job = Saved("j", "2024-03-15T14:00:00Z");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(store_->SaveJob(job));
  ASSERT_TRUE(store_->SetActive("j"));
  // The two folders that were written to: state.json lies in the first, job.json in the second.
  for (const auto& dir : {store_->Dir(), store_->JobDir("j")}) {
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
    }
  }
}

// The summaries must be what reading every job.json gives, with the parts
// the job list and the learning model never read left out.
void ExpectSummariesAsFullRead(Store& store) {
  // ListJobs is the yardstick. Whatever it returns is stripped of the parts a summary lacks and
  // compared position by position, so a wrong order fails as well as a stale value.
  auto full = store.ListJobs();
  auto summaries = store.ListSummaries();
  // A failed assertion leaves this helper, not the test that called it.
  ASSERT_TRUE(full && summaries);
  ASSERT_EQ(summaries->size(), full->size());
  for (size_t i = 0; i < full->size(); ++i) {
    Job want = (*full)[i];
    want.Before.reset();
    want.After.reset();
    want.Trace.clear();
    want.Mismatches.clear();
    want.Curves.clear();
    want.SentKeys.clear();
    want.SentFR.clear();
    // Units stay in the summary without these three lists. Their remaining values, and the job's
    // Final, must match the full read.
    for (auto& u : want.Units) {
      u.Base.clear();
      u.Learned.clear();
      u.Planned.clear();
    }
    EXPECT_EQ(*(*summaries)[i], want) << want.ID;
  }
}

// Changes the first match only, and the match must exist: with none, find gives npos and replace
// throws std::out_of_range. Tests that must keep the file size pass words of equal length, such as
// "sent" and "done".
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

// Run with and without the system's change notifications: with them, a
// listing looks only at the folders the system named, so every change below
// must be named; without them, every stamp is compared.
TEST_F(StoreTest, SummariesFollowEveryChangeOnDisk) {
  for (bool notifications : {true, false}) {
    SCOPED_TRACE(notifications ? "with notifications" : "without notifications");
    FreshJobsFolder(notifications);
    ExpectEveryChangeFollowed();
  }
}

void StoreTest::ExpectEveryChangeFollowed() {
  Job a = Saved("a", "2024-03-15T14:00:00Z");
  // The lists and the trace are filled so that the comparison shows whether a summary really
  // leaves them out and still keeps the final values.
  a.Units = {{1, "C", {10, 20}, {12.5, 18}, {13, 19}, {13, 19}, {14, 19}}};
  a.Trace = {"> 01"};
  a.Final = Final{At("2024-03-15T15:00:00Z"), {{15, 19}}, {20}, "readings", 0, 3};
  ASSERT_TRUE(store_->SaveJob(a));
  Saved("b", "2024-03-15T13:00:00Z");
  Saved("c", "2024-03-15T12:00:00Z");
  ExpectSummariesAsFullRead(*store_);

  struct Change {
    const char* what;
    std::function<void()> apply;
  };
  const fs::path jobs = store_->Dir() / "jobs";
  const fs::path elsewhere = dir_.path() / "elsewhere.json";
  // Taken before any change. The in-place edit of b starts from this text, and b is untouched
  // until then.
  const std::string bText = Slurp(jobs / "b" / "job.json");
  // The steps build on one another and cannot be reordered: d is made, loses its file, becomes e,
  // and e is then replaced, edited, linked and removed. A new step must also fit the final check,
  // which expects c alone.
  const Change changes[] = {
      {"saved anew",
       [&] {
         a.Status = records::SendStatus::Mismatch;
         ASSERT_TRUE(store_->SaveJob(a));
       }},
      {"rewritten in place, same size and time",
       [&] { RewriteInPlaceKeepingTime(jobs / "b" / "job.json", Replaced(bText, "\"sent\"", "\"done\"")); }},
      {"damaged", [&] { RewriteInPlaceKeepingTime(jobs / "c" / "job.json", "{not json"); }},
      {"repaired", [&] { Saved("c", "2024-03-15T12:00:00Z"); }},
      {"job.json removed", [&] { std::filesystem::remove(jobs / "b" / "job.json"); }},
      {"folder removed", [&] { std::filesystem::remove_all(jobs / "a"); }},
      {"new folder", [&] { Saved("d", "2024-03-16T12:00:00Z"); }},
      {"job.json replaced by a folder",
       [&] {
         // The name job.json still exists but can no longer be read as a file, so the job has to
         // leave the listing.
         std::filesystem::remove(jobs / "d" / "job.json");
         std::filesystem::create_directory(jobs / "d" / "job.json");
       }},
      {"folder renamed", [&] { std::filesystem::rename(jobs / "d", jobs / "e"); }},
      {"folder removed and made again",
       [&] {
         // The path stays the same but the folder behind it is a new one, so nothing remembered
         // about the old folder may answer for it.
         std::filesystem::remove_all(jobs / "e");
         Saved("e", "2024-03-17T12:00:00Z");
       }},
      {"the new folder rewritten in place",
       [&] {
         // Shows that the new folder is still followed after it was first found, not just read
         // once.
         RewriteInPlaceKeepingTime(jobs / "e" / "job.json",
                                   Replaced(Slurp(jobs / "e" / "job.json"), "\"sent\"", "\"done\""));
       }},
      {"job.json a second name of a file elsewhere",
       [&] {
         Spit(elsewhere, Replaced(Slurp(jobs / "e" / "job.json"), "\"done\"", "\"sent\""));
         std::filesystem::remove(jobs / "e" / "job.json");
         // Both names now lead to one file. The next step writes through the name outside the jobs
         // folder, where no event inside that folder announces it, and the summary must still
         // change.
         std::filesystem::create_hard_link(elsewhere, jobs / "e" / "job.json");
       }},
      {"that file changed under its other name",
       [&] { RewriteInPlaceKeepingTime(elsewhere, Replaced(Slurp(elsewhere), "\"sent\"", "\"gone\"")); }},
      {"folder removed again", [&] { std::filesystem::remove_all(jobs / "e"); }},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.what);
    ASSERT_TRUE(store_->ListSummaries());  // fills the memory before the change
    change.apply();
    ExpectSummariesAsFullRead(*store_);
  }
  auto left = store_->ListSummaries();
  ASSERT_TRUE(left);
  // a and e were removed as folders and b lost its job.json, which leaves c, repaired after its
  // damage.
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ(left->front()->ID, "c");
}

// A job.json that is a symbolic link changes with the file it leads to,
// outside the jobs folder and its notifications.
TEST_F(StoreTest, SummariesFollowAJobJsonThatIsALink) {
  if (!test::CanSymlink(dir_.path())) GTEST_SKIP() << "no symbolic links on this file system (Wine)";
  const fs::path jobs = store_->Dir() / "jobs";
  const fs::path elsewhere = dir_.path() / "elsewhere.json";
  for (bool notifications : {true, false}) {
    SCOPED_TRACE(notifications ? "with notifications" : "without notifications");
    FreshJobsFolder(notifications);
    Saved("e", "2024-03-17T12:00:00Z");
    ASSERT_TRUE(store_->ListSummaries());

    Spit(elsewhere, Replaced(Slurp(jobs / "e" / "job.json"), "\"sent\"", "\"done\""));
    // The old file has to go first, because create_symlink fails when the name is taken.
    std::filesystem::remove(jobs / "e" / "job.json");
    std::filesystem::create_symlink(elsewhere, jobs / "e" / "job.json");
    ExpectSummariesAsFullRead(*store_);

    // The link itself does not change here, so its own stamp would show nothing. The summary must
    // follow the file it leads to.
    RewriteInPlaceKeepingTime(elsewhere, Replaced(Slurp(elsewhere), "\"done\"", "\"gone\""));
    ExpectSummariesAsFullRead(*store_);
    EXPECT_EQ(ListedIds(), std::vector<std::string>{"e"}) << "a job.json that is a link still loads";
  }
}

// A reader that keeps what it drew from the summaries and takes only the
// changes must hold exactly what the listing holds after every change.
TEST_F(StoreTest, SummaryChangesBringAReaderToTheListing) {
  auto other = Store::Open(dir_.path() / "other");
  ASSERT_TRUE(other);
  // A listing number from a different store, kept for the last step, where this store must not
  // take it for one of its own.
  const uint64_t otherListing = (*other)->SummaryChangesSince(0)->Listing;
  const fs::path jobs = store_->Dir() / "jobs";
  for (bool notifications : {true, false}) {
    SCOPED_TRACE(notifications ? "with notifications" : "without notifications");
    FreshJobsFolder(notifications);
    // Keyed by address, since the change feed names a job by its object. The shared pointer held
    // as value keeps the object alive, so its address cannot be reused for another job while it is
    // in the map.
    std::map<const Job*, std::shared_ptr<const Job>> held;
    // Zero stands for a reader that has seen no listing, so the first answer must be the whole
    // set.
    uint64_t since = 0;
    // Plays the reader for one step: start over if told so, drop what has gone, add what has come,
    // then remember the new listing number. A job saved anew is a new object, so the old one goes
    // and the new one comes.
    auto follow = [&](const char* step, bool everything) {
      SCOPED_TRACE(step);
      auto changes = store_->SummaryChangesSince(since);
      ASSERT_TRUE(changes) << changes.error().message();
      EXPECT_EQ(changes->Everything, everything);
      if (changes->Everything) held.clear();
      for (const auto& job : changes->Gone) EXPECT_EQ(held.erase(job.get()), 1u) << "gone but never came: " << job->ID;
      for (const auto& job : changes->Come)
        EXPECT_TRUE(held.emplace(job.get(), job).second) << "came twice: " << job->ID;
      since = changes->Listing;
      auto list = store_->ListSummaries();
      ASSERT_TRUE(list);
      // Compares addresses, not contents. An unchanged job must therefore keep its object from one
      // listing to the next, and the feed and the listing must hand out the same objects.
      std::set<const Job*> want, got;
      for (const auto& job : *list) want.insert(job.get());
      for (const auto& [ptr, job] : held) got.insert(ptr);
      EXPECT_EQ(got, want);
    };
    Saved("a", "2024-03-15T14:00:00Z");
    follow("the first call", true);
    Job b = Saved("b", "2024-03-15T13:00:00Z");
    Saved("c", "2024-03-15T12:00:00Z");
    follow("two new jobs", false);
    follow("nothing changed", false);
    b.Status = records::SendStatus::Mismatch;
    ASSERT_TRUE(store_->SaveJob(b));
    ASSERT_TRUE(store_->ListSummaries());  // a listing the reader does not see
    std::filesystem::remove_all(jobs / "a");
    follow("a job saved anew and a folder removed, over two listings", false);
    Saved("d", "2024-03-16T12:00:00Z");
    ASSERT_TRUE(store_->ListSummaries());
    // d appeared and vanished between two calls of the reader. It must not be reported as gone, as
    // the reader holds no such object and the erase check would fail.
    std::filesystem::remove_all(jobs / "d");
    RewriteInPlaceKeepingTime(jobs / "c" / "job.json", "{not json");
    follow("a job that came and went, and a damaged one", false);
    // Forty listings with a new job in each leave the reader further behind than the store can
    // report step by step, so the answer falls back to the whole set.
    for (int n = 0; n < 40; ++n) {
      Saved("e" + std::to_string(n), "2024-03-17T12:00:00Z");
      ASSERT_TRUE(store_->ListSummaries());
    }
    follow("a reader too far behind", true);
    since = otherListing;
    follow("a listing of another store", true);
  }
}

// With the default settle time, a rewrite right after a listing is seen even
// when size and both times come out the same (within one clock tick).
TEST_F(StoreTest, SummariesSeeARewriteInTheSameInstant) {
  Saved("a", "2024-03-15T14:00:00Z");
  const fs::path file = store_->JobDir("a") / "job.json";
  const std::string text = Slurp(file);
  // Each round starts from the same saved text, in which "sent" is found every time. The words are
  // equally long, so neither size nor time gives the rewrite away, and the last round brings back
  // the first content.
  for (const char* status : {"\"done\"", "\"gone\"", "\"sent\""}) {
    auto before = store_->ListSummaries();
    ASSERT_TRUE(before);
    RewriteInPlaceKeepingTime(file, Replaced(text, "\"sent\"", status));
    auto after = store_->ListSummaries();
    ASSERT_TRUE(after);
    ASSERT_EQ(after->size(), 1u);
    EXPECT_EQ("\"" + std::string(after->front()->Status.Text()) + "\"", status);
  }
}

// A store opened on a folder again, as after a start: its first listing takes
// the summaries of the index for every job.json whose stamp still holds.
class IndexTest : public StoreTest {
 protected:
  // Plays a restart. Dropping store_ must destroy the old store before the new one opens, so that
  // its index is on disk in time; a test that kept another shared pointer to it would defeat this.
  // The settle time belongs to the store object and has to be set again.
  void Reopen() {
    store_.reset();  // writes the index when it is behind
    auto s = Store::Open(dir_.path() / "data");
    ASSERT_TRUE(s) << s.error().message();
    store_ = *s;
    store_->SetSettleTime(std::chrono::nanoseconds(0));  // every summary read goes into the index
  }
  fs::path IndexFile() { return store_->Dir() / kSummaryIndexFile; }
  std::vector<IndexEntry> ReadIndex() {
    auto entries = DecodeSummaryIndex(Slurp(IndexFile()));
    EXPECT_TRUE(entries) << entries.error().message();
    // A failed decoding is reported above and then gives an empty list, so the error result is not
    // dereferenced.
    return entries ? *entries : std::vector<IndexEntry>{};
  }
};

TEST_F(IndexTest, TheIndexIsUsedWhileTheStampsHold) {
  // The store from SetUp still has the default settle time; this swaps it for one with a settle
  // time of zero before any job is saved.
  Reopen();
  Job a = Saved("a", "2024-03-15T14:00:00Z");
  Saved("b", "2024-03-15T13:00:00Z");
  ASSERT_TRUE(store_->ListSummaries());
  Reopen();
  ASSERT_TRUE(fs::exists(IndexFile()));
  // An index that says otherwise than a job.json of the same stamp is
  // believed: that is what spares the reading.
  auto entries = ReadIndex();
  ASSERT_EQ(entries.size(), 2u);
  ASSERT_EQ(entries[0].Folder, "a");
  // The summary is shared and const, so it is copied, changed and wrapped again. The stamp in the
  // entry stays as it was and still fits the job.json.
  Job told = *entries[0].Summary;
  told.Name = "from the index";
  entries[0].Summary = std::make_shared<const Job>(told);
  // The open store has listed nothing since it was opened, so closing it must leave this altered
  // index in place for the next one.
  Spit(IndexFile(), EncodeSummaryIndex(entries));
  Reopen();
  auto listed = store_->ListSummaries();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ(listed->front()->Name, "from the index");
  // Saved again, the job is read again.
  ASSERT_TRUE(store_->SaveJob(a));
  Reopen();
  // The full read gives the name "a" again, so an index entry that outlived its stamp would show
  // up here.
  ExpectSummariesAsFullRead(*store_);
}

// Whatever happened to the folders or to the index while no store was open,
// the first listing is what reading every job.json gives.
TEST_F(IndexTest, TheFirstListingIsAFullReadWhateverChanged) {
  Reopen();
  Job a = Saved("a", "2024-03-15T14:00:00Z");
  a.Units = {{1, "C", {10, 20}, {12.5, 18}, {13, 19}, {13, 19}, {14, 19}}};
  a.Final = Final{At("2024-03-15T15:00:00Z"), {{15, 19}}, {20}, "readings", 0, 3};
  ASSERT_TRUE(store_->SaveJob(a));
  Saved("b", "2024-03-15T13:00:00Z");
  Saved("c", "2024-03-15T12:00:00Z");
  const fs::path jobs = store_->Dir() / "jobs";
  const std::string bText = Slurp(jobs / "b" / "job.json");
  TempDir otherDir;
  std::string otherIndex;
  {
    auto other = Store::Open(otherDir.path());
    ASSERT_TRUE(other);
    // Both stores have a job folder named "a", but this record says "M" where the first says "C".
    // If the foreign index were believed, the summaries would differ from the full read.
    Spit((*other)->JobDir("a") / "job.json", Replaced(Slurp(jobs / "a" / "job.json"), "\"C\"", "\"M\""));
    ASSERT_TRUE((*other)->ListSummaries());
  }
  // Read after the block has closed the other store, since closing writes an index that is behind.
  otherIndex = Slurp(otherDir.path() / kSummaryIndexFile);

  struct Change {
    const char* what;
    std::function<void()> apply;
  };
  const Change changes[] = {
      {"saved anew",
       [&] {
         a.Status = records::SendStatus::Mismatch;
         ASSERT_TRUE(store_->SaveJob(a));
       }},
      {"another program's edit in place, same size and time",
       [&] { RewriteInPlaceKeepingTime(jobs / "b" / "job.json", Replaced(bText, "\"sent\"", "\"done\"")); }},
      {"job.json damaged", [&] { RewriteInPlaceKeepingTime(jobs / "c" / "job.json", "{not json"); }},
      {"job.json repaired", [&] { Saved("c", "2024-03-15T12:00:00Z"); }},
      {"job.json removed", [&] { fs::remove(jobs / "b" / "job.json"); }},
      {"folder removed", [&] { fs::remove_all(jobs / "c"); }},
      {"new folder", [&] { Saved("d", "2024-03-16T12:00:00Z"); }},
      {"index removed", [&] { fs::remove(IndexFile()); }},
      {"index with a flipped byte",
       [&] {
         std::string bytes = Slurp(IndexFile());
         // One flipped bit in the middle leaves the length as it was, so the size of the file
         // cannot give the damage away.
         bytes[bytes.size() / 2] ^= 0x01;
         Spit(IndexFile(), bytes);
       }},
      {"index cut short",
       [&] {
         std::string bytes = Slurp(IndexFile());
         Spit(IndexFile(), bytes.substr(0, bytes.size() - 3));
       }},
      {"index of another data folder", [&] { Spit(IndexFile(), otherIndex); }},
      {"index replaced by a folder",
       [&] {
         fs::remove(IndexFile());
         fs::create_directory(IndexFile());
       }},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.what);
    // Listing and then reopening leaves an index that fits the folders as they are. The change
    // comes after that, and the second reopening has to cope with the difference.
    ASSERT_TRUE(store_->ListSummaries());
    Reopen();
    change.apply();
    Reopen();
    ExpectSummariesAsFullRead(*store_);
    // Clears the folder that the last change put in the index's place, so that a file can be
    // written there again.
    if (fs::is_directory(IndexFile())) fs::remove(IndexFile());
  }
  // A deleted index loses nothing: it is made again from the folders.
  fs::remove(IndexFile());
  Reopen();
  ExpectSummariesAsFullRead(*store_);
  Reopen();
  // The index has an entry per folder, not per listed job: b still has its folder without a
  // record, while the folder of c is gone. That makes three entries for two listed jobs.
  EXPECT_EQ(ReadIndex().size(), 3u) << "a, b without job.json, d";
}

}  // namespace
}  // namespace inkhaven::jobs
