// What identifies one version of a file without reading it: device, inode,
// size and the modification and status-change times. A file replaced by a
// rename gets a new identity; one rewritten in place gets new times.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"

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

// One sub-folder and the stamp of a file inside it (none when that file
// cannot be examined).
struct FolderStamp {
  std::string Name;
  std::optional<FileStamp> Stamp;
};

// The sub-folders of `dir` (links to folders are left out), each with the
// stamp of its file named `file`, in the order the folder lists them.
// "open DIR: ..." or "read DIR: ..." when the folder cannot be read.
common::Result<std::vector<FolderStamp>> StampFolders(const std::filesystem::path& dir, const std::string& file);

}  // namespace inkhaven::jobs
