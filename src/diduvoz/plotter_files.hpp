// The files and texts the plotter stage generates for the ink-duct stage
// (cmnd.cfg, cmnd.hw, the ink-duct command lines, the spool log), and the
// way the ink-duct program read cmnd.cfg back.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "diduvoz/assign.hpp"
#include "diduvoz/press_config.hpp"

namespace inkhaven::diduvoz {

// One line of cmnd.cfg.
struct KeyValue {
  std::string Key;
  std::string Value;
  bool operator==(const KeyValue&) const = default;
};

// The lines of cmnd.cfg: the head keys, a colour and a unit line per
// CfgIndices entry, the unit and separation counts, the tail keys. The
// indices are looked up in `descriptors` as given. Fails with "IndexError"
// or "UnsupportedJob".
[[nodiscard]] common::Result<std::vector<KeyValue>> CmndCfgLines(const PressGlobals& globals,
                                                                 const std::vector<std::string>& descriptors,
                                                                 const Assignment& assignment);
// cmnd.cfg as written: "key TAB value CR LF" lines in UTF-16LE after FF FE.
[[nodiscard]] common::Result<std::string> BuildCmndCfg(const PressGlobals& globals,
                                                       const std::vector<std::string>& descriptors,
                                                       const Assignment& assignment);
// cmnd.hw: the folder's .hw head up to its -zorevar option, then -zorevar
// naming `home`\cmnd.cfg, in UTF-16LE after FF FE, without a final line end.
[[nodiscard]] common::Result<std::string> BuildCmndHw(std::string_view hw_bytes, std::string_view home);

// One ink-duct command line per TIFF path; the first names ZorEvar.EXE, the
// later ones ZOREVAR.EXE.
std::vector<std::string> ZorevarCommands(std::string_view home, const std::vector<std::string>& tif_paths);

// Where the plotter stage expected the DEM of one surface. Fails with
// "UnsupportedJob" unless IDG_FILENAME is JOB and SEPARATE_SURFACE_OUTPUT
// TRUE.
[[nodiscard]] common::Result<std::string> DemOutputPath(const PressGlobals& globals, std::string_view job_base,
                                                        std::string_view surface);

// "\tFront Surface >> (1:Black,...)\r\n" and the back line, each only when
// it has entries.
std::vector<std::string> SurfaceLogLines(const Assignment& assignment);
// The spool log of one job.
std::vector<std::string> SpoolLogLines(std::string_view ppf_windows_path, const PressGlobals& globals,
                                       const Assignment& assignment);

// What the ink-duct program takes from cmnd.cfg.
struct ZorEvarOutputConfig {
  int64_t Units = 0;
  int64_t SepsInSet = 0;
  std::map<int64_t, int64_t> UnitColour;      // unit -> colour identifier
  std::map<int64_t, std::string> UnitLetter;  // unit -> capital colour letter
  std::string FileSetsMask;
  std::string SepIDMask;
  std::string OutputDirectory = "Default";
  int64_t FilenameMode = 1;  // 0 JOB, 1 NUMBER, 2 other
  bool Autosend = true;
  bool PreviewRequired = false;
  int64_t MaximumPixels = 300;
  int64_t NumberOfBits = 24;
  bool FrontFirst = true;
  bool SeparateSurfaceOutput = false;
};

// Reads a decoded cmnd.cfg text. Refuses (coverage::Refused) what the
// ink-duct program would report as an error or what is not modelled.
[[nodiscard]] common::Result<ZorEvarOutputConfig> ZorevarOutputConfig(std::string_view cfg_text);

}  // namespace inkhaven::diduvoz
