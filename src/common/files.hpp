// Whole-file reads and atomic replacement of files.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace inkhaven::common {

namespace fs = std::filesystem;

// The error of a failed system call on a path, worded like "open PATH: No such file or directory".
Error PathError(std::string_view op, const fs::path& path, int errno_value);
// True when `err` came from PathError with ENOENT.
bool IsNotExist(const Error& err);

// Reads the whole file.
[[nodiscard]] Result<std::string> ReadFile(const fs::path& path);

// The error of ReadRegularFile for a file over its limit (wrapped).
extern const Error ErrFileTooLarge;

// Reads the whole of an ordinary file of at most `max_bytes`. Anything else
// at `path` is refused with "PATH is a folder" or "PATH is not an ordinary
// file" without a byte read from it, and a pipe with no writer does not hold
// the call. A file over the limit (also one that grows past it while being
// read) gives "PATH is N bytes; at most MAX bytes can be read", wrapping
// ErrFileTooLarge; at most `max_bytes` + 1 bytes are ever held.
[[nodiscard]] Result<std::string> ReadRegularFile(const fs::path& path, int64_t max_bytes);

// Replaces `path` with `data`: writes a new temporary file in the same folder
// (named `temp_prefix` + random part + ".tmp"), flushes it to disk, closes it
// and renames it over `path`. The temporary file is removed on any failure,
// so the old file is either kept whole or replaced whole.
[[nodiscard]] Result<void> WriteFileAtomic(const fs::path& path, std::string_view data,
                                           std::string_view temp_prefix = ".tmp-", int mode = 0644);

// Whether `name` is one WriteFileAtomic gives a temporary file written with
// `temp_prefix`: the prefix, ten digits, ".tmp".
bool IsAtomicTempName(std::string_view name, std::string_view temp_prefix);

// The temporary files of atomic writes that never finished (the program was
// killed in the middle) are never used again. Removes from `dir` itself (not
// its sub-folders) every ordinary file whose name `ours` accepts and that has
// not changed for `age`, so that a write under way is never touched. Returns
// how many were removed; a file that cannot be removed is left alone.
size_t RemoveStaleTemps(const fs::path& dir, const std::function<bool(std::string_view name)>& ours,
                        std::chrono::seconds age);
inline constexpr std::chrono::seconds kStaleTempAge{60};

// Appends `data` to `path` (created with `mode` when missing) in one write and
// flushes it. A short write is reported as an error.
[[nodiscard]] Result<void> AppendFile(const fs::path& path, std::string_view data, int mode = 0644);

// For tests: WriteFileAtomic and AppendFile fail as on a full disk (the
// temporary file is made, the write fails with "No space left on device")
// for every target `fails` accepts, until this is called with an empty
// function. The disk filling up at a chosen moment, without a tiny file system.
void FailWritesForTesting(std::function<bool(const fs::path& target)> fails);
// Whether a write to `target` is to fail so; for writers of their own (logs).
bool WriteFailsForTesting(const fs::path& target);

// Creates the folder and its parents with mode 0755.
[[nodiscard]] Result<void> MakeDirs(const fs::path& dir);

}  // namespace inkhaven::common
