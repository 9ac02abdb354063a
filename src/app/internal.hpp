// Building blocks of the App's operations, shared by its source files and
// tested on their own; not part of the App's interface.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/settings.hpp"
#include "app/views.hpp"
#include "common/error.hpp"
#include "common/random.hpp"
#include "dem/dem.hpp"
#include "jobs/readlog.hpp"
#include "jobs/store.hpp"
#include "learn/learn.hpp"

namespace inkhaven::app {

// Settings files.

// The cleaned settings (trimmed data folder, missing process-colour curves
// filled in) or the first fault, each worded for the operator.
Result<Settings> validate(Settings s);

// What loadSettings found: settings that are always usable, and why the file
// could not be used when it could not.
struct LoadedSettings {
  Settings settings;
  std::optional<Error> err;
};

// The settings in the file at `path`. A missing file gives the defaults and
// no error; a read error gives the defaults and that error; a file that does
// not decode or validate gives the defaults and "settings file PATH: cause".
LoadedSettings loadSettings(const std::filesystem::path& path);

// The temporary files of settings.json writes: "settings-<digits>.tmp".
inline constexpr std::string_view kSettingsTempPrefix = "settings-";

// Writes `s` to `path` atomically (creating its folder): a new temporary
// "settings-<random>.tmp" beside it is written, flushed, closed and renamed
// over `path`; it is removed on any failure.
Result<void> saveSettings(const Settings& s, const std::filesystem::path& path);

// The list row of a loaded job.
JobSummary summary(const jobs::Job& job, const std::string& active, const jobs::Log* log);

// Copies a DEM into the export folder as a new file, never replacing one.
// Returns the note for the operator: empty when `folder` is blank.
std::string exportDEM(const std::string& folder, const std::string& name, const std::string& bytes);

// One unit's plan: wholly from the learned model when it answers for every
// key, else wholly from the colour's curve.
PreparedUnit planUnit(int unit, const std::string& colour, const std::vector<int>& dem, const Settings& s,
                      const learn::Model& m);

// A DEM preview (rows stored bottom-up, each padded to 4 bytes) as RGBA rows
// top to bottom; pixels past the end of the data stay transparent black.
// Empty when the size is outside 1..4096 or the depth is not 8 or 24 bits.
std::vector<uint8_t> previewRGBA(const dem::Preview& p);
struct PreviewImage {
  std::string url;  // "data:image/png;base64,..."; empty when there is no preview
  int width = 0;
  int height = 0;
};
PreviewImage previewPNG(const dem::Preview& p);

// 16 lower-case hex digits from `source`; when it fails, the current time in
// nanoseconds since 1970 in lower-case hex.
using RandomSource = std::function<Result<std::vector<uint8_t>>(size_t)>;
std::string newID(const RandomSource& source = common::TryRandomBytes);

// The file id after `id`: the DEM's counter starts again at 1 after 99999999.
int64_t fileIDAfter(int64_t id);

}  // namespace inkhaven::app
