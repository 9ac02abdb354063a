#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "jobs/stamp.hpp"

namespace inkhaven::jobs {
namespace {

FileStamp FromStat(const struct stat& st) {
  FileStamp s;
  s.Device = static_cast<uint64_t>(st.st_dev);
  s.Inode = static_cast<uint64_t>(st.st_ino);
  s.Size = static_cast<int64_t>(st.st_size);
  s.ModifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  s.ChangedNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  s.Directory = S_ISDIR(st.st_mode);
  return s;
}

std::string Reason(int err) { return std::error_code(err, std::system_category()).message(); }

}  // namespace

// One directory read and one stat per folder, relative to the open folder:
// a history of years is tens of thousands of folders.
common::Result<std::vector<FolderStamp>> StampFolders(const std::filesystem::path& dir, const std::string& file) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return common::Failf("open {}: {}", dir.string(), Reason(errno));
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    int err = errno;
    ::close(fd);
    return common::Failf("open {}: {}", dir.string(), Reason(err));
  }
  std::unique_ptr<DIR, int (*)(DIR*)> closer(d, ::closedir);
  std::vector<FolderStamp> out;
  std::string inside;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      if (errno != 0) return common::Failf("read {}: {}", dir.string(), Reason(errno));
      break;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    bool folder = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st{};
      folder = ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (!folder) continue;
    inside.assign(name);
    inside += '/';
    inside += file;
    FolderStamp f{std::string(name), std::nullopt};
    struct stat st{};
    if (::fstatat(fd, inside.c_str(), &st, 0) == 0) f.Stamp = FromStat(st);
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace inkhaven::jobs
