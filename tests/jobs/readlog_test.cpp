/*
 * Tests the log of readings, one JSON object per line, and the final settings that a job takes
 * from it. Record compares a snapshot with the last stored one and appends a full line, a line of
 * changes or nothing; ReadLog goes the other way and rebuilds the state at each reading by
 * applying changes to the state before it. The order of lines therefore matters. LogTest writes
 * through a Log, ReplayTest gives hand-written text to ReadLog, and FinalTest lets a Store choose
 * the closing reading of a job.
 */
#include "jobs/readlog.hpp"

#include <gtest/gtest.h>

#include "jobs/store.hpp"
#include "support/test_support.hpp"

namespace inkhaven::jobs {
namespace {

using records::Snapshot;
using test::Slurp;
using test::Spit;
using test::TempDir;

// The parse result is used unchecked, so the text has to be a valid RFC 3339 time.
common::Time At(const char* rfc3339) { return *common::ParseRFC3339(rfc3339); }

// Alt and Modes are empty by default, which in a later reading means "keep the last known text".
// Tests that look at the exact line therefore pass them explicitly.
Snapshot Reading(const char* t, std::vector<std::vector<int>> keys, std::vector<int> fr, std::string st = "00000000",
                 std::string alt = "", std::string md = "") {
  Snapshot s;
  s.Time = At(t);
  s.Keys = std::move(keys);
  s.FR = std::move(fr);
  s.Status = std::move(st);
  s.Alt = std::move(alt);
  s.Modes = std::move(md);
  return s;
}

// A log in a fresh folder, with helpers to write, read and damage it.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { Reopen(); }
  // Opens the same file again with a new Log, so what Last returns afterwards can come only from
  // the lines in the file.
  void Reopen() {
    auto l = OpenLog(path());
    ASSERT_TRUE(l) << l.error().message();
    log_ = *l;
  }
  std::filesystem::path path() const { return dir_ / "readings.jsonl"; }
  // Gives true when Record wrote a line and false when the reading was unchanged. An error also
  // gives false but fails the test as well, so EXPECT_FALSE(Write(...)) cannot mistake one for the
  // other.
  bool Write(const Snapshot& s) {
    auto r = log_->Record(s);
    EXPECT_TRUE(r) << r.error().message();
    return r.value_or(false);
  }
  // Splits the raw file at line feeds. A rest without a line feed gets a visible mark, so a line
  // written without its ending cannot pass for a complete one.
  std::vector<std::string> Lines() {
    std::vector<std::string> out;
    std::string text = Slurp(path());
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
      out.push_back(text.substr(start, nl - start));
    }
    if (start < text.size()) out.push_back(text.substr(start) + "<no line feed>");
    return out;
  }
  // Reads from the file and not from log_. On an error the test is marked as failed and the empty
  // list keeps the caller going.
  std::vector<Entry> Replay() {
    auto entries = ReadLog(path());
    EXPECT_TRUE(entries) << entries.error().message();
    return entries.value_or(std::vector<Entry>{});
  }
  // Members are destroyed in reverse order, so log_ lets go of the log before dir_ is destroyed.
  TempDir dir_;
  std::shared_ptr<Log> log_;
};

TEST_F(LogTest, LineShapesOfFullChangeAndEvent) {
  EXPECT_TRUE(Write(
      Reading("2024-03-15T14:25:31.123+01:00", {{12, 15}, {21, 24}}, {20, 30}, "00000000", "", "0000c069aa00aa00")));
  EXPECT_TRUE(Write(Reading("2024-03-15T14:26:01.5+01:00", {{12, 18}, {20, 24}}, {20, 31}, "00000000")));
  ASSERT_TRUE(log_->Event(At("2024-03-15T14:27:00Z"), "disconnected", ""));
  ASSERT_TRUE(log_->Event(At("2024-03-15T14:28:00-05:30"), "connected", "simulated press"));
  EXPECT_EQ(
      Lines(),
      (std::vector<std::string>{
          R"({"t":"2024-03-15T14:25:31.123+01:00","full":true,"keys":[[12,15],[21,24]],"fr":[20,30],"st":"00000000","alt":"","md":"0000c069aa00aa00"})",
          R"({"t":"2024-03-15T14:26:01.500+01:00","k":[[1,2,18],[2,1,20]],"f":[[2,31]]})",
          R"({"t":"2024-03-15T14:27:00.000Z","ev":"disconnected"})",
          R"({"t":"2024-03-15T14:28:00.000-05:30","ev":"connected","note":"simulated press"})",
      }));
}

