// The inkhaven program started without a subcommand: the window, its start-up
// failures and its way out.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/json.hpp"
#include "common/version.hpp"
#include "support/test_support.hpp"

namespace inkhaven::shell {
namespace {

using common::Json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path kBinary = fs::path(INKHAVEN_BINARY_DIR) / "shell" / "inkhaven";

// One run of the program with an environment of the test's making, its
// output going to files in the test's folder.
class Program {
 public:
  Program(const fs::path& dir, std::vector<std::string> args, std::vector<std::string> env) : dir_(dir) {
    pid_ = fork();
    if (pid_ == 0) {
      int out = open((dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = open((dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      dup2(err, 2);
      std::vector<char*> argv{const_cast<char*>(kBinary.c_str())};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      std::vector<char*> envp;
      for (auto& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      execve(kBinary.c_str(), argv.data(), envp.data());
      _exit(127);
    }
  }
  ~Program() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The exit code, or nullopt when it has not ended within `timeout` (or was
  // ended by a signal).
  std::optional<int> Wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = st;
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
    if (!WIFEXITED(*status_)) return std::nullopt;
    return WEXITSTATUS(*status_);
  }
  void Signal(int sig) { kill(pid_, sig); }
  pid_t pid() const { return pid_; }
  std::string Err() const { return test::Slurp(dir_ / "stderr"); }
  std::string Out() const { return test::Slurp(dir_ / "stdout"); }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The processes whose parent is `parent`.
std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = test::Slurp(e.path() / "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %*c %d", &ppid) == 1 && ppid == parent) out.push_back(std::stoi(name));
  }
  return out;
}

bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

std::vector<std::string> FilesUnder(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file()) out.push_back(fs::relative(it->path(), dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Home());
    fs::create_directories(dir_ / "run");
    fs::permissions(dir_ / "run", fs::perms::owner_all, fs::perm_options::replace);
  }
  fs::path Home() const { return dir_ / "home"; }
  fs::path Log() const { return Home() / ".local" / "state" / "Inkhaven" / "startup.log"; }
  // A bare environment: the temporary home, and the display only when asked.
  std::vector<std::string> Env(bool display) const {
    std::vector<std::string> env = {"HOME=" + Home().string(), "PATH=/usr/bin:/bin",
                                    "XDG_RUNTIME_DIR=" + (dir_ / "run").string(), "GTK_USE_PORTAL=0"};
    if (display && std::getenv("DISPLAY")) env.push_back(std::string("DISPLAY=") + std::getenv("DISPLAY"));
    if (display && std::getenv("XAUTHORITY")) env.push_back(std::string("XAUTHORITY=") + std::getenv("XAUTHORITY"));
    return env;
  }
  test::TempDir dir_;
};

TEST_F(DesktopTest, WithoutADisplayItSuggestsServe) {
  Program p(dir_.path(), {}, Env(false));
  ASSERT_EQ(p.Wait(30s), 1);
  EXPECT_EQ(p.Err(),
            "inkhaven: there is no display to show the window on (DISPLAY and WAYLAND_DISPLAY are not set); "
            "run \"inkhaven serve\" to use Inkhaven in a browser instead\n");
  EXPECT_EQ(p.Out(), "");
  // The start-up log got the program's line and the reason.
  std::string log = test::Slurp(Log());
  EXPECT_NE(log.find(fmt::format(" Inkhaven {}; gcc ", common::kVersion)), std::string::npos) << log;
  EXPECT_NE(log.find("Inkhaven could not start: there is no display"), std::string::npos) << log;
  EXPECT_EQ(fs::status(Log().parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
}

// `inkhaven doctor` runs in the window program (the subcommand hands over to
// it) and reports each step it can check here, failing at the display when
// there is none.
TEST_F(DesktopTest, DoctorReportsEachStepAndFailsWithoutADisplay) {
  Program bare(dir_.path(), {"doctor"}, Env(false));
  ASSERT_EQ(bare.Wait(30s), 1) << bare.Err();
  EXPECT_NE(bare.Out().find("[ok]     local app folder and start-up log: " + Log().string()), std::string::npos)
      << bare.Out();
  EXPECT_NE(bare.Out().find("[FAILED] display: there is no display"), std::string::npos) << bare.Out();
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the display step needs the virtual display";
  Program shown(dir_.path(), {"doctor"}, Env(true));
  ASSERT_EQ(shown.Wait(30s), 0) << shown.Out() << shown.Err();
  EXPECT_NE(shown.Out().find("[ok]     display: GTK opened it"), std::string::npos) << shown.Out();
}

TEST_F(DesktopTest, APreparationFailureEndsTheStart) {
  test::Spit(dir_ / "not-a-folder", "x");
  auto env = Env(false);
  env.push_back("XDG_STATE_HOME=" + (dir_ / "not-a-folder").string());
  Program p(dir_.path(), {}, env);
  ASSERT_EQ(p.Wait(30s), 1);
  EXPECT_EQ(p.Err().rfind("cannot create the local app folder: " + (dir_ / "not-a-folder" / "Inkhaven").string(), 0),
            0u)
      << p.Err();
}

TEST_F(DesktopTest, APreparationFailureIsShownInAMessageBox) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the virtual display";
  test::Spit(dir_ / "not-a-folder", "x");
  auto env = Env(true);
  env.push_back("XDG_STATE_HOME=" + (dir_ / "not-a-folder").string());
  Program p(dir_.path(), {}, env);
  ASSERT_TRUE(Eventually([&] { return !p.Err().empty(); }, 30s));
  // The message box waits for the operator; the program has not ended.
  bool shown = Eventually(
      [&] {
        std::string cmd = "xwininfo -root -tree 2>/dev/null | grep -c '\"Inkhaven\"' > " + (dir_ / "windows").string();
        return std::system(cmd.c_str()) == 0;
      },
      20s);
  EXPECT_TRUE(shown);
  EXPECT_EQ(p.Wait(0ms), std::nullopt);
}

TEST_F(DesktopTest, TheWindowRunsAndAStopRequestDisconnects) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the virtual display";
  test::Spit(dir_ / "settings.json",
             common::DumpJson(Json{{"autoConnect", true}, {"simulation", true}, {"pollSeconds", 600}}));
  auto env = Env(true);
  env.push_back("INKHAVEN_TRACE_START=1");
  Program p(dir_.path(), {"--settings", (dir_ / "settings.json").string(), "--data-dir", (dir_ / "data").string()},
            env);
  // The automatic connection at start lands in the simulation's readings log.
  const fs::path readings = dir_ / "data" / "simulation" / "unassigned" / "readings.jsonl";
  ASSERT_TRUE(Eventually([&] { return test::Slurp(readings).find("\"connected\"") != std::string::npos; }, 60s))
      << p.Err();
  p.Signal(SIGTERM);
  ASSERT_EQ(p.Wait(30s), 0) << p.Err();
  EXPECT_NE(test::Slurp(readings).find("\"disconnected\""), std::string::npos);
  // Nothing outside the temporary folders: in the home only the start-up log.
  EXPECT_EQ(FilesUnder(Home()), (std::vector<std::string>{".local/state/Inkhaven/startup.log"}));
}

// The window's own process never draws with OpenGL, so Mesa's driver (which
// brings LLVM, some 55 MB resident) stays out of it; the web process, which needs
// an EGL display, starts with the environment the program was given.
TEST_F(DesktopTest, TheWindowProcessLoadsNoOpenGlDriver) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the virtual display";
  if (const char* w = std::getenv("WAYLAND_DISPLAY"); w && *w) GTEST_SKIP() << "the drivers stay on Wayland";
  auto env = Env(true);
  env.push_back("INKHAVEN_TRACE_START=1");
  Program p(dir_.path(), {"--settings", (dir_ / "settings.json").string(), "--data-dir", (dir_ / "data").string()},
            env);
  ASSERT_TRUE(Eventually([&] { return p.Err().find("page with the app state painted") != std::string::npos; }, 60s))
      << p.Err();
  const std::string maps = test::Slurp(fs::path("/proc") / std::to_string(p.pid()) / "maps");
  ASSERT_NE(maps.find("libwebkit2gtk"), std::string::npos) << "not the window's process";
  EXPECT_EQ(maps.find("_dri.so"), std::string::npos);
  EXPECT_EQ(maps.find("libLLVM"), std::string::npos);
  int webProcesses = 0;
  for (pid_t child : ChildrenOf(p.pid())) {
    if (test::Slurp(fs::path("/proc") / std::to_string(child) / "comm").rfind("WebKitWebProces", 0) != 0) continue;
    ++webProcesses;
    std::string environ = test::Slurp(fs::path("/proc") / std::to_string(child) / "environ");
    std::replace(environ.begin(), environ.end(), '\0', '\n');
    EXPECT_EQ(environ.find("__EGL_VENDOR_LIBRARY_FILENAMES"), std::string::npos) << environ;
    EXPECT_EQ(environ.find("GDK_GL"), std::string::npos) << environ;
  }
  EXPECT_EQ(webProcesses, 1);
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(30s), 0) << p.Err();
}

}  // namespace
}  // namespace inkhaven::shell
