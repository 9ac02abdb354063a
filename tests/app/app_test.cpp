/*
 * Drives a real App against a settings file in a temporary folder and checks what it keeps in
 * memory, on disk and in its events. The fixture hands each App a recording event sink and a fixed
 * path, so a second start in the same test sees whatever the first left on disk. Tests seed that
 * file, start, save, then compare the outcome, the settings in use and the file read back. Later
 * tests race saves on several threads, and check which dialogs and sink are used before and after
 * startup.
 */
#include "app/app.hpp"

#include <atomic>
#include <regex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "support/test_support.hpp"
#include "app/internal.hpp"

namespace inkhaven::app {

using internal::loadSettings;
using internal::saveSettings;

namespace {

using test::EventLog;
using test::FakeDialogs;
using test::Slurp;
using test::Spit;
using test::TempDir;
using ::testing::Return;

class AppTest : public ::testing::Test {
 protected:
  // The default data folder lies under the home folder; keep it in the test's folder.
  void SetUp() override {
    if (!home_.ok()) GTEST_SKIP() << "the home folder cannot be moved into the test's folder here";
  }
  std::filesystem::path path() const { return dir_ / "Inkhaven" / "settings.json"; }
  // Passes no dialogs, so folder choosing has nothing to call until a test hands some to startup.
  std::unique_ptr<App> Start() { return newApp(nullptr, events_.sink(), path()); }
  std::vector<std::filesystem::path> BadFiles() const {
    std::vector<std::filesystem::path> out;
    // This iterator throws when the folder does not exist, so call BadFiles only once something
    // has been written beside the settings path.
    for (const auto& e : std::filesystem::directory_iterator(path().parent_path())) {
      if (e.path().filename().string().starts_with("settings.json.bad-")) out.push_back(e.path());
    }
    // Directory order is unspecified; sorting by name makes the result repeatable.
    std::sort(out.begin(), out.end());
    return out;
  }
  TempDir dir_;
  EventLog events_;
  // Must stay declared after dir_: members are built in declaration order and this one takes the
  // folder's path, and it is then also destroyed before the folder.
  inkhaven::test::ScratchHome home_{dir_.path()};
};

TEST_F(AppTest, FirstStartUsesDefaultsAndWritesOnFirstPersist) {
  auto app = Start();
  EXPECT_EQ(app->currentSettings(), DefaultSettings());
  EXPECT_EQ(app->GetDefaultSettings(), DefaultSettings());
  EXPECT_TRUE(app->currentSettings().Simulation);
  EXPECT_EQ(app->settingsError(), "");
  // Starting alone must not create the file; only the persist below does.
  EXPECT_FALSE(std::filesystem::exists(path()));
  ASSERT_TRUE(app->persist());
  EXPECT_EQ(Slurp(path()), common::DumpJson(ToJson(DefaultSettings()), 2));
}

TEST_F(AppTest, BadFileIsMovedAsideWithExactMessage) {
  // Valid JSON with a value out of range: 5 is below the lower limit of 10, so the refusal comes
  // from checking the value, not from parsing.
  const std::string bad = R"({"pollSeconds": 5})";
  Spit(path(), bad);
  auto app = Start();
  EXPECT_EQ(app->currentSettings(), DefaultSettings());
  auto moved = BadFiles();
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_TRUE(std::regex_match(moved[0].filename().string(), std::regex(R"(settings\.json\.bad-\d{8}-\d{6})")))
      << moved[0];
  EXPECT_EQ(Slurp(moved[0]), bad);
  EXPECT_FALSE(std::filesystem::exists(path()));
  EXPECT_EQ(app->settingsError(),
            "The settings file could not be used, so the defaults are used: settings file " + path().string() +
                ": the reading interval must be 10..600 seconds The old file was kept as " + moved[0].string() + ".");
}

TEST_F(AppTest, RepeatedBadStartsKeepEveryOldFile) {
  Spit(path(), "first");
  auto a = Start();
  Spit(path(), "second");
  auto b = Start();
  Spit(path(), "third");
  auto c = Start();
  std::vector<std::string> kept;
  // The starts can fall within one second and so share a time stamp. BadFiles matches only the
  // prefix, so names with something after the stamp count too, and comparing sorted contents
  // avoids relying on name order.
  for (const auto& p : BadFiles()) kept.push_back(Slurp(p));
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"first", "second", "third"}));
}

TEST_F(AppTest, UnreadableSettingsDoNotStopTheProgram) {
  std::filesystem::create_directories(path());  // a folder cannot be read as a file
  auto app = Start();
  EXPECT_EQ(app->currentSettings(), DefaultSettings());
  const std::string err = app->settingsError();
  // Stops here if nothing was moved, because the message below is built from the first entry.
  ASSERT_EQ(BadFiles().size(), 1u);
  EXPECT_EQ(err, "The settings file could not be used, so the defaults are used: " + test::FolderReadError(path()) +
                     " The old file was kept as " + BadFiles().at(0).string() + ".");
  // With the bad entry out of the way the next save works.
  EXPECT_FALSE(app->SaveSettings(DefaultSettings()).err);
  EXPECT_TRUE(std::filesystem::is_regular_file(path()));
}

