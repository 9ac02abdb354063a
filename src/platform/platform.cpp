// What the platform layer does the same way on every system.
#include <map>
#include <mutex>
#include <system_error>

#include "common/utf16.hpp"

#include "common/log.hpp"
#include "platform/platform.hpp"

namespace inkhaven::platform {

const common::Error ErrLockedElsewhere("held by another program");

// The system's own lock of one file; lockFileOnce (per system) takes it.
common::Result<std::unique_ptr<FileLock>> lockFileOnce(const fs::path& path);

common::Result<std::shared_ptr<FileLock>> LockFile(const fs::path& path) {
  // The system's locks belong to an open file, so a second open in this
  // process would be refused like another program: holders share one.
  static std::mutex mu;
  static std::map<std::string, std::weak_ptr<FileLock>> held;
  std::error_code ec;
  fs::path whole = fs::weakly_canonical(fs::absolute(path, ec), ec);
  const std::string key = common::PathUtf8(ec ? path : whole);
  std::lock_guard lock(mu);
  if (auto it = held.find(key); it != held.end()) {
    if (auto shared = it->second.lock()) return shared;
  }
  INK_ASSIGN_OR_RETURN(std::unique_ptr<FileLock> own, lockFileOnce(path));
  std::shared_ptr<FileLock> shared(std::move(own));
  held[key] = shared;
  return shared;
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

}  // namespace inkhaven::platform
