#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <malloc.h>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "common/log.hpp"
#include "platform/platform.hpp"

extern char** environ;

namespace inkhaven::platform {
namespace {

std::optional<fs::path> EnvDir(const char* name) {
  const char* v = std::getenv(name);
  if (v && *v && fs::path(v).is_absolute()) return fs::path(v);
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> HomeDir() {
  if (auto h = EnvDir("HOME")) return h;
  if (struct passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return fs::path(pw->pw_dir);
  return std::nullopt;
}

std::optional<fs::path> RoamingAppDataDir() {
  if (auto d = EnvDir("XDG_CONFIG_HOME")) return d;
  if (auto h = HomeDir()) return *h / ".config";
  return std::nullopt;
}

std::optional<fs::path> LocalAppDataDir() {
  if (auto d = EnvDir("XDG_STATE_HOME")) return d;
  if (auto h = HomeDir()) return *h / ".local" / "state";
  return std::nullopt;
}

common::Result<void> OpenFolder(const fs::path& dir) {
  std::string arg = dir.string();
  char* argv[] = {const_cast<char*>("xdg-open"), arg.data(), nullptr};
  pid_t pid;
  int rc = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
  if (rc != 0) return common::Failf("xdg-open {}: {}", arg, std::strerror(rc));
  // Reap it in the background so that no zombie is left; nobody waits for the window.
  std::thread([pid] {
    int status;
    waitpid(pid, &status, 0);
  }).detach();
  return common::Ok();
}

fs::path OpenStartupLog(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  fs::path log = dir / "startup.log";
  auto size = fs::file_size(log, ec);
  if (!ec && size > 1048576) {
    fs::path old = log;
    old += ".old";
    fs::remove(old, ec);
    fs::rename(log, old, ec);
  }
  if (!common::SetLogFile(log)) return {};
  return log;
}

void KeepFreedMemory() {
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

namespace {

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

// The signals are taken by a waiting thread, not by a handler, so that
// stopping can run ordinary code with ordinary locks.
void HoldStopRequests() {
  sigset_t stop = stopSignals();
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
}

void WaitForStopRequest() {
  sigset_t stop = stopSignals();
  int sig = 0;
  sigwait(&stop, &sig);
}

void WakeStopWaiter() { kill(getpid(), SIGTERM); }

std::string OsArch() {
#if defined(__x86_64__)
  return "linux/amd64";
#elif defined(__aarch64__)
  return "linux/arm64";
#elif defined(__i386__)
  return "linux/386";
#else
  return "linux/unknown";
#endif
}

}  // namespace inkhaven::platform