TEST_F(AppTest, SaveSettingsAppliesWritesAndEmits) {
  auto app = Start();
  app->startup({});
  Settings s = DefaultSettings();
  s.PollSeconds = 45;
  // Blank text stands for "not set" here: the save succeeds and the default folder comes back in
  // the outcome. The curve erased below is likewise filled in again.
  s.DataDir = "   ";
  s.Curves.erase("M");
  SettingsOutcome out = app->SaveSettings(s);
  ASSERT_FALSE(out.err) << out.err->message();
  EXPECT_EQ(out.settings.PollSeconds, 45);
  EXPECT_EQ(out.settings.DataDir, DefaultDataDir());
  EXPECT_EQ(out.settings.Curves, records::DefaultCurves());
  EXPECT_EQ(app->currentSettings(), out.settings);
  // Reading the file back shows that the completed settings were written, not the partial ones
  // passed in.
  EXPECT_EQ(loadSettings(path()).settings, out.settings);
  ASSERT_EQ(events_.count("jobs"), 1u);
  for (const auto& [name, payload] : events_.events) {
    if (name == "jobs") {
      EXPECT_TRUE(payload.is_null());
    }
  }
}

TEST_F(AppTest, SaveSettingsClearsTheStartError) {
  Spit(path(), "not json");
  auto app = Start();
  // Without this check the test would also pass if the bad file had never raised an error.
  ASSERT_NE(app->settingsError(), "");
  ASSERT_FALSE(app->SaveSettings(DefaultSettings()).err);
  EXPECT_EQ(app->settingsError(), "");
}

TEST_F(AppTest, InvalidSettingsChangeNothing) {
  auto app = Start();
  Settings s = DefaultSettings();
  s.UnitColours = {"Bk", "Bk"};
  // 99 is a valid interval by itself, so finding the defaults afterwards shows that one bad field
  // rejects the whole save, with no part applied.
  s.PollSeconds = 99;
  SettingsOutcome out = app->SaveSettings(s);
  ASSERT_TRUE(out.err);
  EXPECT_EQ(out.err->message(), "colour Bk is set for two units");
  EXPECT_EQ(out.settings, DefaultSettings());
  EXPECT_EQ(app->currentSettings(), DefaultSettings());
  EXPECT_FALSE(std::filesystem::exists(path()));
  EXPECT_EQ(events_.count("jobs"), 0u);
}

TEST_F(AppTest, NextFileIdNeverGoesDown) {
  Settings start = DefaultSettings();
  start.NextFileID = 8000;
  // Seeds the file before the App exists, so 8000 is the number it starts from.
  ASSERT_TRUE(saveSettings(start, path()));
  auto app = Start();
  Settings s = app->currentSettings();
  s.NextFileID = 7500;
  SettingsOutcome out = app->SaveSettings(s);
  EXPECT_FALSE(out.err);
  // The lower number is no error: asking for 7500 while 8000 is in use succeeds and keeps 8000,
  // whereas 8100 below is taken as given.
  EXPECT_EQ(out.settings.NextFileID, 8000);
  EXPECT_EQ(loadSettings(path()).settings.NextFileID, 8000);
  s.NextFileID = 8100;
  EXPECT_EQ(app->SaveSettings(s).settings.NextFileID, 8100);
}

TEST_F(AppTest, WriteFailureKeepsNewSettingsInUse) {
  // An ordinary file in the folder's place makes every write beneath it fail, whatever the user's
  // permissions, which a read-only folder would not guarantee.
  Spit(dir_ / "blocker", "a file where the settings folder should be");
  auto app = newApp(nullptr, events_.sink(), dir_ / "blocker" / "settings.json");
  app->startup({});
  Settings s = DefaultSettings();
  s.PollSeconds = 120;
  SettingsOutcome out = app->SaveSettings(s);
  ASSERT_TRUE(out.err);
  EXPECT_TRUE(out.err->message().starts_with("the settings are used but could not be saved: ")) << out.err->message();
  // The cause has to follow the fixed prefix; its wording depends on the platform, so only its
  // presence is checked.
  EXPECT_GT(out.err->message().size(), std::string("the settings are used but could not be saved: ").size());
  EXPECT_EQ(out.settings.PollSeconds, 120);
  EXPECT_EQ(app->currentSettings().PollSeconds, 120);
  // The new settings are in use, yet a failed write sends no event, unlike a successful save.
  EXPECT_EQ(events_.count("jobs"), 0u);
}