// A full line carries all its fields even when they are empty, unlike a change line, which names
// just what differs.
TEST_F(LogTest, FirstReadingIsFullWithEmptyTexts) {
  EXPECT_TRUE(Write(Reading("2024-03-15T14:25:31Z", {{1}}, {2}, "")));
  EXPECT_EQ(Lines(),
            (std::vector<std::string>{
                R"({"t":"2024-03-15T14:25:31.000Z","full":true,"keys":[[1]],"fr":[2],"st":"","alt":"","md":""})"}));
}

TEST_F(LogTest, UnchangedReadingWritesNothing) {
  Snapshot s = Reading("2024-03-15T14:25:31Z", {{1, 2}}, {3});
  EXPECT_TRUE(Write(s));
  // The time alone is no change; if it counted, every reading would add a line.
  s.Time = At("2024-03-15T14:26:01Z");
  EXPECT_FALSE(Write(s));
  EXPECT_EQ(Lines().size(), 1u);
}

TEST_F(LogTest, OneKeyChangeIsOneTriple) {
  std::vector<std::vector<int>> keys(4, std::vector<int>(16, 30));
  EXPECT_TRUE(Write(Reading("2024-03-15T14:25:31Z", keys, {1, 2, 3, 4})));
  // Index [1][4] is unit 2, key 5 in the file.
  keys[1][4] = 34;
  EXPECT_TRUE(Write(Reading("2024-03-15T14:26:01Z", keys, {1, 2, 3, 4})));
  EXPECT_EQ(Lines().at(1), R"({"t":"2024-03-15T14:26:01.000Z","k":[[2,5,34]]})");
}

// A triple can replace a value but cannot add or remove one. As soon as the number of units, keys
// or FR values differs, the whole reading has to be written.
TEST_F(LogTest, ShapeChangeWritesFullLine) {
  EXPECT_TRUE(Write(Reading("2024-03-15T14:25:31Z", {{1, 2}, {3, 4}}, {5, 6})));
  EXPECT_TRUE(Write(Reading("2024-03-15T14:26:01Z", {{1, 2}}, {5, 6})));  // a unit fewer
  EXPECT_TRUE(Write(Reading("2024-03-15T14:26:31Z", {{1, 2}}, {5})));     // an FR value fewer
  EXPECT_TRUE(Write(Reading("2024-03-15T14:27:01Z", {{1, 2, 0}}, {5})));  // a key more
  for (const auto& line : Lines()) EXPECT_NE(line.find("\"full\":true"), std::string::npos) << line;
}

TEST_F(LogTest, EmptyAltAndModesCarryOver) {
  EXPECT_TRUE(Write(Reading("2024-03-15T14:25:31Z", {{1}}, {2}, "00", "a1", "b2")));
  // Empty Alt and Modes do not count as a change, and Last goes on giving a1 and b2.
  EXPECT_TRUE(Write(Reading("2024-03-15T14:26:01Z", {{5}}, {2}, "00", "", "")));
  EXPECT_EQ(Lines().at(1), R"({"t":"2024-03-15T14:26:01.000Z","k":[[1,1,5]]})");
  EXPECT_EQ(log_->Last()->Alt, "a1");
  EXPECT_EQ(log_->Last()->Modes, "b2");
  // An empty Status is a value like any other, so going from "00" to "" is written as "st":"". The
  // empty Modes again keeps b2 and stays out of the line.
  EXPECT_TRUE(Write(Reading("2024-03-15T14:26:31Z", {{5}}, {2}, "", "a9", "")));
  EXPECT_EQ(Lines().at(2), R"({"t":"2024-03-15T14:26:31.000Z","st":"","alt":"a9"})");
}

// The log is not reopened after the damage, so Record itself has to notice that the file does not
// end in a line feed. Without a new line the change would be glued to the torn text and both would
// be lost.
TEST_F(LogTest, TornLastLineStaysALineOfItsOwn) {
  EXPECT_TRUE(Write(Reading("2024-03-15T14:25:31Z", {{1}}, {2})));
  std::string text = Slurp(path());
  Spit(path(), text + R"({"t":"2024-03-15T14:25:4)");  // a crash in the middle of a write
  EXPECT_TRUE(Write(Reading("2024-03-15T14:26:01Z", {{7}}, {2})));
  auto entries = Replay();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].Event, "damaged-line");
  EXPECT_EQ(entries[1].Note, "line 2 skipped");
  EXPECT_EQ(entries[2].Kind, "change");
  EXPECT_EQ(entries[2].State->Keys, (std::vector<std::vector<int>>{{7}}));
}

