/*
 * Checks press settings on their way from the defaults through validate to a JSON file and back.
 * The validate tests start from DefaultSettings(), change a little and compare the message; the
 * loading tests write text into a temporary folder and expect complete settings even when an error
 * comes with them; the saving tests look at the written text and at what is left in the folder.
 * Many messages are compared word for word, so a rewording in the program must be repeated here.
 */
#include "app/settings.hpp"

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "support/test_support.hpp"
#include "app/internal.hpp"
#include "common/utf16.hpp"

namespace inkhaven::app {

using internal::LoadedSettings;
using internal::loadSettings;
using internal::saveSettings;
using internal::validate;

namespace {

using test::Slurp;
using test::Spit;
using test::TempDir;

// A full path on either system.
std::string Full(std::string_view rest) {
#ifdef _WIN32
  // The backslash after the drive letter matters: "C:ink" without it is refused as relative
  // further down.
  return "C:\\" + std::string(rest);
#else
  return "/" + std::string(rest);
#endif
}

TEST(SettingsTest, DefaultsFileText) {
  // The text is compared whole, so key order, the indent of two and the number form all count: 30
  // has no fraction, 7.5 keeps its own. The data folder is replaced first so that the expected
  // text can hold a fixed path.
  Settings s = DefaultSettings();
  s.DataDir = "/data/Inkhaven";
  EXPECT_EQ(common::DumpJson(ToJson(s), 2), R"({
  "dataDir": "/data/Inkhaven",
  "port": "",
  "simulation": true,
  "autoConnect": false,
  "pollSeconds": 30,
  "unitColours": [
    "Bk",
    "C",
    "M",
    "Y"
  ],
  "nextFileId": 7234,
  "keepPpf": true,
  "demExportDir": "",
  "learningEnabled": true,
  "learningMinJobs": 3,
  "curves": {
    "Bk": [
      7.5,
      18.5,
      30,
      38,
      44.5,
      51
    ],
    "C": [
      8.5,
      18.5,
      29.5,
      36.5,
      44.5,
      52
    ],
    "M": [
      7.5,
      17.5,
      28.5,
      38.5,
      50,
      59
    ],
    "Y": [
      5.5,
      17.5,
      28.5,
      39,
      48,
      57
    ]
  }
})");
}

TEST(SettingsTest, DefaultsAreFreshCopies) {
  Settings a = DefaultSettings();
  a.UnitColours[0] = "Y";
  a.Curves["Bk"][0] = 1;
  // This copy is taken after the changes to the first one; a copy taken earlier could not show
  // that they had leaked into the source of the defaults.
  Settings b = DefaultSettings();
  EXPECT_EQ(b.UnitColours[0], "Bk");
  EXPECT_EQ(b.Curves["Bk"][0], 7.5);
  EXPECT_EQ(records::DefaultCurves().at("Bk")[0], 7.5);
  EXPECT_TRUE(b.Simulation);
  EXPECT_EQ(b.DataDir, DefaultDataDir());
}

TEST(SettingsTest, ValidateMessages) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(Settings&);
    const char* want;  // "" when valid
  };
  // Ranges are tried on both sides of a limit, such as 9 and 10 or 600 and 601. An empty colour
  // means an unused unit and may repeat, while a real colour may not. In "bad curve" the third C
  // point drops from 29.5 to 10, below the 18.5 before it. "S1" is not one of the four press
  // colours, so even 500 passes.
  const Case cases[] = {
      {"unit 2 unused",
       [](Settings& s) {
         s.UnitColours = {"Bk", "", "M"};
       },
       ""},
      {"six units", [](Settings& s) { s.UnitColours = {"Bk", "C", "M", "Y", "", ""}; }, ""},
      {"colour twice",
       [](Settings& s) {
         s.UnitColours = {"Bk", "Bk"};
       },
       "colour Bk is set for two units"},
      {"unknown colour", [](Settings& s) { s.UnitColours = {"K"}; }, R"(unit 1 colour "K" is not Bk, C, M or Y)"},
      {"escaped colour",
       [](Settings& s) {
         s.UnitColours = {"C", "\t"};
       },
       R"(unit 2 colour "\t" is not Bk, C, M or Y)"},
      {"no units", [](Settings& s) { s.UnitColours = {}; }, "set a colour for 1 to 6 press units"},
      {"seven units", [](Settings& s) { s.UnitColours = {"", "", "", "", "", "", ""}; },
       "set a colour for 1 to 6 press units"},
      {"poll 9", [](Settings& s) { s.PollSeconds = 9; }, "the reading interval must be 10..600 seconds"},
      {"poll 601", [](Settings& s) { s.PollSeconds = 601; }, "the reading interval must be 10..600 seconds"},
      {"poll 10", [](Settings& s) { s.PollSeconds = 10; }, ""},
      {"poll 600", [](Settings& s) { s.PollSeconds = 600; }, ""},
      {"file id 0", [](Settings& s) { s.NextFileID = 0; }, "the next file id must be 1..99999999"},
      {"file id too big", [](Settings& s) { s.NextFileID = 100000000; }, "the next file id must be 1..99999999"},
      {"min jobs 0", [](Settings& s) { s.LearningMinJobs = 0; }, "the learning start must be 1..100 jobs"},
      {"min jobs 101", [](Settings& s) { s.LearningMinJobs = 101; }, "the learning start must be 1..100 jobs"},
      {"bad curve", [](Settings& s) { s.Curves["C"][2] = 10; },
       "C curve: curve point at DEM 40 (10) is lower than the point before it (18.5)"},
      {"other colours unchecked", [](Settings& s) { s.Curves["S1"][0] = 500; }, ""},
      // the order of the checks: the interval is reported before the units
      {"first fault wins",
       [](Settings& s) {
         s.PollSeconds = 0;
         s.UnitColours = {};
       },
       "the reading interval must be 10..600 seconds"},
  };
  for (const auto& c : cases) {
    // Starting each row from new defaults keeps a fault of one row out of the next.
    Settings s = DefaultSettings();
    c.change(s);
    auto r = validate(s);
    if (*c.want == '\0') {
      // The streamed text is built only when the expectation fails, so error() is not called on a
      // success.
      EXPECT_TRUE(r) << c.name << ": " << r.error().message();
    } else {
      // ASSERT leaves the test here on an unexpected success, because the next line needs an error
      // to read.
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.want) << c.name;
    }
  }
}

