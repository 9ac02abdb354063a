// Helpers shared by the driver's source files; not part of the module's
// interface.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "convert/convert.hpp"

namespace inkhaven::convert {

// Separation names and the extractor's abort text are byte strings: when one
// holds a byte above 0x7F, every byte is read as one Latin-1 character.
std::string latin1Text(std::string_view bytes);
// `path` without its trailing backslashes.
std::string trimTrailingBackslashes(std::string_view path);
// The set key of a TIFF name: the job and the two-digit number (FJOBC00.TIF
// gives JOB00). "IndexError" for a name of fewer than 6 characters.
[[nodiscard]] common::Result<std::string> setKey(std::string_view tif_name);

// Refuses data that the plotter stage would not take for a PPF: empty, or
// without "CIP3" in its first 400 bytes.
[[nodiscard]] Result<void> CheckCIP3(std::string_view data);
// The job base name of a PPF Windows path, after checking its file name and
// the length of the legacy cache path under `plotdatadir`.
[[nodiscard]] Result<std::string> CheckJobPath(std::string_view windows_path, std::string_view plotdatadir);
// Refuses a file name the legacy chain could not see or would not handle
// verifiably; `label` starts the message ("PPF name").
[[nodiscard]] Result<void> CheckFileName(std::string_view name, std::string_view label);

// What the ink-duct program had cached when it decided to write a DEM.
struct CacheSetResult {
  bool Complete = false;
  std::map<int64_t, std::string> Units;  // unit -> TIFF name
};
// The file set that the newest TIFF `tif_name` belongs to, taken from the
// cached TIFF names as the ink-duct program grouped them by job, number and
// unit letter. Refuses the spot-colour path (more than 4 separations a set).
[[nodiscard]] Result<CacheSetResult> CacheSet(const std::vector<std::string>& cached, std::string_view tif_name,
                                              const diduvoz::ZorEvarOutputConfig& out);

// Warnings about extractor results that are reproduced but not confirmed on
// a real job: image format, colour order, encodings, orientations, bit depth.
std::vector<std::string> extractorWarnings(const std::vector<extract::Separation>& seps);

// `name` joined to `dir` and cleaned; nullopt for an absolute name or a
// result that leaves the folder ("..", "../x").
std::optional<std::string> fsJoin(std::string_view dir, std::string_view name);

// True when `path` names a regular file of the folder.
bool isFile(const config::FileTree& folder, std::string_view path);

// The building blocks of WriteNewFile.

// ".<file name>.<pid>-<8 hex digits>.tmp" in the folder of `path`.
std::string tempName(std::string_view path);
// The form of a Windows path that lifts the MAX_PATH limit ("\\?\C:\...",
// "\\?\UNC\server\..."); short paths and other forms stay as they are.
std::string longPath(std::string_view path);
// An operating-system error of system error number `number` as the legacy
// converter worded it: "[WinError N] text: 'first'" for a Windows error code,
// "[Errno N] text: 'first'" for an errno (and " -> 'second'" when given), of
// the class that the number maps to, wrapping the system error.
common::Error pyOSError(int number, std::string_view first, std::string_view second = {});
// `err` worded the same way when it carries a system error number (and kept
// attached); any other error is converted by pycompat::OSError.
common::Error pyOSError(const common::Error& err, std::string_view first);
// The system's message for an error number; on Windows without the trailing
// full stop, spaces and line end.
std::string strerror(int number);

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
