// The operator's settings: defaults, checks and settings.json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"
#include "records/curve.hpp"

namespace inkhaven::app {

using common::Error;
using common::Json;
using common::Result;

struct Settings {
  std::string DataDir;                   // data folder; blank means DefaultDataDir
  std::string Port;                      // serial port last connected, not checked
  bool Simulation = true;                // the last connection was to the simulated press
  bool AutoConnect = false;              // connect at start
  int PollSeconds = 30;                  // seconds between readings, 10..600
  std::vector<std::string> UnitColours;  // index 0 = unit 1; "" = unit not used
  int64_t NextFileID = 7234;             // file id of the next prepared job, 1..99999999
  bool KeepPPF = true;                   // keep a copy of the PPF with the job
  std::string DEMExportDir;              // receives a copy of each DEM sent; "" = none
  bool LearningEnabled = true;           // planned keys may use learned corrections
  int LearningMinJobs = 3;               // finished jobs per colour before learning is used
  records::Curves Curves;                // colour -> tone curve; written sorted by colour

  friend bool operator==(const Settings&, const Settings&) = default;
};

// ~/Documents/Inkhaven; when the home folder is unknown, "Inkhaven" in the
// working folder (as a full path).
std::string DefaultDataDir();
// Whether a folder text is a full path (from a drive, a server or the root)
// rather than one relative to whatever folder the program runs in.
bool IsFullPath(const std::string& dir);
// `dir` made whole against the working folder; unchanged when that fails.
std::string AbsoluteFolder(const std::string& dir);
// <roaming app data>/Inkhaven/settings.json, with "." when that folder is unknown.
std::filesystem::path DefaultSettingsPath();
// Every default, with fresh copies of the colour list and the default curves.
Settings DefaultSettings();

// settings.json: keys in a fixed order, two-space indentation, no newline at the end.
Json ToJson(const Settings& s);
// Reads `j` over `base`: members the object lacks (or holds as null) keep the
// value of `base`; curves replace those of `base` colour by colour. Unknown
// members are ignored; a member of the wrong type is an error.
Result<Settings> SettingsFromJson(const Json& j, Settings base);

}  // namespace inkhaven::app