TEST(SettingsTest, ValidateCleansDataDirAndFillsCurves) {
  Settings s = DefaultSettings();
  s.DataDir = "  " + Full("srv") + " \t";
  // Missing curves are filled in from the defaults, not refused.
  s.Curves.clear();
  auto r = validate(s);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->DataDir, Full("srv"));
  EXPECT_EQ(r->Curves, records::DefaultCurves());

  // Blanks are trimmed before the test for empty, so a folder of spaces counts as not set and gets
  // the default.
  s.DataDir = "   ";
  EXPECT_EQ(validate(s)->DataDir, DefaultDataDir());
}

// A folder relative to the working folder would move with the next start.
TEST(SettingsTest, FoldersMustBeFullPaths) {
  struct Case {
    std::string dataDir, exportDir, error;  // error "" when accepted
  };
  // A row has at most one bad folder, so the message shows which of the two was refused. " ../dem
  // " is quoted without its spaces, which shows that trimming comes before the check, and a blank
  // export folder stays allowed.
  std::vector<Case> cases = {
      {"inkdata", "", R"(the data folder must be a full path, not "inkdata")"},
      {"~/x", "", R"(the data folder must be a full path, not "~/x")"},
      {Full("data"), "exports", R"(the DEM export folder must be a full path, not "exports")"},
      {Full("data"), " ../dem ", R"(the DEM export folder must be a full path, not "../dem")"},
      {Full("data"), "  ", ""},
      {Full("data"), Full("dem"), ""},
  };
#ifdef _WIN32
  // A network share counts as a full path with either kind of slash.
  cases.push_back({"\\\\server\\share\\ink", "", ""});
  cases.push_back({"//server/share", "", ""});
  // This form depends on the current folder of drive C, and "\ink" below depends on the current
  // drive, so neither is full.
  cases.push_back({"C:ink", "", R"(the data folder must be a full path, not "C:ink")"});
  // The message escapes what it quotes: the single backslash of the path appears as two.
  cases.push_back({"\\ink", "", R"(the data folder must be a full path, not "\\ink")"});
#else
  // Here a backslash is an ordinary character in a name, so the share path is relative and its two
  // leading backslashes are quoted as four.
  cases.push_back({"\\\\server\\share", "", R"(the data folder must be a full path, not "\\\\server\\share")"});
#endif
  for (const auto& c : cases) {
    Settings s = DefaultSettings();
    s.DataDir = c.dataDir;
    s.DEMExportDir = c.exportDir;
    auto r = validate(s);
    // Success is turned into an empty text, so one comparison covers both accepted and refused
    // rows.
    EXPECT_EQ(r ? "" : r.error().message(), c.error) << c.dataDir << " | " << c.exportDir;
  }
}

