// What the platform layer does the same way on every system.
#include <system_error>

#include "common/log.hpp"
#include "platform/platform.hpp"

namespace inkhaven::platform {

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
