/*
 * Formats a timestamped line and appends it to one descriptor that the whole process shares. The
 * mutex guards the descriptor and its path together, so a switch of files cannot close the
 * descriptor in the middle of a write.
 */
#include "common/log.hpp"

#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#include "common/fileio.hpp"
#include "common/time.hpp"

namespace inkhaven::common {
namespace {

std::mutex g_mu;
int g_fd = -1;
std::filesystem::path g_path;

}  // namespace

bool SetLogFile(const std::filesystem::path& path) {
  // The new file is opened before the old one is closed, so a failure leaves the current log in
  // use.
  int fd = fileio::OpenFile(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd < 0) return false;
  std::lock_guard lock(g_mu);
  if (g_fd >= 0) ::close(g_fd);
  g_fd = fd;
  g_path = path;
  return true;
}

std::filesystem::path LogFilePath() {
  std::lock_guard lock(g_mu);
  return g_path;
}

void LogLine(std::string_view text) {
  CivilTime c = Civil(Now());
  std::string line = fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d}.{:06d} {}", c.year, c.month, c.day, c.hour,
                                 c.minute, c.second, c.nanos / 1000, text);
  if (line.empty() || line.back() != '\n') line += '\n';
  std::lock_guard lock(g_mu);
  int fd = g_fd >= 0 ? g_fd : 2;
  // The line goes out in one call under the lock, which keeps lines from different threads apart.
  ssize_t n = ::write(fd, line.data(), line.size());
  (void)n;  // nowhere left to report a failed log write
}

}  // namespace inkhaven::common