TEST_F(LogTest, FailedAppendKeepsTheLastReading) {
  Snapshot first = Reading("2024-03-15T14:25:31Z", {{1, 2}}, {3});
  EXPECT_TRUE(Write(first));
  // A folder in place of the file makes the append fail on the real disk, and removing it lets the
  // next append work again.
  std::filesystem::remove(path());
  std::filesystem::create_directory(path());  // appends now fail
  Snapshot second = Reading("2024-03-15T14:26:01Z", {{1, 9}}, {3});
  auto r = log_->Record(second);
  EXPECT_FALSE(r);
  // Had Last moved on to the second reading, the retry would look unchanged and the reading would
  // never reach the file.
  EXPECT_EQ(log_->Last(), first);
  std::filesystem::remove(path());
  EXPECT_TRUE(Write(second));
  EXPECT_EQ(Lines(), (std::vector<std::string>{R"({"t":"2024-03-15T14:26:01.000Z","k":[[1,2,9]]})"}))
      << "the retry must still be compared with the last stored reading";
}

// The new Log has to replay the full line and the change, and pass over the event, to know the
// last reading. Otherwise the next Record would write a full line or repeat a known state.
TEST_F(LogTest, ReopenedLogContinuesWithChanges) {
  EXPECT_TRUE(Write(Reading("2024-03-15T14:25:31Z", {{1, 2}}, {3}, "00", "aa", "bb")));
  EXPECT_TRUE(Write(Reading("2024-03-15T14:26:01Z", {{1, 4}}, {3}, "00")));
  ASSERT_TRUE(log_->Event(At("2024-03-15T14:27:00Z"), "disconnected", ""));
  Reopen();
  ASSERT_TRUE(log_->Last());
  EXPECT_EQ(log_->Last()->Keys, (std::vector<std::vector<int>>{{1, 4}}));
  EXPECT_EQ(log_->Last()->Alt, "aa");
  EXPECT_FALSE(Write(Reading("2024-03-15T14:28:01Z", {{1, 4}}, {3}, "00")));
  EXPECT_TRUE(Write(Reading("2024-03-15T14:28:31Z", {{0, 4}}, {3}, "00")));
  // A key going to 0 is an ordinary change; the log does not treat zeros in a special way.
  EXPECT_EQ(Lines().back(), R"({"t":"2024-03-15T14:28:31.000Z","k":[[1,1,0]]})");
}

TEST_F(LogTest, EventLeavesTheLastReading) {
  Snapshot s = Reading("2024-03-15T14:25:31Z", {{1}}, {2});
  EXPECT_TRUE(Write(s));
  ASSERT_TRUE(log_->Event(At("2024-03-15T14:26:00Z"), "read-error", "timeout"));
  // The snapshot is compared as a whole, so the time of the event must not get into it either.
  EXPECT_EQ(log_->Last(), s);
}

// Changing the returned snapshot must not reach the log's own state, or the next comparison in
// Record would use the wrong values.
TEST_F(LogTest, LastIsAPrivateCopy) {
  EXPECT_TRUE(Write(Reading("2024-03-15T14:25:31Z", {{1}}, {2})));
  auto copy = log_->Last();
  copy->Keys[0][0] = 50;
  EXPECT_EQ(log_->Last()->Keys[0][0], 1);
}

// A log that does not exist yet is no error: it replays as empty and has no last reading.
TEST_F(LogTest, MissingFileIsAnEmptyLog) {
  EXPECT_TRUE(Replay().empty());
  EXPECT_FALSE(log_->Last());
  EXPECT_FALSE(std::filesystem::exists(path())) << "opening must not create the file";
}

// --- Replay of hand-written logs ---

class ReplayTest : public LogTest {
 protected:
  // Replaces the whole file with the given text and reads it back, passing by the Log that SetUp
  // opened.
  std::vector<Entry> ReplayText(std::string_view text) {
    Spit(path(), text);
    return Replay();
  }
};

