#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#endif

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <unordered_map>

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
  s.Shared = st.st_nlink > 1 && !s.Directory;
  return s;
}

// The stamp of `name` inside the open folder `fd`, following a link (which
// marks the stamp as shared: the file it leads to can change elsewhere).
std::optional<FileStamp> StampAt(int fd, const char* name) {
  struct stat st {};
  if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  if (!S_ISLNK(st.st_mode)) return FromStat(st);
  if (::fstatat(fd, name, &st, 0) != 0) return std::nullopt;
  FileStamp s = FromStat(st);
  s.Shared = true;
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
      struct stat st {};
      folder = ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (!folder) continue;
    inside.assign(name);
    inside += '/';
    inside += file;
    out.push_back(FolderStamp{std::string(name), StampAt(fd, inside.c_str())});
  }
  return out;
}

std::optional<FolderStamp> StampFolder(const std::filesystem::path& dir, const std::string& name,
                                       const std::string& file) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<FolderStamp> out;
  if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
    out = FolderStamp{name, StampAt(fd, (name + "/" + file).c_str())};
  }
  ::close(fd);
  return out;
}

#ifdef __linux__
namespace {

// File systems whose changes all pass through this machine's kernel, so that
// inotify sees every one of them. Network and FUSE file systems are left out.
bool LocalFileSystem(const std::filesystem::path& dir) {
  struct statfs fs {};
  if (::statfs(dir.c_str(), &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

class InotifyWatch final : public FolderWatch {
 public:
  InotifyWatch(int fd, int root, std::filesystem::path dir, std::string file)
      : fd_(fd), root_(root), dir_(std::move(dir)), file_(std::move(file)) {}
  ~InotifyWatch() override { ::close(fd_); }

  bool Follow(const std::string& name) override {
    constexpr uint32_t kMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                               IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
    int wd = ::inotify_add_watch(fd_, (dir_ / name).c_str(), kMask);
    if (wd < 0) return false;  // e.g. the limit of watches is reached
    names_[wd] = name;
    return true;
  }

  Changes Take() override {
    Changes out;
    out.Everything = lost_;
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // EAGAIN: nothing more. Any other failure: nothing can be trusted.
        if (n == 0 || errno != EAGAIN) lost_ = out.Everything = true;
        break;
      }
      for (ssize_t at = 0; at < n;) {
        inotify_event ev;
        std::memcpy(&ev, buf + at, sizeof ev);
        const char* name = buf + at + sizeof ev;
        at += static_cast<ssize_t>(sizeof ev + ev.len);
        if (ev.mask & IN_Q_OVERFLOW) {
          out.Everything = true;
          continue;
        }
        if (ev.wd == root_) {
          if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
            lost_ = out.Everything = true;  // the folder itself is gone: no more word on it
          } else if (ev.len > 0) {
            out.Names.emplace_back(name);
          }
          continue;
        }
        auto it = names_.find(ev.wd);
        if (it == names_.end()) continue;
        // Inside a folder only its file of interest counts, and the folder itself.
        if (ev.len == 0 || file_ == name) out.Names.push_back(it->second);
        if (ev.mask & IN_IGNORED) names_.erase(it);  // no longer followed
      }
    }
    return out;
  }

 private:
  const int fd_;
  const int root_;
  const std::filesystem::path dir_;
  const std::string file_;
  std::unordered_map<int, std::string> names_;  // watch → followed folder
  bool lost_ = false;
};

}  // namespace

std::unique_ptr<FolderWatch> WatchFolders(const std::filesystem::path& dir, const std::string& file) {
  if (!LocalFileSystem(dir)) return nullptr;
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return nullptr;
  int root = ::inotify_add_watch(
      fd, dir.c_str(),
      IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
  if (root < 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<InotifyWatch>(fd, root, dir, file);
}
#else
std::unique_ptr<FolderWatch> WatchFolders(const std::filesystem::path&, const std::string&) { return nullptr; }
#endif

}  // namespace inkhaven::jobs
