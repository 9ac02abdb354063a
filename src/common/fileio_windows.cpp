#include <windows.h>

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include "common/fileio.hpp"

namespace inkhaven::common::fileio {
namespace {

// The errno that the C runtime would give for a Windows error code.
int errnoOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_CURRENT_DIRECTORY:
      return EACCES;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    default:
      return EIO;
  }
}

int fail(DWORD code) {
  errno = errnoOf(code);
  return -1;
}

}  // namespace

int OpenFile(const std::filesystem::path& path, int flags, int mode) {
  int perm = (mode & 0200) ? (_S_IREAD | _S_IWRITE) : _S_IREAD;
  int fd = -1;
  // Shared for reading and writing like a POSIX descriptor; deletion needs
  // the handle closed on Windows in any case.
  errno_t rc = _wsopen_s(&fd, path.c_str(), flags | _O_BINARY | _O_NOINHERIT, _SH_DENYNO, perm);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  return fd;
}

// Windows has no pipes in the file system that an open would wait for.
int OpenForReadNoWait(const std::filesystem::path& path) { return OpenFile(path, O_RDONLY); }

FileKind KindOf(int fd, int64_t* size) {
  struct _stati64 st {};
  if (_fstati64(fd, &st) != 0) return FileKind::Unknown;
  if ((st.st_mode & _S_IFMT) == _S_IFDIR) return FileKind::Folder;
  if ((st.st_mode & _S_IFMT) != _S_IFREG) return FileKind::Other;
  *size = static_cast<int64_t>(st.st_size);
  return FileKind::Regular;
}

int SyncFile(int fd) { return _commit(fd); }

int64_t FileSizeOf(int fd) {
  struct _stati64 st {};
  if (_fstati64(fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

long ReadAt(int fd, void* buf, size_t n, int64_t offset) {
  if (_lseeki64(fd, offset, SEEK_SET) < 0) return -1;
  return _read(fd, buf, static_cast<unsigned>(n));
}

int RenameOver(const std::filesystem::path& from, const std::filesystem::path& to) {
  // A reader that opened the target without delete sharing (another program, a
  // virus scanner, the C++ library's streams) blocks the replace for as long as
  // it holds the file: wait for it a little, as a POSIX rename would not fail.
  DWORD code = 0;
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
    code = GetLastError();
    if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) break;
    // A folder in the way is no reader going away.
    DWORD attrs = GetFileAttributesW(to.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) break;
    Sleep(10);
  }
  return fail(code);
}

int RemoveFile(const std::filesystem::path& path) {
  if (DeleteFileW(path.c_str())) return 0;
  return fail(GetLastError());
}

int MakeDir(const std::filesystem::path& path, int) {
  if (CreateDirectoryW(path.c_str(), nullptr)) return 0;
  return fail(GetLastError());
}

}  // namespace inkhaven::common::fileio
