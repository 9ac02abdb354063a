// Helpers shared by the driver's source files; not part of the module's
// interface.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace inkhaven::convert {

// Separation names and the extractor's abort text are byte strings: when one
// holds a byte above 0x7F, every byte is read as one Latin-1 character.
std::string latin1Text(std::string_view bytes);
// `path` without its trailing backslashes.
std::string trimTrailingBackslashes(std::string_view path);
// The set key of a TIFF name: the job and the two-digit number (FJOBC00.TIF
// gives JOB00). "IndexError" for a name of fewer than 6 characters.
[[nodiscard]] common::Result<std::string> setKey(std::string_view tif_name);

}  // namespace inkhaven::convert

namespace inkhaven::convert {

// Creates `temp` exclusively, writes `data`, flushes and closes it, then
// publishes it as `final_path` without replacing anything. Sets `created`
// once the temporary file exists (so that only a file of ours is removed).
[[nodiscard]] common::Result<std::string> writeAndPublish(const std::string& temp, const std::string& final_path,
                                                          std::string_view data, bool& created);
// Publishes the written temporary file under `final_path`: a hard link, or,
// where the file system cannot link, a rename that never replaces.
[[nodiscard]] common::Result<void> publish(const std::string& temp, const std::string& final_path);
// Removes the temporary file; a file that is already gone is no failure.
[[nodiscard]] common::Result<void> removeTemp(const std::string& temp);
// `path` made absolute; unchanged when that fails.
std::string absolutePath(std::string_view path);
// This process's id.
int64_t processID();
// The refusal for a final path that exists already.
common::Error alreadyExists(std::string_view final_path);

}  // namespace inkhaven::convert