class LoadSettingsTest : public ::testing::Test {
 protected:
  // Writes the text as the settings file and loads it, replacing what an earlier call in the same
  // test wrote. Tests that need no file, or something else in its place, call loadSettings
  // themselves.
  LoadedSettings Load(std::string_view text) {
    Spit(path(), text);
    return loadSettings(path());
  }
  std::filesystem::path path() const { return dir_ / "settings.json"; }
  // GoogleTest builds a new fixture for each test, so each starts with its own folder and no
  // settings file.
  TempDir dir_;
};

TEST_F(LoadSettingsTest, MissingFileGivesDefaults) {
  LoadedSettings r = loadSettings(path());
  // A missing file is not a failure: err stays empty and the defaults are used.
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.settings, DefaultSettings());
}

TEST_F(LoadSettingsTest, PartialFilesKeepDefaults) {
  LoadedSettings r = Load(R"({"pollSeconds": 60})");
  ASSERT_FALSE(r.err) << r.err->message();
  Settings want = DefaultSettings();
  want.PollSeconds = 60;
  EXPECT_EQ(r.settings, want);

  // Only curve Y changes; the other three keep their defaults. The unknown key is ignored and a
  // null port leaves the default.
  r = Load(R"({"curves": {"Y": [1, 2, 3, 4, 5, 6]}, "unknownKey": [1], "port": null})");
  ASSERT_FALSE(r.err) << r.err->message();
  // The expectation is rebuilt because the second load starts from the defaults again; the 60
  // seconds of the first must not remain.
  want = DefaultSettings();
  want.Curves["Y"] = records::Curve{{1, 2, 3, 4, 5, 6}};
  EXPECT_EQ(r.settings, want);
}

// An older file with a relative folder keeps every other setting: its folders
// are made whole against the working folder once.
TEST_F(LoadSettingsTest, RelativeFoldersOfAnOlderFileAreMadeWhole) {
  // validate refuses "inkdata" as it stands, so loading must complete the folders first; otherwise
  // the file would be rejected and the file id 9100 lost with it.
  LoadedSettings r = Load(R"({"dataDir": "inkdata", "demExportDir": "dem", "nextFileId": 9100})");
  ASSERT_FALSE(r.err) << r.err->message();
  EXPECT_EQ(r.settings.DataDir, common::PathUtf8(std::filesystem::current_path() / "inkdata"));
  EXPECT_EQ(r.settings.DEMExportDir, common::PathUtf8(std::filesystem::current_path() / "dem"));
  EXPECT_EQ(r.settings.NextFileID, 9100);
}

TEST_F(LoadSettingsTest, RoundTripThroughSave) {
  // The fields set here differ from their defaults, so one that was not written or not read back
  // would show. The unused middle unit must keep its place, the file id is the highest allowed,
  // and curve "S2" must survive though it is not a press colour.
  Settings s = DefaultSettings();
  s.DataDir = Full("x");
  s.Port = "/dev/ttyUSB0";
  s.Simulation = false;
  s.UnitColours = {"Y", "", "Bk"};
  s.NextFileID = 99999999;
  s.Curves["S2"] = records::Curve{{1, 2, 3, 4, 5, 6.25}};
  ASSERT_TRUE(saveSettings(s, path()));
  LoadedSettings r = loadSettings(path());
  ASSERT_FALSE(r.err) << r.err->message();
  EXPECT_EQ(r.settings, s);
}

