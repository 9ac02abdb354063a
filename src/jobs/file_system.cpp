/*
 * Carries out the job store's disk changes, mostly through the common file helpers, and turns
 * their failures into Result errors that name the operation and path. Disk holds no state, so
 * DiskFileSystem hands the same instance to every caller.
 */
#include "jobs/file_system.hpp"

#include <cerrno>

#include "common/fileio.hpp"
#include "common/files.hpp"
#include "common/utf16.hpp"

namespace inkhaven::jobs {

namespace {

class Disk final : public FileSystem {
 public:
  common::Result<void> MakeDirs(const fs::path& dir) override { return common::MakeDirs(dir); }

  common::Result<bool> MakeNewDir(const fs::path& dir) override {
    if (common::fileio::MakeDir(dir, 0755) == 0) return true;
    // EEXIST also comes back when the name belongs to a plain file, so false does not prove that a
    // folder is there.
    if (errno == EEXIST) return false;
    return common::Fail(common::PathError("mkdir", dir, errno));
  }

  common::Result<void> WriteAtomic(const fs::path& target, std::string_view data) override {
    return common::WriteFileAtomic(target, data, common::PathUtf8(target.filename()) + ".", 0644);
  }

  common::Result<void> Rename(const fs::path& from, const fs::path& to) override {
    if (common::fileio::RenameOver(from, to) != 0) return common::Fail(common::PathError("rename", from, errno));
    return common::Ok();
  }

  common::Result<void> Truncate(const fs::path& path) override {
    std::error_code ec;
    // The error_code overload reports a failure without throwing. A missing file is an error here,
    // unlike in Remove.
    fs::resize_file(path, 0, ec);
    if (ec) return common::Failf("truncate {}: {}", common::PathUtf8(path), ec.message());
    return common::Ok();
  }

  common::Result<void> Remove(const fs::path& path) override {
    if (common::fileio::RemoveFile(path) != 0 && errno != ENOENT) {
      return common::Fail(common::PathError("remove", path, errno));
    }
    return common::Ok();
  }
};

}  // namespace

std::shared_ptr<FileSystem> DiskFileSystem() {
  static const std::shared_ptr<FileSystem> disk = std::make_shared<Disk>();
  return disk;
}

}  // namespace inkhaven::jobs
