#include <windows.h>

#include <chrono>

#include "common/utf16.hpp"
#include "jobs/stamp.hpp"

namespace inkhaven::jobs {
namespace {

// 100-ns ticks since 1601 as nanoseconds since 1970.
int64_t UnixNs(LARGE_INTEGER ticks) { return (ticks.QuadPart - 116444736000000000LL) * 100; }

// The volume and file index stand for device and inode. NTFS moves the
// change time on every write and on every change of attributes or times
// (also when a tool puts the modification time back), like a POSIX status
// change; a file system without one reports 0 and the modification time is
// used in its place. A link, or a file with more than one name, is shared.
std::optional<FileStamp> StampOf(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  // Attributes only, shared every way: writers and renames of others go on.
  HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO basic{};
  const bool ok =
      GetFileInformationByHandle(h, &info) && GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic);
  CloseHandle(h);
  if (!ok) return std::nullopt;
  FileStamp s;
  s.Device = info.dwVolumeSerialNumber;
  s.Inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  s.Directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (!s.Directory)
    s.Size = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  s.ModifiedNs = UnixNs(basic.LastWriteTime);
  s.ChangedNs = basic.ChangeTime.QuadPart != 0 ? UnixNs(basic.ChangeTime) : s.ModifiedNs;
  s.Shared = !s.Directory && (info.nNumberOfLinks > 1 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0);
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
