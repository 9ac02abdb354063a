/*
 * Builds the configuration files, command lines and log lines of a plotter job, and reads the
 * command configuration back into settings. CmndCfgLines turns press settings and an Assignment
 * into ordered key and value pairs, which BuildCmndCfg joins into lines and encodes as UTF-16LE.
 * ZorevarOutputConfig takes such text already decoded and works out the colour ids and letters of
 * the units, so both sides must agree on the keys and on the "a:b" form of the values.
 */
#include "diduvoz/plotter_files.hpp"

#include <algorithm>

#include "common/ascii.hpp"
#include "coverage/refused.hpp"
#include "coverage/settings.hpp"
#include "pycompat/pycompat.hpp"
#include "diduvoz/internal.hpp"

namespace inkhaven::diduvoz {

using internal::scanCfg;

using common::Fail;
using coverage::Refused;
using pycompat::NewError;

namespace {

constexpr std::string_view kUtf16Mark = "\xFF\xFE";

// A missing key gives an empty string, so its line is still written to cmnd.cfg, with nothing
// after the tab.
std::string StringEntry(const PressGlobals& g, std::string_view key) {
  auto it = g.Strings.find(std::string(key));
  return it == g.Strings.end() ? std::string() : it->second;
}

// The colour line of a process colour in cmnd.cfg.
std::optional<std::string_view> ColourLine(std::string_view lower_name) {
  if (lower_name == "black") return "K:1";
  if (lower_name == "cyan") return "C:2";
  if (lower_name == "magenta") return "M:3";
  if (lower_name == "yellow") return "Y:4";
  return std::nullopt;
}

common::Result<std::string> Utf16File(std::string_view text) {
  INK_ASSIGN_OR_RETURN(auto encoded, pycompat::EncodeUTF16LE(text));
  return std::string(kUtf16Mark) + encoded;
}

// Unsigned: -1 becomes 65535, which the 1..12 check on the unit count then refuses, while 65537
// becomes 1.
uint16_t Low16(const pycompat::BigInt& v) { return static_cast<uint16_t>(pycompat::BigLow64(v)); }

}  // namespace

// The line order is fixed: head keys, all IMAGE_SEP_COLOUR lines, all PRESS_UNIT_COLOUR lines, the
// two counts, tail keys. Both colour loops follow CfgIndices, so back separations that share a
// front unit get no lines here.
common::Result<std::vector<KeyValue>> CmndCfgLines(const PressGlobals& globals,
                                                   const std::vector<std::string>& descriptors, const Assignment& a) {
  std::vector<KeyValue> lines;
  for (std::string_view key : kHeadKeys) {
    if (key == "IDG_AUTOSEND_TO_FLOPPY") {
      lines.push_back({std::string(key), globals.AutosendToFloppy ? "TRUE" : "FALSE"});
    } else {
      lines.push_back({std::string(key), StringEntry(globals, key)});
    }
  }
  for (int64_t index : a.CfgIndices) {
    if (index < 0 || static_cast<size_t>(index) >= descriptors.size()) {
      return Fail(NewError(pycompat::kIndexError, "list index out of range"));
    }
    const Separation s = ParseSeparation(descriptors[static_cast<size_t>(index)]);
    auto line = ColourLine(pycompat::Lower(s.Name));
    if (!line) return Fail(NewError(pycompat::kUnsupportedJob, "special IMAGE_SEP_COLOUR '%ld:%ld' path"));
    lines.push_back({"IMAGE_SEP_COLOUR", std::string(*line)});
  }
  for (int64_t index : a.CfgIndices) {
    const size_t i = static_cast<size_t>(index);
    lines.push_back({"PRESS_UNIT_COLOUR", fmt::format("{}:{}", a.Units.at(i), a.ColourIDs.at(i))});
  }
  const int64_t cfg_count = static_cast<int64_t>(a.CfgIndices.size());
  // Four colour lines, NumberOfPressUnits 8 and ExtraBack 2 give 8 units and 6 separations. The
  // second count includes the back separations that share a unit and so got no line above.
  lines.push_back({"NUMBER_OF_PRESS_UNITS", std::to_string(std::max(cfg_count, globals.NumberOfPressUnits))});
  lines.push_back({"NUMBER_OF_SEPS_IN_FILE_SET", std::to_string(cfg_count + a.ExtraBack)});
  for (std::string_view key : kTailKeys) {
    lines.push_back({std::string(key), StringEntry(globals, key)});
  }
  return lines;
}

common::Result<std::string> BuildCmndCfg(const PressGlobals& globals, const std::vector<std::string>& descriptors,
                                         const Assignment& assignment) {
  INK_ASSIGN_OR_RETURN(auto lines, CmndCfgLines(globals, descriptors, assignment));
  std::string text;
  for (const KeyValue& kv : lines) text += kv.Key + "\t" + kv.Value + "\r\n";
  return Utf16File(text);
}

// Keeps the head text before the first -zorevar and puts a new option with the path of cmnd.cfg in
// its place; whatever followed is dropped. When the option is absent, nothing of the head is kept
// and the file holds only the new option.
common::Result<std::string> BuildCmndHw(std::string_view hw_bytes, std::string_view home) {
  INK_ASSIGN_OR_RETURN(auto head, hwHeadText(hw_bytes, 400));
  const size_t at = head.find("-zorevar");
  std::string text = at == std::string::npos ? std::string() : head.substr(0, at);
  text += "-zorevar \"" + std::string(home) + "\\cmnd.cfg\"";
  return Utf16File(text);
}

std::vector<std::string> ZorevarCommands(std::string_view home, const std::vector<std::string>& tif_paths) {
  const std::string suffix = fmt::format(" -pr \"{}\\cmnd.hw\"", home);
  std::vector<std::string> out;
  for (size_t i = 0; i < tif_paths.size(); ++i) {
    out.push_back(fmt::format("{}\\{} -id {} -pid {} -silent -fl \"{}\"{}", home,
                              i == 0 ? "ZorEvar.EXE" : "ZOREVAR.EXE", 15, 10, tif_paths[i], suffix));
  }
  return out;
}

// A missing SEPARATE_SURFACE_OUTPUT reads as empty and is refused like FALSE. Surface F with job
// JOB in D:\out gives D:\out\JOB-Front.dem; any other surface gives -Back.
common::Result<std::string> DemOutputPath(const PressGlobals& globals, std::string_view job_base,
                                          std::string_view surface) {
  if (globals.FilenameMode != 0 || !common::EqualFoldAscii(StringEntry(globals, "SEPARATE_SURFACE_OUTPUT"), "TRUE")) {
    return Fail(NewError(pycompat::kUnsupportedJob, "only IDG_FILENAME JOB + SEPARATE_SURFACE_OUTPUT TRUE modelled"));
  }
  return fmt::format("{}\\{}{}.dem", StringEntry(globals, "IDG_OUTPUT_DIRECTORY"), job_base,
                     surface == "F" ? "-Front" : "-Back");
}

// The outer loop runs over units, so entries come in unit order and not in name order: front Cyan
// on 2 and Black on 1 give (1:Black,2:Cyan). Separations with unit 0 or above UnitCount are left
// out, and a surface with no entry gets no line.
std::vector<std::string> SurfaceLogLines(const Assignment& a) {
  std::vector<std::string> out;
  const size_t nf = a.Front.size();
  auto pass = [&](std::string_view prefix, const std::vector<std::string>& names, size_t first) {
    std::vector<std::string> entries;
    for (int64_t u = 1; u <= a.UnitCount; ++u) {
      for (size_t i = 0; i < names.size(); ++i) {
        if (first + i < a.Units.size() && a.Units[first + i] == u) {
          entries.push_back(fmt::format("{}:{}", u, names[i]));
          break;
        }
      }
    }
    if (entries.empty()) return;
    std::string line(prefix);
    for (size_t i = 0; i < entries.size(); ++i) line += (i ? "," : "") + entries[i];
    out.push_back(line + ")\r\n");
  };
  pass("\tFront Surface >> (", a.Front, 0);
  pass("\tBack Surface >> (", a.Back, nf);
  return out;
}

std::vector<std::string> SpoolLogLines(std::string_view ppf, const PressGlobals& globals,
                                       const Assignment& assignment) {
  std::vector<std::string> out;
  out.push_back(fmt::format("Processing {}\r\n", ppf));
  out.push_back(
      fmt::format("{} ---------> {}\\{}.DEM ", ppf, StringEntry(globals, "IDG_OUTPUT_DIRECTORY"), JobBaseName(ppf)));
  for (std::string& line : SurfaceLogLines(assignment)) out.push_back(std::move(line));
  out.push_back(fmt::format("Completed {}\r\n", ppf));
  return out;
}

namespace internal {
// CfgValue gets a list of just this line, so a repeated key yields this line's value and not the
// first one's. A line without a value still returns i + 1, which lets callers step past it and go
// on.
std::pair<std::optional<std::string>, size_t> scanCfg(const std::vector<std::string>& lines, std::string_view key,
                                                      size_t start) {
  for (size_t i = start; i < lines.size(); ++i) {
    if (std::string_view(lines[i]).starts_with(key)) {
      return {coverage::CfgValue({lines[i]}, key), i + 1};
    }
  }
  return {std::nullopt, lines.size()};
}
}  // namespace internal

common::Result<ZorEvarOutputConfig> ZorevarOutputConfig(std::string_view cfg_text) {
  const std::vector<std::string> lines = coverage::CfgLines(cfg_text);
  auto value = [&](std::string_view key) { return coverage::CfgValue(lines, key); };

  const std::string format = value("IDG_OUTPUT_FORMAT").value_or("");
  if (coverage::OutputFormatCode(format) != coverage::kFormatRyobi) {
    return Fail(Refused(fmt::format("IDG_OUTPUT_FORMAT {}: only RYOBI is modelled", pycompat::StrRepr(format))));
  }
  // These four must be present, since their values are dereferenced below without another check.
  for (std::string_view key :
       {"NUMBER_OF_SEPS_IN_FILE_SET", "FILE_SETS_USE_MASK", "SEP_ID_USE_MASK", "NUMBER_OF_PRESS_UNITS"}) {
    if (!value(key)) {
      return Fail(Refused(fmt::format("cmnd.cfg has no {}; ZorEvar reports an error", key)));
    }
  }

  ZorEvarOutputConfig c;
  INK_ASSIGN_OR_RETURN(auto units, coverage::Atol(*value("NUMBER_OF_PRESS_UNITS")));
  c.Units = Low16(units);
  if (c.Units < 1 || c.Units > 12) {
    return Fail(Refused(fmt::format("NUMBER_OF_PRESS_UNITS {} is outside 1..12 (12 DEM slots)", c.Units)));
  }
  INK_ASSIGN_OR_RETURN(auto seps, coverage::Atol(*value("NUMBER_OF_SEPS_IN_FILE_SET")));
  c.SepsInSet = Low16(seps);

  for (int64_t u = 1; u <= c.Units; ++u) c.UnitColour[u] = 0;
  size_t next = 0;
  // At most Units lines are read, and each scan starts after the last hit. A line without a value
  // uses up a round; once no line is left, the remaining rounds find nothing.
  for (int64_t round = 0; round < c.Units; ++round) {
    auto [v, after] = scanCfg(lines, "PRESS_UNIT_COLOUR", next);
    next = after;
    if (!v) continue;
    INK_ASSIGN_OR_RETURN(auto unit, coverage::Atol(*v));
    // Compared before any narrowing, so 65537 is refused here and not taken as unit 1.
    if (unit < 1 || unit > c.Units) {
      return Fail(Refused(
          fmt::format("PRESS_UNIT_COLOUR {}: unit outside 1..{} (ZorEvar error)", pycompat::StrRepr(*v), c.Units)));
    }
    const size_t colon = v->find(':');
    if (colon == std::string::npos) {
      return Fail(Refused(fmt::format("PRESS_UNIT_COLOUR {} has no \":\"", pycompat::StrRepr(*v))));
    }
    INK_ASSIGN_OR_RETURN(auto id, coverage::Atol(std::string_view(*v).substr(colon + 1)));
    c.UnitColour[static_cast<int64_t>(unit)] = Low16(id);
  }

  // Back to the top, because CmndCfgLines puts the IMAGE_SEP_COLOUR lines before the
  // PRESS_UNIT_COLOUR ones.
  next = 0;
  const int64_t letters = std::min(c.Units, c.SepsInSet);
  for (int64_t round = 0; round < letters; ++round) {
    auto [v, after] = scanCfg(lines, "IMAGE_SEP_COLOUR", next);
    next = after;
    if (!v) continue;
    const size_t colon = v->find(':');
    if (v->empty() || colon == std::string::npos) {
      return Fail(Refused(fmt::format("IMAGE_SEP_COLOUR {} has no \":\"", pycompat::StrRepr(*v))));
    }
    INK_ASSIGN_OR_RETURN(auto w, coverage::Atol(std::string_view(*v).substr(colon + 1)));
    bool matched = false;
    // The first unit with this id takes the letter: 2:1 and K:1 give unit 2 the letter K. A
    // multi-byte first character is kept whole, and only a single byte is put in upper case.
    for (int64_t u = 1; u <= c.Units; ++u) {
      if (c.UnitColour[u] != w) continue;
      std::string letter(*v, 0, pycompat::DecodeRune(*v, 0).len);
      if (letter.size() == 1) letter[0] = common::AsciiUpper(letter[0]);
      c.UnitLetter[u] = letter;
      matched = true;
      break;
    }
    // With 4 units an unmatched id 3 is an error, but an unmatched id 7 is passed over in silence.
    if (!matched && w <= c.Units) {
      return Fail(Refused(fmt::format("IMAGE_SEP_COLOUR {} has no PRESS_UNIT_COLOUR unit (ZorEvar error 0x42a801)",
                                      pycompat::StrRepr(*v))));
    }
  }

  c.FileSetsMask = *value("FILE_SETS_USE_MASK");
  c.SepIDMask = *value("SEP_ID_USE_MASK");
  // Absent optional keys leave the defaults of ZorEvarOutputConfig, and so does an empty output
  // directory.
  if (auto dir = value("IDG_OUTPUT_DIRECTORY"); dir && !dir->empty()) c.OutputDirectory = *dir;
  if (auto name = value("IDG_FILENAME")) {
    c.FilenameMode = common::EqualFoldAscii(*name, "JOB") ? 0 : common::EqualFoldAscii(*name, "NUMBER") ? 1 : 2;
  }
  if (auto v = value("IDG_AUTOSEND_TO_FLOPPY")) c.Autosend = common::EqualFoldAscii(*v, "TRUE");
  // The two flags lean opposite ways: autosend needs TRUE, while a preview is on for any value but
  // FALSE.
  if (auto v = value("PREVIEW_REQUIRED")) c.PreviewRequired = !common::EqualFoldAscii(*v, "FALSE");
  if (auto v = value("MAXIMUM_PIXELS")) {
    INK_ASSIGN_OR_RETURN(auto n, coverage::Atol(*v));
    c.MaximumPixels = pycompat::BigClampInt64(n);
  }
  if (auto v = value("NUMBER_OF_BITS")) {
    INK_ASSIGN_OR_RETURN(auto n, coverage::Atol(*v));
    c.NumberOfBits = pycompat::BigClampInt64(n);
  }
  if (auto v = value("SURFACE_ORDER")) c.FrontFirst = common::EqualFoldAscii(*v, "FRONT_FIRST");
  if (auto v = value("SEPARATE_SURFACE_OUTPUT")) {
    c.SeparateSurfaceOutput = common::EqualFoldAscii(*v, "TRUE");
  }
  return c;
}

}  // namespace inkhaven::diduvoz
