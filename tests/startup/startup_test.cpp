/*
 * Plays the start-up sequence against a fake system, so that Windows versions, runtime versions
 * and failures can be chosen freely. A test plants runtime files under a temporary folder, sets
 * the public fields of the fake, then calls PrepareWindowsStartup, which asks the fake for its
 * facts. The outcome is checked in the returned options or error text, the recorded grants, the
 * step reports and the log file. Fields must be set before the call, because the fake answers from
 * their current values.
 */
#include "startup/startup.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/log.hpp"
#include "common/utf16.hpp"
#include "common/version.hpp"
#include "platform/platform.hpp"
#include "support/test_support.hpp"

namespace inkhaven::startup {
namespace {

using test::Slurp;
using test::Spit;
using test::TempDir;

// The system with a program folder and a local app folder in a temporary
// folder; the Windows version and the runtime's version text are set by the test.
class FakeSystem : public System {
 public:
  explicit FakeSystem(const fs::path& root) : root_(root) {}

  common::Result<fs::path> LocalAppDataDir() override { return root_ / "local"; }
  common::Result<void> CreateOwnerOnlyDir(const fs::path& dir) override {
    // Makes missing parents and accepts an existing folder, so one test can start twice in the
    // same tree.
    fs::create_directories(dir);
    return common::Ok();
  }
  // Opens a real file through the platform code, which is what Log() reads back.
  fs::path OpenStartupLog(const fs::path& dir) override { return platform::OpenStartupLog(dir); }
  WindowsVersion Version() override { return version; }
  common::Result<fs::path> ProgramPath() override { return root_ / "app" / "Inkhaven.exe"; }
  common::Result<void> CheckLocalRuntime(const fs::path&) override { return common::Ok(); }
  common::Result<std::string> RuntimeVersion(const fs::path&) override {
    // A non-empty versionError wins over runtimeVersion. The text goes through "{}" so that braces
    // in it are not read as format fields.
    if (!versionError.empty()) return common::Failf("{}", versionError);
    return runtimeVersion;
  }
  common::Result<void> GrantRuntimeReadAccess(const fs::path& folder) override {
    // Recorded before the refusal is checked, so a refused grant is listed too.
    granted.push_back(folder);
    if (!grantError.empty()) return common::Failf("{}", grantError);
    return common::Ok();
  }

  // A complete runtime of `family` beside the program.
  void InstallRuntime(std::string_view family) {
    fs::path dir = root_ / "app" / "WebView2Runtime" / family;
    // Any content will do: the version is faked, and only an empty or absent file counts as
    // missing.
    Spit(dir / "msedgewebview2.exe", "MZ");
    Spit(dir / "EBWebView" / "x86" / "EmbeddedBrowserWebView.dll", "MZ");
  }
  fs::path RuntimeDir(std::string_view family) const { return root_ / "app" / "WebView2Runtime" / family; }
  std::string Log() const { return Slurp(root_ / "local" / "Inkhaven" / "startup.log"); }

  // A Windows 10 build below 22000, so the read grant step runs unless a test changes this.
  WindowsVersion version{10, 0, 19045};
  std::string runtimeVersion = "131.0.2903.112";
  std::string versionError;
  std::string grantError;
  std::vector<fs::path> granted;

