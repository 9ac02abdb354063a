#include <cerrno>
#include <csignal>
#include <malloc.h>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "common/log.hpp"
#include "platform/platform.hpp"

extern char** environ;

namespace inkhaven::platform {

bool IsFullPath(const fs::path& path) { return path.is_absolute(); }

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

namespace {

class FlockedFile : public FileLock {
 public:
  explicit FlockedFile(int fd) : fd_(fd) {}
  ~FlockedFile() override { ::close(fd_); }  // releases the lock

 private:
  int fd_;
};

}  // namespace

common::Result<std::unique_ptr<FileLock>> lockFileOnce(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return common::Failf("open {}: {}", path.string(), std::strerror(errno));
  // flock, not fcntl locks: it belongs to this open file, so closing some
  // other descriptor of the same file elsewhere in the process keeps it.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) {
      return common::Fail(common::Wrapf(ErrLockedElsewhere, "{} is {}", path.string(), ErrLockedElsewhere));
    }
    return common::Failf("lock {}: {}", path.string(), std::strerror(err));
  }
  return std::unique_ptr<FileLock>(new FlockedFile(fd));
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

void KeepFreedMemory() {
  // One heap for every thread: the HTTP server's workers, the conversion
  // threads and the dithering threads each got a heap of their own, and each
  // kept its own freed image buffers, so resident memory grew with the number
  // of threads that had ever prepared a job.
  mallopt(M_ARENA_MAX, 1);
  // Image buffers come from the heap and go back to it when freed, so the
  // next job reuses pages already in the process.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  // Free memory at the top of the heap beyond this goes back to the system:
  // room for the buffers of one large job, not of every job ever prepared.
  mallopt(M_TRIM_THRESHOLD, kKeptFreeBytes);
}

namespace {

// Ctrl-C and SIGTERM only write a byte to a pipe; the waiting thread reads it.
// A handler rather than a blocked mask with sigwait: libraries loaded with the
// program (the window's web engine) start threads before main, and such a
// thread, not blocking the signal, would otherwise be killed by it.
int stopPipe[2] = {-1, -1};

void onStopSignal(int) {
  const char byte = 1;
  [[maybe_unused]] ssize_t n = write(stopPipe[1], &byte, 1);
}

}  // namespace

bool HoldStopRequests() {
  if (stopPipe[0] < 0 && pipe(stopPipe) != 0) return false;
  struct sigaction sa {};
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  return sigaction(SIGINT, &sa, nullptr) == 0 && sigaction(SIGTERM, &sa, nullptr) == 0;
}

void WaitForStopRequest() {
  char byte = 0;
  while (read(stopPipe[0], &byte, 1) < 0 && errno == EINTR) {
  }
}

void WakeStopWaiter() { onStopSignal(0); }

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) != 0; }

void UseUtf8Console() {}

size_t StderrColumns() {
  winsize ws{};
  return ::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 ? ws.ws_col : 0;
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) { return {argv, argv + argc}; }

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
