// Whole-file reads and atomic replacement of files.
#pragma once

#include <filesystem>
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

// Replaces `path` with `data`: writes a new temporary file in the same folder
// (named `temp_prefix` + random part + ".tmp"), flushes it to disk, closes it
// and renames it over `path`. The temporary file is removed on any failure,
// so the old file is either kept whole or replaced whole.
[[nodiscard]] Result<void> WriteFileAtomic(const fs::path& path, std::string_view data,
                                           std::string_view temp_prefix = ".tmp-", int mode = 0644);

// Appends `data` to `path` (created with `mode` when missing) in one write and
// flushes it. A short write is reported as an error.
[[nodiscard]] Result<void> AppendFile(const fs::path& path, std::string_view data, int mode = 0644);

// Creates the folder and its parents with mode 0755.
[[nodiscard]] Result<void> MakeDirs(const fs::path& dir);

}  // namespace inkhaven::common
