#include <chrono>

#include "common/utf16.hpp"
#include "jobs/stamp.hpp"

namespace inkhaven::jobs {
namespace {

// NTFS keeps modification times to 100 ns; there is no inode to compare, so
// a replacement that keeps size and time is caught by the settle time of the
// store's summaries alone.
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

}  // namespace

common::Result<std::vector<FolderStamp>> StampFolders(const std::filesystem::path& dir, const std::string& file) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return common::Failf("open {}: {}", common::PathUtf8(dir), ec.message());
  std::vector<FolderStamp> out;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return common::Failf("read {}: {}", common::PathUtf8(dir), ec.message());
    std::error_code type_ec;
    if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
    out.push_back(
        FolderStamp{common::PathUtf8(it->path().filename()), StampOf(it->path() / common::PathFromUtf8(file))});
  }
  if (ec) return common::Failf("read {}: {}", common::PathUtf8(dir), ec.message());
  return out;
}

std::optional<FolderStamp> StampFolder(const std::filesystem::path& dir, const std::string& name,
                                       const std::string& file) {
  std::error_code ec;
  const std::filesystem::path folder = dir / common::PathFromUtf8(name);
  auto status = std::filesystem::symlink_status(folder, ec);
  if (ec || !std::filesystem::is_directory(status)) return std::nullopt;
  return FolderStamp{name, StampOf(folder / common::PathFromUtf8(file))};
}

// Without notifications every folder is examined on every listing.
std::unique_ptr<FolderWatch> WatchFolders(const std::filesystem::path&, const std::string&) { return nullptr; }

}  // namespace inkhaven::jobs
