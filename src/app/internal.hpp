// Building blocks of the App's operations, shared by its source files and
// tested on their own; not part of the App's interface.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/prepared_jobs.hpp"
#include "app/settings.hpp"
#include "app/views.hpp"
#include "common/error.hpp"
#include "common/random.hpp"
#include "convert/convert.hpp"
#include "dem/dem.hpp"
#include "jobs/readlog.hpp"
#include "jobs/store.hpp"
#include "learn/learn.hpp"
#include "press/press.hpp"

namespace inkhaven::app::internal {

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

// The operator's rows by press unit, checked against the prepared job: one
// row per unit, one key per zone, each a whole number 0..99.
Result<std::map<int, std::vector<int>>> checkKeys(const Prepared& info, const SendJobRequest& request);

// The record of a send about to start: the prepared job's units with the
// rows to send, their curves, the PPF named by size and digest, status
// "sending".
void fillJob(jobs::Job& job, const PreparedJob& p, const std::vector<std::vector<int>>& sent,
             const press::State& state);

// What the page is told of a send's outcome (before warnings and the export note).
SendJobResult sendResult(const std::string& jobID, const press::SendOutcome& outcome, bool simulation);

// One unit's plan: wholly from the learned model when it answers for every
// key, else wholly from the colour's curve.
PreparedUnit planUnit(int unit, const std::string& colour, const std::vector<int>& dem, const Settings& s,
                      const learn::Model& m);

// A DEM preview as a PNG data URL (dem::PreviewRGBA tells which previews
// can be shown); empty, 0 x 0, when it cannot.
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

// What a repeated job starts from: the job, its key count, its PPF's digest
// and its final key rows by unit number with the colour the unit printed.
struct RepeatPlan {
  RepeatSource source;
  int zones = 0;
  std::string ppfSHA256;
  std::map<int, std::pair<std::string, std::vector<int>>> finals;
};

// The plan of a repeat of `job`: its stored final values, or for the active
// job those of its readings so far. Fails with "this job has no final values
// to use again" when it has none.
Result<RepeatPlan> repeatPlan(const jobs::Job& job, const jobs::Store& store, bool active, bool simulation);

// Puts the job's final values into the prepared units that print the same
// colour on the same unit (clamped to 0..99), notes them in `RepeatOf` and
// in the learning note. Fails when the key counts differ or no unit fits.
Result<void> applyRepeat(Prepared& p, const RepeatPlan& r);

// Whether `data` is the PPF the job was made from (same SHA-256); a job
// that recorded no digest takes any file.
bool samePPF(const RepeatPlan& r, std::string_view data);

// The key zones of the first ink-duct run, as the page draws them over the
// preview; none when the run's walk does not fit the record.
std::optional<KeyZones> keyZonesOf(const convert::ConversionResult& result);

// The file id after `id`: the DEM's counter starts again at 1 after 99999999.
int64_t fileIDAfter(int64_t id);

}  // namespace inkhaven::app::internal