TEST_F(LoadSettingsTest, UnusableFilesGiveDefaultsAndWrappedError) {
  const std::string p = path().string();
  struct Case {
    const char* text;
    std::string want;  // exact text, or prefix when ending in "*"
  };
  // The first three rows are well-formed JSON that breaks a rule of validate, so their full text
  // is known. The others have a wrong type, a fraction, too few points or broken syntax, and only
  // the start of their message is fixed.
  const Case cases[] = {
      {R"({"pollSeconds": 5})", "settings file " + p + ": the reading interval must be 10..600 seconds"},
      {R"({"unitColours": ["Bk", "Bk"]})", "settings file " + p + ": colour Bk is set for two units"},
      {R"({"curves": {"M": [7.5, 17.5, 28.5, 38.5, 50, 100]}})",
       "settings file " + p + ": M curve: curve point at DEM 99 is 100; it must be 0..99"},
      {R"({"pollSeconds": "60"})", "settings file " + p + ": *"},
      {R"({"pollSeconds": 60.5})", "settings file " + p + ": *"},
      {R"({"curves": {"C": [1, 2]}})", "settings file " + p + ": *"},
      {R"({"pollSeconds": 60)", "settings file " + p + ": *"},
      {R"([])", "settings file " + p + ": *"},
      {"", "settings file " + p + ": *"},
  };
  for (const auto& c : cases) {
    LoadedSettings r = Load(c.text);
    ASSERT_TRUE(r.err) << c.text;
    // One bad value discards the whole file; nothing from it is mixed into the defaults.
    EXPECT_EQ(r.settings, DefaultSettings()) << c.text;
    const std::string& got = r.err->message();
    if (c.want.back() == '*') {
      EXPECT_EQ(got.substr(0, c.want.size() - 1), c.want.substr(0, c.want.size() - 1)) << c.text;
      // Being longer than the prefix proves that some cause follows it.
      EXPECT_GT(got.size(), c.want.size() - 1) << "the cause is missing for " << c.text;
    } else {
      EXPECT_EQ(got, c.want) << c.text;
    }
  }
}

TEST_F(LoadSettingsTest, ReadErrorIsReturnedUnwrapped) {
  std::filesystem::create_directories(path());  // a folder where the file should be
  LoadedSettings r = loadSettings(path());
  ASSERT_TRUE(r.err);
  // The message is that of the failed read itself, unlike the errors above, which start with
  // "settings file".
  EXPECT_EQ(r.err->message(), test::FolderReadError(path()));
  EXPECT_EQ(r.settings, DefaultSettings());
}

TEST(SaveSettingsFileTest, CreatesFolderAndLeavesNoTemporaryFile) {
  TempDir dir;
  // Neither "a" nor "b" exists yet, so saving has to create both levels.
  auto path = dir / "a" / "b" / "settings.json";
  Settings s = DefaultSettings();
  ASSERT_TRUE(saveSettings(s, path));
  std::string text = Slurp(path);
  EXPECT_EQ(text, common::DumpJson(ToJson(s), 2));
  EXPECT_NE(text.back(), '\n');
  int files = 0;
  // A temporary file left beside the settings would appear here as a second entry.
  for (const auto& e : std::filesystem::directory_iterator(path.parent_path())) {
    ++files;
    EXPECT_EQ(e.path().filename(), "settings.json");
  }
  EXPECT_EQ(files, 1);
}

TEST(SaveSettingsFileTest, FailedRenameRemovesTemporaryFile) {
  TempDir dir;
  auto path = dir / "settings.json";
  std::filesystem::create_directories(path / "occupied");  // a non-empty folder cannot be renamed over
  auto r = saveSettings(DefaultSettings(), path);
  ASSERT_FALSE(r);
  int files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
  // The one entry left is the folder "settings.json" itself; the iterator does not descend, so
  // "occupied" is not counted.
  EXPECT_EQ(files, 1) << "a temporary file was left behind";
}

}  // namespace
}  // namespace inkhaven::app
