#include "jobs/stamp.hpp"

#include <chrono>

namespace inkhaven::jobs {

// NTFS keeps modification times to 100 ns; there is no inode to compare, so
// a rename that keeps size and time is caught only by the recent-change rule
// of the store's cache.
std::optional<FileStamp> StampOf(const std::filesystem::path& path) {
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (ec) return std::nullopt;
  FileStamp s;
  s.Directory = std::filesystem::is_directory(status);
  if (!s.Directory) {
    auto size = std::filesystem::file_size(path, ec);
    if (ec) return std::nullopt;
    s.Size = static_cast<int64_t>(size);
  }
  auto modified = std::filesystem::last_write_time(path, ec);
  if (ec) return std::nullopt;
  auto since_epoch = std::chrono::file_clock::to_sys(modified).time_since_epoch();
  s.ModifiedNs = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  s.ChangedNs = s.ModifiedNs;
  return s;
}

}  // namespace inkhaven::jobs
