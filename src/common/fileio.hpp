// The few raw file calls whose spelling differs between systems. Each returns
// what the POSIX call of the same purpose returns and sets errno the same way,
// so callers keep one error path. Descriptors are binary, not inherited by
// child processes, and closed with ::close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace inkhaven::common::fileio {

// open(2) with O_RDONLY/O_WRONLY/O_RDWR, O_CREAT, O_EXCL, O_APPEND, O_TRUNC.
// `mode` gives the permission bits of a created file (only owner write counts
// where the system has no modes). Returns the descriptor or -1.
int OpenFile(const std::filesystem::path& path, int flags, int mode = 0);
// Opens for reading without waiting: a pipe with no writer opens at once
// (POSIX O_NONBLOCK; reads of ordinary files are not affected).
int OpenForReadNoWait(const std::filesystem::path& path);
enum class FileKind { Regular, Folder, Other, Unknown };
// What the descriptor refers to, and its size for an ordinary file; Unknown
// (errno set) when that cannot be told.
FileKind KindOf(int fd, int64_t* size);
// Flushes the file's data to the disk: 0 or -1.
int SyncFile(int fd);
// The file's size in bytes, or -1.
int64_t FileSizeOf(int fd);
// Reads up to `n` bytes at `offset` (the file position may move): bytes read or -1.
long ReadAt(int fd, void* buf, size_t n, int64_t offset);
// Renames `from` over `to`, replacing it: 0 or -1.
int RenameOver(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes a file: 0 or -1.
int RemoveFile(const std::filesystem::path& path);
// Creates one folder (not its parents) with `mode`: 0 or -1 (EEXIST when it is there).
int MakeDir(const std::filesystem::path& path, int mode);

}  // namespace inkhaven::common::fileio