 private:
  fs::path root_;
};

class StartupTest : public ::testing::Test {
 protected:
  // Must stay declared before sys_, whose initialiser takes the path from it.
  TempDir tmp_;
  FakeSystem sys_{tmp_.path()};
};

TEST(RuntimeFamilyTest, PicksTheBuildPerWindowsVersion) {
  struct Case {
    WindowsVersion v;
    std::string want;  // family, or the error text
  } cases[] = {
      {{6, 1, 7601}, "win7"},
      {{10, 0, 19045}, "modern"},
      {{10, 0, 22631}, "modern"},
      {{6, 3, 9600}, "Inkhaven needs Windows 7, 10 or 11"},
      {{6, 2, 9200}, "Inkhaven needs Windows 7, 10 or 11"},
      {{6, 0, 6002}, "Inkhaven needs Windows 7, 10 or 11"},
  };
  for (const auto& c : cases) {
    auto got = RuntimeFamily(c.v);
    // Success and failure share one column: the family if there is one, else the error text.
    EXPECT_EQ(got ? *got : got.error().message(), c.want) << c.v.Major << "." << c.v.Minor;
  }
  // The limit is build 22000: 21999 needs grants, 22000 does not. Windows 7 needs none although
  // 7601 is lower, so the build number alone cannot decide.
  EXPECT_TRUE(NeedsReadGrants({10, 0, 21999}));
  EXPECT_FALSE(NeedsReadGrants({10, 0, 22000}));
  EXPECT_FALSE(NeedsReadGrants({6, 1, 7601}));
}

TEST_F(StartupTest, Windows10BeforeBuild22000GrantsReadAccessAndReturnsTheFolders) {
  sys_.InstallRuntime("modern");
  auto opt = PrepareWindowsStartup(sys_);
  ASSERT_TRUE(opt) << opt.error().message();
  EXPECT_EQ(opt->RuntimeFolder, sys_.RuntimeDir("modern"));
  EXPECT_EQ(opt->BrowserDataFolder, tmp_ / "local" / "Inkhaven" / "WebView2" / "modern" / "x86");
  // Exactly one grant, on the family's own folder and not on WebView2Runtime above it.
  EXPECT_EQ(sys_.granted, std::vector<fs::path>{sys_.RuntimeDir("modern")});
  EXPECT_EQ(opt->Messages.InvalidRuntime, "The bundled browser is damaged. Extract the whole Inkhaven ZIP again.");
  EXPECT_EQ(opt->Messages.ContactAdmin,
            "Extract the whole Inkhaven ZIP to a local folder. Keep WebView2Runtime next to Inkhaven.exe.");
  EXPECT_EQ(opt->Messages.ProcessFailed, "The browser process stopped. Restart Inkhaven.");
  std::string log = sys_.Log();
  // The compiler version after "g++ " is left open. The line ends in the checks below are part of
  // the match, so a longer build number would not pass.
  EXPECT_NE(log.find(fmt::format("Inkhaven {}; g++ ", common::kVersion)), std::string::npos) << log;
  EXPECT_NE(log.find("; Windows 10.0.19045\n"), std::string::npos) << log;
  EXPECT_NE(log.find("using bundled WebView2 131.0.2903.112 (modern, x86) at " +
                     common::PathUtf8(sys_.RuntimeDir("modern")) + "\n"),
            std::string::npos)
      << log;
}

TEST_F(StartupTest, Windows11AndWindows7LeaveTheAccessListAlone) {
  sys_.InstallRuntime("modern");
  // The first build that needs no grant. Both starts use the same fake, so the final check that
  // granted is empty covers both.
  sys_.version = {10, 0, 22000};
  ASSERT_TRUE(PrepareWindowsStartup(sys_));
  sys_.InstallRuntime("win7");
  sys_.version = {6, 1, 7601};
  // The default 131 belongs to the modern runtime; win7 takes 109 and refuses 110.
  sys_.runtimeVersion = "109.0.1518.140";
  auto opt = PrepareWindowsStartup(sys_);
  ASSERT_TRUE(opt) << opt.error().message();
  EXPECT_EQ(opt->RuntimeFolder, sys_.RuntimeDir("win7"));
  EXPECT_TRUE(sys_.granted.empty());
}

TEST_F(StartupTest, EachFaultEndsTheStartWithItsMessage) {
  // Shared start of two messages; the missing file's path relative to the runtime folder follows
  // in the brackets.
  const std::string missing = "the bundled browser is missing or incomplete (";
  struct Case {
    std::string name;
    // Breaks one thing in a start that would otherwise succeed with the modern runtime.
    std::function<void(FakeSystem&)> setup;
    std::string want;
  } cases[] = {
      {"Windows 8.1",
       [](FakeSystem& s) {
         s.version = {6, 3, 9600};
       },
       "Inkhaven needs Windows 7, 10 or 11"},
      {"empty browser executable", [](FakeSystem& s) { Spit(s.RuntimeDir("modern") / "msedgewebview2.exe", ""); },
       missing +
           "msedgewebview2.exe). Extract the whole ZIP to a local folder. Keep WebView2Runtime next to the program"},
      {"missing DLL",
       [](FakeSystem& s) { fs::remove(s.RuntimeDir("modern") / "EBWebView" / "x86" / "EmbeddedBrowserWebView.dll"); },
       missing + (fs::path("EBWebView") / "x86" / "EmbeddedBrowserWebView.dll").string() +
           "). Extract the whole ZIP to a local folder. Keep WebView2Runtime next to the program"},
      {"unreadable version", [](FakeSystem& s) { s.versionError = "EmbeddedBrowserWebView.dll has no version resource"; },
       "the bundled browser could not be read. Extract the whole ZIP again. Version \"\"; detail: "
       "EmbeddedBrowserWebView.dll has no version resource"},
      {"empty version", [](FakeSystem& s) { s.runtimeVersion = ""; },
       "the bundled browser could not be read. Extract the whole ZIP again. Version \"\"; detail: empty version"},
      {"three-part version", [](FakeSystem& s) { s.runtimeVersion = "131.0.2903"; },
       "invalid bundled browser version \"131.0.2903\""},
      {"modern runtime 119", [](FakeSystem& s) { s.runtimeVersion = "119.0.2151.97"; },
       "the bundled browser version \"119.0.2151.97\" does not match this Windows version. Extract the whole ZIP "
       "again"},
      {"win7 runtime 110",
       [](FakeSystem& s) {
         s.version = {6, 1, 7601};
         // The win7 files are needed too, since the files are checked before the version.
         s.InstallRuntime("win7");
         s.runtimeVersion = "110.0.1587.69";
       },
       "the bundled browser version \"110.0.1587.69\" does not match this Windows version. Extract the whole ZIP "
       "again"},
      {"grant refused", [](FakeSystem& s) { s.grantError = "Access is denied"; },
       "cannot prepare the browser folder permissions. Extract the whole ZIP to a folder you own, such as "
       "Downloads. Detail: Access is denied"},
  };
  for (const auto& c : cases) {
    // A new tree for each case, so a deleted DLL or changed field cannot leak into the next one.
    TempDir tmp;
    FakeSystem sys(tmp.path());
    sys.InstallRuntime("modern");
    // Runs after the installation because some cases empty or delete installed files.
    c.setup(sys);
    auto opt = PrepareWindowsStartup(sys);
    ASSERT_FALSE(opt) << c.name;
    EXPECT_EQ(opt.error().message(), c.want) << c.name;
  }
}

TEST_F(StartupTest, ReportsEachStepAndStopsAtTheOneThatFails) {
  sys_.InstallRuntime("modern");
  std::vector<StepReport> steps;
  auto record = [&](const StepReport& r) { steps.push_back(r); };
  ASSERT_TRUE(PrepareWindowsStartup(sys_, record));
  std::vector<std::string> names;
  for (const auto& s : steps) {
    names.push_back(s.step);
    EXPECT_TRUE(s.ok) << s.step << ": " << s.detail;
  }
  // Compares the order as well as the names.
  EXPECT_EQ(names, (std::vector<std::string>{"local app folder", "start-up log", "Windows version", "program path",
                                             "browser runtime files", "local drive", "runtime version",
                                             "read access for the browser's sandbox"}));
  // Index 2 is "Windows version" and index 6 "runtime version" in the list above.
  EXPECT_EQ(steps[2].detail, "10.0.19045");
  EXPECT_EQ(steps[6].detail, "131.0.2903.112 suits modern");

  // The recorder only appends, so the reports of the first start must go.
  steps.clear();
  sys_.runtimeVersion = "119.0.2151.97";
  auto failed = PrepareWindowsStartup(sys_, record);
  ASSERT_FALSE(failed);
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back().step, "runtime version");
  EXPECT_FALSE(steps.back().ok);
  EXPECT_EQ(steps.back().detail, failed.error().message());
  // One failed report, and it is the last: the read access step is never reached.
  EXPECT_EQ(std::count_if(steps.begin(), steps.end(), [](const StepReport& s) { return !s.ok; }), 1);
}

TEST_F(StartupTest, StartupErrorNamesTheLogFile) {
  // The version is checked after the log is opened, so there is a log file to name.
  sys_.version = {6, 3, 9600};
  // Must come before ShowStartupError, which is given no path and still names the log that this
  // start opened.
  auto opt = PrepareWindowsStartup(sys_);
  ASSERT_FALSE(opt);
  std::string shown, caption;
  // The callback receives text and caption, so the test can compare them as strings.
  ShowStartupError(opt.error().message(), [&](const std::string& t, const std::string& c) {
    shown = t;
    caption = c;
  });
  fs::path log = tmp_ / "local" / "Inkhaven" / "startup.log";
  EXPECT_EQ(shown, "Inkhaven needs Windows 7, 10 or 11\n\nLog file: " + common::PathUtf8(log));
  EXPECT_EQ(caption, "Inkhaven");
  EXPECT_NE(sys_.Log().find(" Inkhaven needs Windows 7, 10 or 11\n"), std::string::npos);
}

}  // namespace
}  // namespace inkhaven::startup
