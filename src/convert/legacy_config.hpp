// Loading the legacy suite's configuration: diduvoz.dat, the monitored
// folder's .hw file, the press configuration it names, Specials.cfg and
// diduvoz.cfg, each read from the carried folder (or any FileTree), hashed,
// and compared with the folder's MANIFEST.txt.
//
// Windows paths inside the files point into the suite's home folder; they
// are resolved case-insensitively inside the folder and can never leave it.
// Failures are refusals (coverage::Refused) or legacy-class errors.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "config/file_tree.hpp"
#include "diduvoz/press_config.hpp"
#include "extract/specials.hpp"

namespace inkhaven::convert {

using common::Result;

// The loaded configuration; never changed after loading, so it may be shared
// by concurrent conversions.
struct IvsConfig {
  std::string Source;        // "embedded" for the carried folder
  std::string ConfigDir;     // display name of the folder: "built-in"
  std::string Plothome;      // PLOTHOME of diduvoz.dat
  std::string Plotdatadir;   // folder under which plotdata lies: Plothome
  diduvoz::Folder Folder;    // monitored folder 1
  std::string HwData;        // the whole .hw file of monitored folder 1
  std::string PressCfgPath;  // Windows path named by its -zorevar option
  std::string PressCfgData;  // the whole press configuration file
  extract::Specials Specials = extract::kDefaultSpecials;
  std::map<std::string, std::string> FileHashes;  // folder path -> SHA-256 (hex)
  std::vector<std::string> Warnings;              // manifest findings
};

struct manifestEntry {
  std::string role;
  std::string sha;
};

// The folder being loaded, its display name and the hashes of the files read
// so far. `folder` must outlive the reader.
struct configReader {
  const config::FileTree& folder;
  std::string displayName;
  std::map<std::string, std::string> FileHashes;
};

// The carried configuration, loaded with display name "built-in" and source
// "embedded".
[[nodiscard]] Result<IvsConfig> LoadEmbeddedConfig();

// Loads the configuration of `folder`; warnings list every file that is
// missing, changed or unlisted against MANIFEST.txt.
[[nodiscard]] Result<IvsConfig> loadConfig(const config::FileTree& folder, std::string_view displayName,
                                           std::string_view source);

// Resolves a Windows path under `plothome` to a path in the folder, matching
// each component case-insensitively; returns (folder path, display path).
// "ValueError" for a path outside `plothome` or one that climbs out of the
// folder; the listing error when a folder on the way cannot be listed.
[[nodiscard]] Result<std::pair<std::string, std::string>> mapWindowsPath(const configReader& reader,
                                                                         std::string_view windowsPath,
                                                                         std::string_view plothome);

// Reads a whole file and records its hash; the refusal "cannot read ..."
// names `label` and `displayPath` when it cannot be read.
[[nodiscard]] Result<std::string> take(configReader& reader, std::string_view folderPath, std::string_view displayPath,
                                       std::string_view label);

// The FILE lines of MANIFEST.txt by path (empty when there is no manifest).
[[nodiscard]] Result<std::map<std::string, manifestEntry>> manifestEntries(const config::FileTree& folder,
                                                                           std::string_view displayName);

// Strict UTF-8, decoded in blocks of 8192 bytes the way a buffered text
// reader does; "UnicodeDecodeError" positions count from the start of the
// block being decoded.
[[nodiscard]] Result<std::string> decodeUTF8TextFile(std::string_view bytes);

}  // namespace inkhaven::convert
