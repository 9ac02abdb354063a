// What identifies one version of a file without reading it: device, inode,
// size and the modification and status-change times. A file replaced by a
// rename gets a new identity; one rewritten in place gets new times.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace inkhaven::jobs {

struct FileStamp {
  uint64_t Device = 0;
  uint64_t Inode = 0;  // 0 where the file system has none
  int64_t Size = 0;
  int64_t ModifiedNs = 0;  // nanoseconds since 1970, as precise as the file system keeps them
  int64_t ChangedNs = 0;   // status change; equals ModifiedNs where there is no such time
  bool Directory = false;

  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of the file at `path` (following links), or nothing when it
// cannot be examined.
std::optional<FileStamp> StampOf(const std::filesystem::path& path);

}  // namespace inkhaven::jobs
