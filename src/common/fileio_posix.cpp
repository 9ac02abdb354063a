/*
 * Thin wrappers that pass each request to one system call and hand back its result, leaving errno
 * as the call set it for the caller to read.
 */
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/fileio.hpp"

namespace inkhaven::common::fileio {

int OpenFile(const std::filesystem::path& path, int flags, int mode) {
  // Setting close-on-exec in the open itself leaves no moment in which another thread's fork and
  // exec could inherit the descriptor.
  return ::open(path.c_str(), flags | O_CLOEXEC, mode);
}

int OpenForReadNoWait(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

// `size` is written only when Regular is returned, so callers give it a starting value.
FileKind KindOf(int fd, int64_t* size) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return FileKind::Unknown;
  if (S_ISDIR(st.st_mode)) return FileKind::Folder;
  if (!S_ISREG(st.st_mode)) return FileKind::Other;
  *size = static_cast<int64_t>(st.st_size);
  return FileKind::Regular;
}

int SyncFile(int fd) { return ::fsync(fd); }

int64_t FileSizeOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

long ReadAt(int fd, void* buf, size_t n, int64_t offset) {
  // pread takes its own offset and leaves the file position alone, so it does not disturb
  // sequential reads.
  return static_cast<long>(::pread(fd, buf, n, static_cast<off_t>(offset)));
}

int RenameOver(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::rename(from.c_str(), to.c_str());
}

int RemoveFile(const std::filesystem::path& path) { return ::unlink(path.c_str()); }

int MakeDir(const std::filesystem::path& path, int mode) { return ::mkdir(path.c_str(), static_cast<mode_t>(mode)); }

}  // namespace inkhaven::common::fileio