// Changes counts the values in k and f, here 2 + 1 = 3, and leaves the new status out; a full line
// counts 0. Modes m1 is carried into the change, whose State gets the time of its own line. The CR
// before the second line feed must do no harm.
TEST_F(ReplayTest, StatesKindsAndCounts) {
  auto entries = ReplayText(
      R"({"t":"2024-03-15T14:25:31.123+01:00","full":true,"keys":[[12,15],[21,24]],"fr":[20,30],"st":"00","alt":"","md":"m1"})"
      "\n"
      R"({"t":"2024-03-15T14:26:01.5+01:00","k":[[1,2,18],[2,1,20]],"f":[[2,31]],"st":"01"})"
      "\r\n"
      R"({"t":"2024-03-15T14:27:00Z","ev":"disconnected","note":"cable"})"
      "\n");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].Kind, "full");
  EXPECT_EQ(entries[0].Changes, 0);
  EXPECT_EQ(entries[0].State->Modes, "m1");
  EXPECT_EQ(entries[1].Kind, "change");
  EXPECT_EQ(entries[1].Changes, 3);
  EXPECT_EQ(entries[1].Time, At("2024-03-15T14:26:01.5+01:00"));
  EXPECT_EQ(entries[1].State->Keys, (std::vector<std::vector<int>>{{12, 18}, {20, 24}}));
  EXPECT_EQ(entries[1].State->FR, (std::vector<int>{20, 31}));
  EXPECT_EQ(entries[1].State->Status, "01");
  EXPECT_EQ(entries[1].State->Modes, "m1");
  EXPECT_EQ(entries[1].State->Time, entries[1].Time);
  EXPECT_EQ(entries[0].State->Keys[0][1], 15) << "each entry keeps its own copy";
  EXPECT_EQ(entries[2].Kind, "event");
  EXPECT_EQ(entries[2].Event, "disconnected");
  EXPECT_EQ(entries[2].Note, "cable");
  // Events have no State, so code that walks the entries has to check before using it.
  EXPECT_FALSE(entries[2].State);
  // The JSON form has no state, and its time is written as .5, not as .500 like in the log itself.
  EXPECT_EQ(common::DumpJson(ToJson(entries[1])),
            R"({"time":"2024-03-15T14:26:01.5+01:00","kind":"change","changes":3})");
}

// A damaged line becomes an event in its place and the replay goes on. The note has two forms:
// plain "skipped" for a line that cannot be read as an entry, and a longer one for a readable
// change that has no matching state, such as unit 2 when there is one unit, or FR index 0 when
// counting starts at 1.
TEST_F(ReplayTest, DamagedLines) {
  const std::string full = R"({"t":"2024-03-15T14:25:31.123Z","full":true,"keys":[[1,2]],"fr":[3]})";
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> notes;  // per entry: "" for a good entry, else the damaged line's note
  };
  const Case cases[] = {
      {"change first",
       R"({"t":"2024-03-15T14:25:31.123Z","k":[[1,1,5]]})"
       "\n" +
           full + "\n",
       {"line 1 skipped: change does not fit the last full reading", ""}},
      {"third line not JSON", full + "\n" + full + "\nnot json\n" + full + "\n", {"", "", "line 3 skipped", ""}},
      {"bad time",
       R"({"t":"15.03.2024","full":true})"
       "\n" +
           full,
       {"line 1 skipped", ""}},
      {"no time",
       R"({"full":true,"keys":[[1]]})"
       "\n",
       {"line 1 skipped"}},
      {"wrong type",
       R"({"t":"2024-03-15T14:25:31Z","full":true,"keys":"x"})"
       "\n",
       {"line 1 skipped"}},
      {"short triple",
       full + "\n" +
           R"({"t":"2024-03-15T14:25:31Z","k":[[1,1]]})"
           "\n",
       {"", "line 2 skipped"}},
      {"unit out of range",
       full + "\n" +
           R"({"t":"2024-03-15T14:25:31Z","k":[[2,1,5]]})"
           "\n",
       {"", "line 2 skipped: change does not fit the last full reading"}},
      {"key out of range",
       full + "\n" +
           R"({"t":"2024-03-15T14:25:31Z","k":[[1,3,5]]})"
           "\n",
       {"", "line 2 skipped: change does not fit the last full reading"}},
      {"fr unit out of range",
       full + "\n" +
           R"({"t":"2024-03-15T14:25:31Z","f":[[0,5]]})"
           "\n",
       {"", "line 2 skipped: change does not fit the last full reading"}},
      {"empty line", full + "\n\n" + full, {"", "line 2 skipped", ""}},
      {"over-long line",
       full + "\n" + std::string(kMaxLogLine + 10, 'x') + "\n" + full + "\n",
       {"", "line 2 skipped", ""}},
      {"last line without line feed", full + "\n" + full, {"", ""}},
  };
  for (const auto& c : cases) {
    auto entries = ReplayText(c.text);
    ASSERT_EQ(entries.size(), c.notes.size()) << c.name;
    for (size_t i = 0; i < entries.size(); ++i) {
      // Good entries are tested just for not being damaged; the states they carry are covered by
      // the other replay tests.
      if (c.notes[i].empty()) {
        EXPECT_NE(entries[i].Event, "damaged-line") << c.name << " entry " << i << ": " << entries[i].Note;
      } else {
        EXPECT_EQ(entries[i].Kind, "event") << c.name;
        EXPECT_EQ(entries[i].Event, "damaged-line") << c.name;
        EXPECT_EQ(entries[i].Note, c.notes[i]) << c.name;
        // The line gives no time that could be relied on, so the entry has a zero time and no
        // State, even where the time itself was readable.
        EXPECT_TRUE(entries[i].Time.IsZero()) << c.name;
        EXPECT_FALSE(entries[i].State) << c.name;
      }
    }
  }
}

