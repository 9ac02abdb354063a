// The conversion driver: one PPF file in, the DEM file the legacy chain
// (extractor, plotter stage, ink-duct program, DEM writer) would have written
// out, with every intermediate product a caller may want to show or store.
//
// The driver checks the stages against each other the way the legacy
// programs handed files to each other. Whatever lies outside the reproduced
// path is refused with a `Refused` error whose text says why; conditions that
// are reproduced but not confirmed on a real job become warnings. Nothing is
// written to disk by `Convert`.
//
// `WriteNewFile` is the one place that puts a new file on disk without ever
// replacing an existing one (used for exported DEM files).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "convert/legacy_config.hpp"
#include "coverage/geometry.hpp"
#include "coverage/refused.hpp"
#include "diduvoz/plotter_files.hpp"
#include "extract/extract.hpp"

namespace inkhaven::convert {

using common::Result;

// A refusal: an error of class "ConversionRefused" whose text is exactly its
// message. The readers of the coverage and plotter stages refuse with the same
// value, so a refusal from any stage is recognised by IsRefused.
using coverage::IsRefused;
using coverage::kRefused;
using coverage::Refused;

// Limits the driver checks its options against.
inline constexpr int64_t kMaxFileID = 99999999;
inline constexpr int64_t kMaxSeed = 4294967295;
// The largest key count the DEM record can hold.
inline constexpr int64_t kMaxKeys = 96;
// Pixel limit that interactive callers pass (64 Mi pixels).
inline constexpr int64_t kDefaultPixelLimit = 64 * 1024 * 1024;

struct ConvertOptions {
  int64_t FileID = 0;  // written into the DEM header; 0..99999999
  int64_t Seed = 0;    // the extractor's random seed; 0..4294967295
  // The Windows path under which the legacy suite would have seen the PPF;
  // empty = PpfWindowsPathFor(name, configuration).
  std::string PpfWindowsPath;
  // The configuration to use; nullptr = load the carried one. Only read, and
  // it must outlive the call.
  const IvsConfig* Config = nullptr;
  int64_t PixelLimit = 0;  // above 0: passed on to the extractor
  bool KeepFiles = false;  // also return the extractor's files
};

struct DemFile {
  std::string Name;         // file name
  std::string WindowsPath;  // full legacy path
  std::string Data;
};

// One ink-duct run: the separation, the TIFF it read and the key bytes it
// computed.
struct SeparationRun {
  std::string Name;
  std::string TifName;
  std::string ZorevarPath;  // Windows path of the TIFF as the ink-duct program got it
  std::string Command;      // its command line
  int64_t DiduvozUnit = 0;  // unit and colour id from the plotter stage's assignment
  int64_t ColourID = 0;
  std::string Rch;  // the key bytes
  int64_t Width = 0;
  int64_t Height = 0;
  coverage::Rational XRes, YRes;  // of the bilevel TIFF, pixels per inch
  int64_t DemUnit = 0;            // unit under which the DEM files the separation
  // Where the run laid the keys: the layout, the key walk and the rotation
  // code of cmnd.hw, as the coverage step used them.
  coverage::Layout Layout;
  coverage::KeyRange KeyRange;
  int Rotation = 0;
};

struct ConversionResult {
  std::string PpfName;         // file-name part of PpfWindowsPath
  std::string PpfWindowsPath;  // the PPF path used
  std::string Job;             // job base name
  int64_t Seed = 0;
  int64_t FileID = 0;
  std::vector<DemFile> Dems;  // always exactly one after a successful Convert
  std::string CmndHw, CmndCfg;
  std::map<std::string, std::string> Files;  // the extractor's files, only with KeepFiles
  std::vector<std::string> FileOrder;        // their names in writing order, only with KeepFiles
  std::vector<SeparationRun> Runs;           // in run order
  std::string RoredidivuriCommand;
  std::vector<std::string> ExtractorLog;
  std::vector<std::string> SpoolLog;
  std::map<std::string, std::string> ConfigHashes;
  std::vector<std::string> Warnings;  // in the order they arose
  // The extracted separations without their pixel buffers.
  std::vector<extract::Separation> Separations;
  int64_t TotalKeys = 0;
  bool Key1IsLeftmost = true;
};

// Converts the PPF `ppf`, opened under `name`. Returns a refusal, a
// legacy-class error of one of the stages, or the result. Keeps no state and
// no reference to its arguments; any number of calls may run at once.
[[nodiscard]] Result<ConversionResult> Convert(std::string_view ppf, std::string_view name, ConvertOptions opts);

// The name or the bytes of the only DEM file; "ValueError" "this conversion
// produced %d DEM files" for any other count.
[[nodiscard]] Result<std::string> DemName(const ConversionResult& result);
[[nodiscard]] Result<std::string> DemBytes(const ConversionResult& result);

// The Windows path under which the legacy suite would have seen a PPF opened
// as `name`: its file-name part under the monitored folder of `config`.
// Refuses a name without a file-name part.
[[nodiscard]] Result<std::string> PpfWindowsPathFor(std::string_view name, const IvsConfig& config);

// The current time in whole seconds since 1970-01-01 UTC.
int64_t SeedNow();
// The seed as the extractor takes it; refuses one whose upper 32 bits are set.
[[nodiscard]] Result<uint32_t> SeedFromInt(int64_t seed);

// Writes `data` to a new file at `path` and returns the final (absolute)
// path. Never replaces an existing file: the refusal "<path> already exists;
// not overwritten" leaves it untouched. The bytes go to a temporary file in
// the same folder first, which is flushed and then published under the final
// name; no temporary file is left behind.
[[nodiscard]] Result<std::string> WriteNewFile(std::string_view path, std::string_view data);

// Writes the extractor's files of a conversion made with KeepFiles under
// `dir`/<job>/, their backslash- or slash-separated names turned into
// folders; a file already there is replaced. A name with an empty, "." or
// ".." part, which could climb out of the folder, fails with "extractor file
// JOB\NAME is not a relative path" before anything of it is written.
[[nodiscard]] Result<void> WriteKeptFiles(const std::filesystem::path& dir, const ConversionResult& r);

}  // namespace inkhaven::convert
