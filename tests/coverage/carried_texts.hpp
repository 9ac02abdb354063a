// The decoded texts of the cmnd.hw and cmnd.cfg that the plotter stage writes
// for a front-side Cyan, Magenta, Yellow, Black job with the carried press
// configuration, and helpers to vary them.
#pragma once

#include <string>
#include <string_view>

namespace inkhaven::coverage::test {

inline constexpr std::string_view kCarriedHw =
    "-loadcal \"Default\"\r\n"
    "-sid 1 7 6\r\n"
    "-rotate 90\r\n"
    "-laserpower 100.00\r\n"
    "-scanrate 200\r\n"
    "-plate pos\r\n"
    "-platesize 400.00 510.00\r\n"
    "-expose 0.00 0.00 400.00 510.00\r\n"
    "-gap tl 30.00 0.00\r\n"
    "-autocentre vh\r\n"
    "-zorevar \"C:\\Raz Azovuz Avudar-CIP4(PPF)\\cmnd.cfg\"";

inline constexpr std::string_view kCarriedCfg =
    "IDG_OUTPUT_FORMAT\tRYOBI\r\n"
    "PRESS_MAKER\tRyobi\r\n"
    "PRESS_TYPE\t520\r\n"
    "FILE_SETS_USE_MASK\t01>011.TIF\r\n"
    "SEP_ID_USE_MASK\t0>100.TIF\r\n"
    "GRAPH_MIN_VALUE\t0\r\n"
    "GRAPH_MAX_VALUE\t100\r\n"
    "GRAPH_MIC_VALUE\t1\r\n"
    "INTERACTIVE_INK_DUCT_GUI\tFALSE\r\n"
    "PRINT_GRAPH\tFALSE\r\n"
    "IDG_KEEP_BACKUPS_OF_OUTPUTS\t\r\n"
    "IDG_DELETE_TEMP_FILES_WHEN_OLD\t\r\n"
    "IDG_AUTOSEND_TO_FLOPPY\tFALSE\r\n"
    "IDG_FILENAME\tJOB\r\n"
    "IDG_OUTPUT_DIRECTORY\tD:\\JOB\r\n"
    "PLATE_LEADING_EDGE\t30.00\r\n"
    "PLATE_TRAILING_EDGE\t20.00\r\n"
    "PLATE_LEFT_MARGIN\t2.50\r\n"
    "PLATE_RIGHT_MARGIN\t2.50\r\n"
    "PLATE_LEFT_VOID_AREA\t0.00\r\n"
    "PLATE_RIGHT_VOID_AREA\t0.00\r\n"
    "NORMAL_KEY_WIDTH\t31.50\r\n"
    "LEFTMOST_KEY_WIDTH\t31.50\r\n"
    "RIGHTMOST_KEY_WIDTH\t31.50\r\n"
    "KEY_1_IS_LEFTMOST_KEY\tFALSE\r\n"
    "BACK_FIRSTKEY_LEFT\tFALSE\r\n"
    "TOTAL_NUMBER_OF_KEYS\t16\r\n"
    "RESIDUAL_INK_LEVEL\t0.0\r\n"
    "IMAGE_SEP_COLOUR\tC:2\r\n"
    "IMAGE_SEP_COLOUR\tM:3\r\n"
    "IMAGE_SEP_COLOUR\tY:4\r\n"
    "IMAGE_SEP_COLOUR\tK:1\r\n"
    "PRESS_UNIT_COLOUR\t2:2\r\n"
    "PRESS_UNIT_COLOUR\t3:3\r\n"
    "PRESS_UNIT_COLOUR\t4:4\r\n"
    "PRESS_UNIT_COLOUR\t1:1\r\n"
    "NUMBER_OF_PRESS_UNITS\t4\r\n"
    "NUMBER_OF_SEPS_IN_FILE_SET\t4\r\n"
    "PREVIEW_REQUIRED\tTRUE\r\n"
    "MAXIMUM_PIXELS\t300\r\n"
    "NUMBER_OF_BITS\t8\r\n"
    "SURFACE_ORDER\tFRONT_FIRST\r\n"
    "SEPARATE_SURFACE_OUTPUT\tTRUE\r\n";

// `text` with the value of the line for `key` replaced (appended when the
// key is missing).
inline std::string WithCfgValue(std::string_view text, std::string_view key, std::string_view value) {
  std::string s(text);
  const std::string head = std::string(key) + "\t";
  const std::string line = head + std::string(value) + "\r\n";
  const size_t at = s.find(head);
  if (at == std::string::npos) return s + line;
  const size_t eol = s.find("\r\n", at) + 2;
  s.replace(at, eol - at, line);
  return s;
}

// `text` without the line for `key`.
inline std::string WithoutCfgKey(std::string_view text, std::string_view key) {
  std::string s(text);
  const size_t at = s.find(std::string(key) + "\t");
  if (at == std::string::npos) return s;
  const size_t eol = s.find("\r\n", at) + 2;
  s.erase(at, eol - at);
  return s;
}

// `text` with the first occurrence of `from` replaced by `to`.
inline std::string Replaced(std::string_view text, std::string_view from, std::string_view to) {
  std::string s(text);
  const size_t at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

}  // namespace inkhaven::coverage::test