TEST_F(ReplayTest, ChangeAfterDamagedFullLineIsRefusedUntilNextFull) {
  auto entries = ReplayText(R"({"t":"2024-03-15T14:25:31Z","full":true,"keys":[[1,2]],"fr":[3]})"
                            "\n"
                            R"({"t":"2024-03-15T14:25:32Z","full":true,"keys":[[1,2,3]],"fr":[3],)"
                            "\n"  // torn full line, 3 keys
                            R"({"t":"2024-03-15T14:25:33Z","k":[[1,3,9]]})"
                            "\n"  // fits only the torn one
                            R"({"t":"2024-03-15T14:25:34Z","k":[[1,2,9]]})"
                            "\n");
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[1].Note, "line 2 skipped");
  EXPECT_EQ(entries[2].Note, "line 3 skipped: change does not fit the last full reading");
  EXPECT_EQ(entries[3].State->Keys, (std::vector<std::vector<int>>{{1, 9}})) << "the earlier state still applies";
}

// A missing file counts as empty, but a path that exists and cannot be read as a file must be
// reported, or a broken log would look like an unused one.
TEST_F(ReplayTest, OpenErrorOtherThanMissingIsReturned) {
  std::filesystem::create_directories(dir_ / "folder.jsonl");
  EXPECT_FALSE(ReadLog(dir_ / "folder.jsonl"));
}

// --- Final settings and closing ---

class FinalTest : public ::testing::Test {
 protected:
  // Each test starts with one new job in its own store. The status is set on the local copy, which
  // is what the calls on the store receive.
  void SetUp() override {
    store_ = Store::Open(dir_.path()).value();
    job_ = store_->NewJob("j", At("2024-03-15T14:00:00Z")).value();
    job_.Status = records::SendStatus::Sent;
  }
  // Writes the job's readings file directly, so a test can choose every line of it.
  void Log(std::string_view text) { Spit(store_->ReadingsPath(job_.ID), text); }
  TempDir dir_;
  std::shared_ptr<Store> store_;
  Job job_;
};

// A reading whose keys are all zero counts as a reset and is passed over. The last line is one, so
// the reading before it wins, with 10 changed to 12 and 6 to 7. The count of 3 covers the full
// line and two changes but not the event, and 1 is the number of resets skipped.
TEST_F(FinalTest, LastReadingThatIsNotAReset) {
  Log(R"({"t":"2024-03-15T14:25:31Z","full":true,"keys":[[10,20],[30,40]],"fr":[5,6]})"
      "\n"
      R"({"t":"2024-03-15T14:26:01.25+01:00","k":[[1,1,12]],"f":[[2,7]]})"
      "\n"
      R"({"t":"2024-03-15T14:26:30Z","ev":"disconnected"})"
      "\n"
      R"({"t":"2024-03-15T14:27:01Z","k":[[1,1,0],[1,2,0],[2,1,0],[2,2,0]]})"
      "\n");
  auto f = store_->FinalFromReadings(job_);
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_EQ(*f, (Final{At("2024-03-15T14:26:01.25+01:00"), {{12, 20}, {30, 40}}, {5, 7}, "readings", 1, 3}));
  EXPECT_EQ(
      common::DumpJson(ToJson(*f)),
      R"({"time":"2024-03-15T14:26:01.25+01:00","keys":[[12,20],[30,40]],"fr":[5,7],"source":"readings","skippedResets":1,"readings":3})");
}

