// Ink-duct settings as the ink-duct program read them from the generated
// plotter files: the options of cmnd.hw and the press values of cmnd.cfg,
// together with the small text readers it used for both.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "pycompat/pycompat.hpp"

namespace inkhaven::coverage {

using pycompat::BigInt;

// Plotter options of a cmnd.hw text.
struct HwOptions {
  int Rotation = 0;  // -rotate: "0" 3, "90" 2, "180" 1, "270" 4, else 0
  std::array<double, 2> PlateSize{0, 0};
  std::array<double, 2> Gap{0, 0};
  bool GapFromBottom = false;
  bool GapFromRight = false;
  bool CentreH = false;
  bool CentreV = false;
  bool Mirror = false;
  bool Flip = false;
  std::string ZorevarPath;
  std::vector<std::string> Others;  // every unrecognised token, in order
};

// Press values of a cmnd.cfg text.
struct PressSettings {
  std::string OutputFormat;
  std::string PressType;
  uint8_t ResidualInkLevel = 0;
  bool Key1IsLeftmost = true;
  bool BackFirstKeyLeft = false;
  double LeadingEdge = 0;
  double TrailingEdge = 0;
  double LeftMargin = 0;
  double LeftVoidArea = 0;
  double NormalKeyWidth = 0;
  double LeftmostKeyWidth = 0;
  uint16_t TotalKeys = 0;
  int32_t RangeStart = 0;
  int32_t RangeEnd = 100;
  BigInt GraphMic = 1;
  double RightmostKeyWidth = 0;
  double RightVoidArea = 0;
  double RightMargin = 0;
};

// Everything one ink-duct run reads besides the image.
struct ZorevarSettings {
  HwOptions Hw;
  PressSettings Press;
  std::string TifName;  // first character "F" front, "B" back
};

// Output-format codes, looked up by the upper-case IDG_OUTPUT_FORMAT.
inline constexpr int kFormatPrint = 1;
inline constexpr int kFormatRyobi = 2;
inline constexpr int kFormatKomori = 3;
// The code of an output format (case-insensitive); nullopt when unknown.
std::optional<int> OutputFormatCode(std::string_view format);

// Decodes a generated file: UTF-16 by its byte-order mark when the data
// starts with FF FE or FE FF, else Latin-1. Fails only on bad UTF-16.
[[nodiscard]] common::Result<std::string> ReadUTF16Text(std::string_view data);

// Lines cut after every LF (the LF stays on its line), then into pieces of at
// most 499 code points; a piece loses a leading U+FEFF or U+FFFE.
std::vector<std::string> CfgLines(std::string_view text);

// The value of the first line that begins with `key`: the text after the
// key and one more character, up to the first CR or LF. No value when no
// line begins with the key or that line holds no CR or LF; later lines with
// the same key are never consulted.
std::optional<std::string> CfgValue(const std::vector<std::string>& lines, std::string_view key);

// atol(): leading white space, one sign, a run of decimal digits; no digits
// gives 0. Fails only on the integer-size limit of ParseInt.
[[nodiscard]] common::Result<BigInt> Atol(std::string_view text);
// atof(): leading white space, one sign, digits with an optional fraction,
// an optional complete exponent; nothing readable gives 0.
double Atof(std::string_view text);

// Tokens of a .hw text: split at white space; a token that opens a double
// quote runs to the next double quote and loses both quotes.
std::vector<std::string> TokenizeHW(std::string_view text);
// Fields split at TAB and LF, empty ones dropped, joined by one space,
// trailing spaces removed (CR stays).
std::string JoinedParameterText(std::string_view text);
// The back-side rotation replacements, each on its first occurrence unless
// that occurrence starts the text.
std::string BackSideText(std::string_view text);
// Options of a .hw text; `back` reads it as the back side does. Fails with
// "IndexError" when a -gap number is missing.
[[nodiscard]] common::Result<HwOptions> ParseHW(std::string_view text, bool back);

// Press values of a decoded cmnd.cfg text. Fails with "ValueError" when a key
// width or the key count is missing, or with the errors of Atol.
[[nodiscard]] common::Result<PressSettings> ParsePressCfg(std::string_view text);

// Both readers for one TIFF: the .hw text is read as the back side when the
// TIFF name begins with "B". The first error is returned.
[[nodiscard]] common::Result<ZorevarSettings> SettingsFromText(std::string_view hw_text, std::string_view cfg_text,
                                                               std::string_view tif_name);

}  // namespace inkhaven::coverage