TEST_F(AppTest, ConcurrentSavesNeverTearTheFile) {
  auto app = Start();
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      std::string text = Slurp(path());
      // Empty text is not counted as torn, as the file does not exist until the first save lands.
      if (!text.empty() && !common::ParseJson(text)) ++torn;
#ifdef _WIN32
      // An open file blocks its replacement on Windows, and the writers retry
      // for a while; a reader that reopens without pause could outlast that
      // on a loaded machine, which no reader of settings.json does.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
#endif
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 25; ++i) {
        Settings s = DefaultSettings();
        // Gives each of the 100 saves its own value, from 10 up to 10 + 300 + 24 = 334, all inside
        // the allowed 10..600.
        s.PollSeconds = 10 + w * 100 + i;
        // A short text written over a longer one in place would leave the old tail behind, which
        // the reader would see as broken JSON.
        s.Port = std::string(static_cast<size_t>(1000 * (w + 1)), 'p');  // files of different lengths
        auto out = app->SaveSettings(s);
        EXPECT_FALSE(out.err) << out.err->message();
      }
    });
  }
  // Writers are joined before the flag is set so that the reader overlaps all the saves; the
  // reader is joined before its count is checked.
  for (auto& t : writers) t.join();
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
  // The file holds the settings in use, and no temporary file is left behind.
  EXPECT_EQ(loadSettings(path()).settings, app->currentSettings());
  for (const auto& e : std::filesystem::directory_iterator(path().parent_path())) {
    EXPECT_EQ(e.path().filename(), "settings.json");
  }
}

// A save that changes the data folder and one that keeps it, at once: the
// settings in use, and settings.json, always name the folder whose stores are open.
TEST_F(AppTest, ConcurrentSavesKeepFolderAndStoresTogether) {
  auto app = Start();
  const std::string folders[] = {(dir_ / "one").string(), (dir_ / "two").string()};
  for (int round = 0; round < 40; ++round) {
    // Both saves start from the same copy, so the second one still names the old folder and may
    // switch back what the first has just changed.
    Settings moving = app->currentSettings();
    Settings keeping = moving;
    moving.DataDir = folders[round % 2];
    keeping.PollSeconds = 10 + round;
    std::atomic<int> ready{0};
    // Each thread counts itself in and spins until both have arrived, so the two saves start as
    // close together as possible.
    auto save = [&](const Settings& s) {
      ++ready;
      while (ready < 2) std::this_thread::yield();
      (void)app->SaveSettings(s);
    };
    std::thread a(save, moving), b(save, keeping);
    a.join();
    b.join();
    // Either save may finish last, so the test accepts either folder and requires only that
    // settings, open store and file agree.
    const std::string dir = app->currentSettings().DataDir;
    ASSERT_EQ(app->viewFor(false).store->Dir().string(), dir) << "round " << round;
    ASSERT_EQ(loadSettings(path()).settings.DataDir, dir) << "round " << round;
  }
}

TEST_F(AppTest, ChooseFolderGoesThroughDialogs) {
  auto app = Start();
  EXPECT_FALSE(app->ChooseFolder("Data folder", "/tmp")) << "no dialogs before startup";

  auto shell = std::make_shared<FakeDialogs>();
  // The three answers are used in this order, one per call, and a fourth call would fail the test.
  // An empty path is a successful answer, distinct from the error that follows.
  EXPECT_CALL(*shell, OpenDirectory("Data folder", "/srv"))
      .WillOnce(Return(Result<std::string>("/srv/ink")))
      .WillOnce(Return(Result<std::string>("")))
      .WillOnce(Return(Result<std::string>(common::Fail(common::Error("dialog broke")))));
  app->startup({shell, nullptr});
  EXPECT_EQ(*app->ChooseFolder("Data folder", "/srv"), "/srv/ink");
  EXPECT_EQ(*app->ChooseFolder("Data folder", "/srv"), "");
  auto r = app->ChooseFolder("Data folder", "/srv");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "dialog broke");
}

TEST_F(AppTest, StartupKeepsInjectedDialogsAndEvents) {
  auto own = std::make_shared<FakeDialogs>();
  auto shell = std::make_shared<FakeDialogs>();
  EXPECT_CALL(*own, OpenDirectory).WillOnce(Return(Result<std::string>("/own")));
  EXPECT_CALL(*shell, OpenDirectory).Times(0);
  EventLog shell_events;
  auto app = newApp(own, events_.sink(), path());
  // Dialogs and sink given at construction win over those offered at startup, which are used only
  // where none were given.
  app->startup({shell, shell_events.sink()});
  EXPECT_EQ(*app->ChooseFolder("t", ""), "/own");
  app->emit("machine", Json{{"connected", false}});
  EXPECT_EQ(events_.count("machine"), 1u);
  EXPECT_EQ(shell_events.count("machine"), 0u);
}

TEST_F(AppTest, NoEventsBeforeStartup) {
  auto app = newApp(nullptr, nullptr, path());
  app->emit("jobs", nullptr);  // nothing to send to; must not fail
  // Saving works with no sink at all.
  EXPECT_FALSE(app->SaveSettings(DefaultSettings()).err);
  app->startup({nullptr, events_.sink()});
  app->emit("jobs", nullptr);
  // Exactly one: the earlier emit and save are dropped, not held back and delivered once a sink
  // arrives.
  EXPECT_EQ(events_.count("jobs"), 1u);
}

}  // namespace
}  // namespace inkhaven::app