TEST_F(FinalTest, OnlyResetsFallBackToTheCheckRead) {
  // The second line changes one FR value and leaves the keys at zero, so both readings are resets
  // whatever their FR values are.
  Log(R"({"t":"2024-03-15T14:25:31Z","full":true,"keys":[[0,0]],"fr":[5]})"
      "\n"
      R"({"t":"2024-03-15T14:26:31Z","f":[[1,6]]})"
      "\n");
  records::Snapshot after;
  after.Time = At("2024-03-15T14:20:00+01:00");
  after.Keys = {{11, 22}};
  after.FR = {5};
  job_.After = after;
  auto f = store_->FinalFromReadings(job_);
  ASSERT_TRUE(f) << f.error().message();
  // Keys and time come from the check read in After, and the source becomes "verify". The numbers
  // still describe the log: two resets out of two readings.
  EXPECT_EQ(*f, (Final{after.Time, {{11, 22}}, {5}, "verify", 2, 2}));

  // The check read has to pass the same test, so with zero keys there too nothing usable is left
  // and the call fails.
  job_.After->Keys = {{0, 0}};
  auto none = store_->FinalFromReadings(job_);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no usable reading for this job");
}

// Finding no final settings must not keep a job from being closed. The field is then absent from
// job.json, not written as an empty value.
TEST_F(FinalTest, CloseJobWithoutReadingsRecordsOnlyTheClosingTime) {
  ASSERT_TRUE(store_->CloseJob(job_, At("2024-03-15T16:00:00+01:00")));
  auto back = store_->LoadJob(job_.ID).value();
  EXPECT_EQ(back.ClosedAt, At("2024-03-15T16:00:00+01:00"));
  EXPECT_FALSE(back.Final);
  std::string text = Slurp(store_->JobDir(job_.ID) / "job.json");
  EXPECT_NE(text.find("\"closedAt\": \"2024-03-15T16:00:00+01:00\""), std::string::npos);
  EXPECT_EQ(text.find("\"final\""), std::string::npos);
}

// With the log emptied, the second close finds no reading. It moves the closing time but must not
// wipe the final settings saved by the first.
TEST_F(FinalTest, CloseJobStoresFinalAndKeepsAnEarlierOneWhenNoneCanBeFound) {
  Log(R"({"t":"2024-03-15T14:25:31Z","full":true,"keys":[[10]],"fr":[5]})"
      "\n");
  ASSERT_TRUE(store_->CloseJob(job_, At("2024-03-15T15:00:00Z")));
  ASSERT_TRUE(store_->LoadJob(job_.ID)->Final);
  EXPECT_EQ(store_->LoadJob(job_.ID)->Final->Keys, (std::vector<std::vector<int>>{{10}}));

  Log("");  // the log is gone: the stored final settings stay
  ASSERT_TRUE(store_->CloseJob(job_, At("2024-03-15T16:00:00Z")));
  // Loaded from disk again, so the check covers what was saved and not just the copy in memory.
  auto back = store_->LoadJob(job_.ID).value();
  ASSERT_TRUE(back.Final);
  EXPECT_EQ(back.Final->Keys, (std::vector<std::vector<int>>{{10}}));
  EXPECT_EQ(back.ClosedAt, At("2024-03-15T16:00:00Z"));
}

TEST_F(FinalTest, CloseJobReportsTheSaveError) {
  // Without the job's folder the record cannot be saved. Having no readings is tolerated when
  // closing, but a failed save has to reach the caller.
  std::filesystem::remove_all(store_->JobDir(job_.ID));
  EXPECT_FALSE(store_->CloseJob(job_, At("2024-03-15T16:00:00Z")));
}

}  // namespace
}  // namespace inkhaven::jobs
