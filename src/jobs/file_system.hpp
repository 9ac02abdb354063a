// What the job store writes to disk, behind a small interface so that tests
// can make the disk fail at a chosen moment (a folder that cannot be made, a
// record that cannot be saved) without a broken file system of their own.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "common/error.hpp"

namespace inkhaven::jobs {

namespace fs = std::filesystem;

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Creates the folder and its parents; an existing folder is fine.
  [[nodiscard]] virtual common::Result<void> MakeDirs(const fs::path& dir) = 0;
  // Creates one new folder (mode 0755): true when made, false when something
  // of that name exists already; any other failure is an error.
  [[nodiscard]] virtual common::Result<bool> MakeNewDir(const fs::path& dir) = 0;
  // Replaces `target` with `data` whole: a temporary file beside it (the
  // target's name and "."), flushed, closed and renamed over it.
  [[nodiscard]] virtual common::Result<void> WriteAtomic(const fs::path& target, std::string_view data) = 0;
  // Renames `from` over `to`.
  [[nodiscard]] virtual common::Result<void> Rename(const fs::path& from, const fs::path& to) = 0;
  // Cuts the file to no bytes.
  [[nodiscard]] virtual common::Result<void> Truncate(const fs::path& path) = 0;
  // Removes the file; a missing one is fine.
  [[nodiscard]] virtual common::Result<void> Remove(const fs::path& path) = 0;
};

// The real disk.
std::shared_ptr<FileSystem> DiskFileSystem();

}  // namespace inkhaven::jobs
