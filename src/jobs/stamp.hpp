// What identifies one version of a file without reading it: device, inode,
// size and the modification and status-change times. A file replaced by a
// rename gets a new identity; one rewritten in place gets new times.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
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
  bool Shared = false;  // reached through a link, or with more than one name: changes may come from elsewhere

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

// One sub-folder of `dir`: nothing when `name` is not a folder (or a link to
// one), else the folder with the stamp of its file `file`, if any.
std::optional<FolderStamp> StampFolder(const std::filesystem::path& dir, const std::string& name,
                                       const std::string& file);

// The operating system's word on which sub-folders of a folder may have
// changed: a folder was added, removed or renamed, or its file of interest
// (or the folder itself) was written, replaced, removed or had its
// attributes changed. Only folders that were followed report their own
// changes. Used where the system reports every change synchronously, so that
// after a write has returned, the next Take names its folder.
class FolderWatch {
 public:
  struct Changes {
    bool Everything = false;         // notifications were lost: any folder may have changed
    std::vector<std::string> Names;  // folders that may have changed, appeared or gone
  };

  virtual ~FolderWatch() = default;
  // Starts following sub-folder `name`; false when it cannot be followed
  // (its changes must then be looked for by examining it).
  virtual bool Follow(const std::string& name) = 0;
  // What was reported since the last call; never waits.
  virtual Changes Take() = 0;
};

// A watch over the sub-folders of `dir` and their file `file`, or null where
// the system gives no reliable notifications for that folder (a network file
// system, a platform without them): callers then examine every folder.
std::unique_ptr<FolderWatch> WatchFolders(const std::filesystem::path& dir, const std::string& file);

}  // namespace inkhaven::jobs
