#include "app/settings.hpp"

#include <algorithm>

#include "common/files.hpp"
#include "common/text.hpp"
#include "common/utf16.hpp"
#include "platform/platform.hpp"
#include "records/json_fields.hpp"
#include "app/internal.hpp"

namespace inkhaven::app {

using internal::kSettingsTempPrefix;
using internal::LoadedSettings;
using internal::loadSettings;
using internal::saveSettings;
using internal::validate;

std::string DefaultDataDir() {
  if (auto home = platform::HomeDir()) return common::PathUtf8(*home / "Documents" / "Inkhaven");
  // Without a home folder: "Inkhaven" in the working folder, as settings.json
  // falls back to it too, made whole now so that the folder stays the same
  // whatever folder the program is started from later.
  return AbsoluteFolder("Inkhaven");
}

std::string AbsoluteFolder(const std::string& dir) {
  std::error_code ec;
  std::filesystem::path whole = std::filesystem::absolute(common::PathFromUtf8(dir), ec);
  return ec ? dir : common::PathUtf8(whole.lexically_normal());
}

bool IsFullPath(const std::string& dir) { return platform::IsFullPath(common::PathFromUtf8(dir)); }

std::filesystem::path DefaultSettingsPath() {
  std::filesystem::path base = platform::RoamingAppDataDir().value_or(std::filesystem::path("."));
  return base / "Inkhaven" / "settings.json";
}

Settings DefaultSettings() {
  Settings s;
  s.DataDir = DefaultDataDir();
  s.UnitColours = {"Bk", "C", "M", "Y"};
  s.Curves = records::DefaultCurves();
  return s;
}

namespace internal {
Result<Settings> validate(Settings s) {
  s.DataDir = common::TrimSpace(s.DataDir);
  if (s.DataDir.empty()) s.DataDir = DefaultDataDir();
  // A folder relative to wherever the program happened to start would move
  // with the next start, and the history in it would seem lost.
  if (!IsFullPath(s.DataDir))
    return common::Failf("the data folder must be a full path, not {}", common::Quote(s.DataDir));
  if (std::string exportDir = common::TrimSpace(s.DEMExportDir); !exportDir.empty() && !IsFullPath(exportDir)) {
    return common::Failf("the DEM export folder must be a full path, not {}", common::Quote(exportDir));
  }
  if (s.PollSeconds < 10 || s.PollSeconds > 600) {
    return common::Failf("the reading interval must be 10..600 seconds");
  }
  if (s.UnitColours.empty() || s.UnitColours.size() > 6) {
    return common::Failf("set a colour for 1 to 6 press units");
  }
  const auto& process = records::ProcessColours;
  for (size_t i = 0; i < s.UnitColours.size(); ++i) {
    const std::string& colour = s.UnitColours[i];
    if (colour.empty()) continue;
    if (std::find(process.begin(), process.end(), colour) == process.end()) {
      return common::Failf("unit {} colour {} is not Bk, C, M or Y", i + 1, common::Quote(colour));
    }
    if (std::find(s.UnitColours.begin(), s.UnitColours.begin() + static_cast<ptrdiff_t>(i), colour) !=
        s.UnitColours.begin() + static_cast<ptrdiff_t>(i)) {
      return common::Failf("colour {} is set for two units", colour);
    }
  }
  if (s.NextFileID < 1 || s.NextFileID > 99999999) {
    return common::Failf("the next file id must be 1..99999999");
  }
  if (s.LearningMinJobs < 1 || s.LearningMinJobs > 100) {
    return common::Failf("the learning start must be 1..100 jobs");
  }
  for (std::string_view name : process) {
    std::string colour(name);
    auto it = s.Curves.find(colour);
    if (it == s.Curves.end()) {
      s.Curves.emplace(colour, records::DefaultCurves().at(colour));
      continue;
    }
    INK_RETURN_IF_ERROR(common::WithContext(it->second.Validate(), "{} curve", colour));
  }
  return s;
}
}  // namespace internal

Json ToJson(const Settings& s) {
  Json j = Json::object();
  j["dataDir"] = s.DataDir;
  j["port"] = s.Port;
  j["simulation"] = s.Simulation;
  j["autoConnect"] = s.AutoConnect;
  j["pollSeconds"] = s.PollSeconds;
  j["unitColours"] = s.UnitColours;
  j["nextFileId"] = s.NextFileID;
  j["keepPpf"] = s.KeepPPF;
  j["demExportDir"] = s.DEMExportDir;
  j["learningEnabled"] = s.LearningEnabled;
  j["learningMinJobs"] = s.LearningMinJobs;
  Json curves = Json::object();
  for (const auto& [colour, curve] : s.Curves) curves[colour] = records::ToJson(curve);  // map: sorted
  j["curves"] = std::move(curves);
  return j;
}

Result<Settings> SettingsFromJson(const Json& j, Settings base) {
  using records::ReadField;
  INK_RETURN_IF_ERROR(records::RequireObject(j));
  Settings& s = base;
  for (auto r :
       {ReadField(j, "dataDir", s.DataDir), ReadField(j, "port", s.Port), ReadField(j, "simulation", s.Simulation),
        ReadField(j, "autoConnect", s.AutoConnect), ReadField(j, "pollSeconds", s.PollSeconds),
        ReadField(j, "unitColours", s.UnitColours), ReadField(j, "nextFileId", s.NextFileID),
        ReadField(j, "keepPpf", s.KeepPPF), ReadField(j, "demExportDir", s.DEMExportDir),
        ReadField(j, "learningEnabled", s.LearningEnabled), ReadField(j, "learningMinJobs", s.LearningMinJobs)}) {
    INK_RETURN_IF_ERROR(r);
  }
  INK_RETURN_IF_ERROR(records::ReadCurves(j, s.Curves));
  return base;
}

namespace internal {
LoadedSettings loadSettings(const std::filesystem::path& path) {
  auto data = common::ReadFile(path);
  if (!data) {
    if (common::IsNotExist(data.error())) return {DefaultSettings(), std::nullopt};
    return {DefaultSettings(), data.error()};
  }
  auto fail = [&](const Error& cause) {
    return LoadedSettings{DefaultSettings(),
                          common::Wrapf(cause, "settings file {}: {}", common::PathUtf8(path), cause)};
  };
  auto j = common::ParseJson(*data);
  if (!j) return fail(j.error());
  auto decoded = SettingsFromJson(*j, DefaultSettings());
  if (!decoded) return fail(decoded.error());
  // A file from before folders had to be full paths: its folders meant the
  // working folder of the program that read them, so they are made whole
  // against this one's (written so at the next save) rather than dropping
  // every setting with them.
  for (std::string* dir : {&decoded->DataDir, &decoded->DEMExportDir}) {
    std::string trimmed = common::TrimSpace(*dir);
    if (!trimmed.empty() && !IsFullPath(trimmed)) *dir = AbsoluteFolder(trimmed);
  }
  auto valid = validate(std::move(*decoded));
  if (!valid) return fail(valid.error());
  return {std::move(*valid), std::nullopt};
}

Result<void> saveSettings(const Settings& s, const std::filesystem::path& path) {
  // A file with an id out of range could not be loaded at the next start.
  if (s.NextFileID < 1 || s.NextFileID > 99999999) return common::Failf("the next file id must be 1..99999999");
  std::filesystem::path dir = path.parent_path();
  if (!dir.empty()) {
    if (auto r = common::MakeDirs(dir); !r) return r;
  }
  return common::WriteFileAtomic(path, common::DumpJson(ToJson(s), 2), kSettingsTempPrefix);
}
}  // namespace internal

}  // namespace inkhaven::app
