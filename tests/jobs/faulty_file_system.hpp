// The real disk, except where a test says an operation fails: a job folder
// that cannot be made, a record that cannot be written. Failures look like a
// full disk (ENOSPC) and last until Heal().
#pragma once

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "common/utf16.hpp"
#include "jobs/file_system.hpp"

namespace inkhaven::jobs::test {

class FaultyFileSystem final : public FileSystem {
 public:
  enum class Op { MakeDirs, MakeNewDir, WriteAtomic, Rename, Truncate, Remove };

  // Every later `op` on a path whose last element is `name` fails ("" for any path).
  void Fail(Op op, std::string name = "") {
    std::lock_guard lock(mu_);
    faults_.push_back({op, std::move(name)});
  }
  void Heal() {
    std::lock_guard lock(mu_);
    faults_.clear();
  }
  // How many operations failed so far.
  int Failed() const {
    std::lock_guard lock(mu_);
    return failed_;
  }

  common::Result<void> MakeDirs(const fs::path& dir) override {
    if (fails(Op::MakeDirs, dir)) return full("mkdir", dir);
    return disk_->MakeDirs(dir);
  }
  common::Result<bool> MakeNewDir(const fs::path& dir) override {
    if (fails(Op::MakeNewDir, dir)) return full("mkdir", dir);
    return disk_->MakeNewDir(dir);
  }
  common::Result<void> WriteAtomic(const fs::path& target, std::string_view data) override {
    if (fails(Op::WriteAtomic, target)) return full("write", target);
    return disk_->WriteAtomic(target, data);
  }
  common::Result<void> Rename(const fs::path& from, const fs::path& to) override {
    if (fails(Op::Rename, from)) return full("rename", from);
    return disk_->Rename(from, to);
  }
  common::Result<void> Truncate(const fs::path& path) override {
    if (fails(Op::Truncate, path)) return full("truncate", path);
    return disk_->Truncate(path);
  }
  common::Result<void> Remove(const fs::path& path) override {
    if (fails(Op::Remove, path)) return full("remove", path);
    return disk_->Remove(path);
  }

 private:
  struct fault {
    Op op;
    std::string name;
  };

  bool fails(Op op, const fs::path& path) {
    std::lock_guard lock(mu_);
    const std::string name = common::PathUtf8(path.filename());
    for (const fault& f : faults_) {
      if (f.op == op && (f.name.empty() || f.name == name)) {
        ++failed_;
        return true;
      }
    }
    return false;
  }
  static std::unexpected<common::Error> full(std::string_view what, const fs::path& path) {
    return common::Fail(common::PathError(what, path, ENOSPC));
  }

  const std::shared_ptr<FileSystem> disk_ = DiskFileSystem();
  mutable std::mutex mu_;
  std::vector<fault> faults_;
  int failed_ = 0;
};

}  // namespace inkhaven::jobs::test
