// Which press unit prints which separation, as the plotter stage decided it
// from the press configuration, and the file names it gave the separations.
//
// Separations arrive as descriptors "name:surface:0" (Cyan:F:0), in PPF
// order. Errors carry legacy classes: "UnsupportedJob" for separations
// outside the process colours, "KeyError", "IndexError", "ValueError".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "diduvoz/press_config.hpp"

namespace inkhaven::diduvoz {

// One separation descriptor, split.
struct Separation {
  std::string Name;
  std::string Surface;  // "F" front, anything else back
};
// Name before the first ":", surface between the first and the second.
Separation ParseSeparation(std::string_view descriptor);

struct Assignment {
  std::vector<std::string> Front;  // front names, first-seen order, no repeats
  std::vector<std::string> Back;   // back names, likewise
  // Per entry of Front followed by Back; 0 = none.
  std::vector<int64_t> Units;
  std::vector<int64_t> ColourIDs;
  // Indices into Front followed by Back: separations with their own colour
  // lines in cmnd.cfg, and separations that get an ink-duct run (in order).
  std::vector<int64_t> CfgIndices;
  std::vector<int64_t> RunIndices;
  int64_t ExtraBack = 0;  // back separations sharing a unit with a front one
  int64_t UnitCount = 0;  // PRESS_UNIT_COLOUR lines of the press configuration
};

// The job name of a PPF's Windows path: its file name without the extension
// (a leading dot does not start one), every other "." made "_".
std::string JobBaseName(std::string_view windows_path);

// The bitmap TIFF name: surface, job base, colour letter, two-digit number,
// ".TIF" (FJOBC00.TIF). Fails with "UnsupportedJob" for a name outside the
// process colours.
[[nodiscard]] common::Result<std::string> TifName(std::string_view job_base, std::string_view name,
                                                  std::string_view surface, int64_t number);

// `folder` + "\plotdata\bitmaps", all in lower case.
std::string BitmapsDir(std::string_view folder);

struct UnitLookup {
  int64_t Unit = 0;
  int64_t ColourID = 0;
  bool Found = false;
};
// The press unit of a process colour by the configuration's colour lists.
// Fails with "KeyError" for a name outside the process colours and with the
// errors of Wtoi.
[[nodiscard]] common::Result<UnitLookup> lookupUnit(std::string_view name, const PressGlobals& globals);

// Assigns the descriptors' separations to units.
[[nodiscard]] common::Result<Assignment> AssignSeparations(const std::vector<std::string>& descriptors,
                                                           const PressGlobals& globals);

}  // namespace inkhaven::diduvoz
