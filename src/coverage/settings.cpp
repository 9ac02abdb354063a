/*
 * Turns the decoded texts of cmnd.hw and cmnd.cfg into typed settings. SettingsFromText runs both
 * readers: the .hw text is cut into tokens that ParseHW walks by index, while the .cfg text is cut
 * once into lines that ParsePressCfg searches afresh for each key. Both hand their number texts to
 * the same lenient Atol and Atof, so a number with trailing junk yields its readable prefix and
 * unreadable text yields 0. The functions keep no state between calls.
 */
#include "coverage/settings.hpp"

#include <utility>

namespace inkhaven::coverage {

using common::Fail;
using pycompat::DecodeRune;
using pycompat::NewError;
using pycompat::Rune;

namespace {

bool IsDigit(Rune cp) { return pycompat::DecimalValue(cp) >= 0; }

// Byte position after the white space that starts at `pos`.
size_t SkipSpace(std::string_view s, size_t pos) {
  while (pos < s.size()) {
    auto r = DecodeRune(s, pos);
    if (!pycompat::IsSpace(r.cp)) break;
    pos += r.len;
  }
  return pos;
}

// Byte position after the decimal digits that start at `pos`.
size_t SkipDigits(std::string_view s, size_t pos) {
  while (pos < s.size()) {
    auto r = DecodeRune(s, pos);
    if (!IsDigit(r.cp)) break;
    pos += r.len;
  }
  return pos;
}

// Passes at most one sign: for "+-5" it stops before the minus, so the callers find no digit there
// and read 0.
size_t SkipSign(std::string_view s, size_t pos) {
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) ++pos;
  return pos;
}

// Replaces the first occurrence of `from` unless it starts the text.
void ReplaceFirstNotAtStart(std::string& s, std::string_view from, std::string_view to) {
  const size_t at = s.find(from);
  // When the first occurrence stands at position 0 nothing changes, even if the same text occurs
  // again later.
  if (at == std::string::npos || at == 0) return;
  s.replace(at, from.size(), to);
}

// The text must match exactly, so "90.0" gives 0. That is also the default of HwOptions::Rotation,
// so an unlisted angle looks the same as an absent option.
int RotationCode(std::string_view value) {
  if (value == "0") return 3;
  if (value == "90") return 2;
  if (value == "180") return 1;
  if (value == "270") return 4;
  return 0;
}

}  // namespace

std::optional<int> OutputFormatCode(std::string_view format) {
  // The whole value is compared after upper-casing: "Ryobi" gives 2, but "Ryobi " with a trailing
  // space is unknown.
  const std::string upper = pycompat::Upper(format);
  if (upper == "PRINT") return kFormatPrint;
  if (upper == "RYOBI") return kFormatRyobi;
  if (upper == "KOMORI") return kFormatKomori;
  return std::nullopt;
}

common::Result<std::string> ReadUTF16Text(std::string_view data) {
  // Both sides are plain char, so the comparison holds whether char is signed or not. Data shorter
  // than two bytes can hold no mark and is read as Latin-1.
  if (data.size() >= 2 && ((data[0] == '\xFF' && data[1] == '\xFE') || (data[0] == '\xFE' && data[1] == '\xFF'))) {
    return pycompat::DecodeUTF16(data);
  }
  return pycompat::DecodeLatin1(data);
}

std::vector<std::string> CfgLines(std::string_view text) {
  constexpr size_t kPieceRunes = 499;
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view line = text.substr(start, end - start);
    // Cut the line into pieces of at most kPieceRunes code points.
    size_t pos = 0;
    while (pos < line.size()) {
      size_t piece_end = pos;
      size_t runes = 0;
      // Counts code points, not bytes, so that a cut never splits a character. A line of 1000 code
      // points yields pieces of 499, 499 and 2. CfgValue treats each piece as a line, so a value
      // cut off from its line end counts as missing.
      while (piece_end < line.size() && runes < kPieceRunes) {
        piece_end += DecodeRune(line, piece_end).len;
        ++runes;
      }
      std::string_view piece = line.substr(pos, piece_end - pos);
      const auto first = DecodeRune(piece, 0);
      // Dropping the mark lets a key directly behind it match at the start of the piece. The mark
      // still counts toward the 499, and a piece that held nothing else stays as an empty entry.
      if (first.cp == 0xFEFF || first.cp == 0xFFFE) piece.remove_prefix(first.len);
      out.emplace_back(piece);
      pos = piece_end;
    }
    start = end;
  }
  return out;
}

std::optional<std::string> CfgValue(const std::vector<std::string>& lines, std::string_view key) {
  for (const auto& line : lines) {
    // This is a plain prefix test, so a longer name that begins with `key` matches too and, if it
    // comes first, decides the result.
    if (!std::string_view(line).starts_with(key)) continue;
    std::string_view rest = std::string_view(line).substr(key.size());
    // Steps over the separator, whatever character it is: "PRESS_TYPE=ABC\r\n" gives "ABC". If a
    // lone LF follows the key directly, this step takes the LF and the line then has no value.
    if (!rest.empty()) rest.remove_prefix(DecodeRune(rest, 0).len);
    const size_t eol = rest.find_first_of("\r\n");
    if (eol == std::string_view::npos) return std::nullopt;
    return std::string(rest.substr(0, eol));
  }
  return std::nullopt;
}

common::Result<BigInt> Atol(std::string_view text) {
  const size_t begin = SkipSpace(text, 0);
  const size_t digits = SkipSign(text, begin);
  const size_t end = SkipDigits(text, digits);
  // A sign alone is no number, so "- 5" gives 0, while "  -12abc" passes "-12" to ParseInt.
  if (end == digits) return BigInt(0);
  return pycompat::ParseInt(text.substr(begin, end - begin));
}

double Atof(std::string_view text) {
  const size_t begin = SkipSpace(text, 0);
  const size_t mant = SkipSign(text, begin);
  size_t pos = SkipDigits(text, mant);
  // With digits before the point the fraction may be empty, so "12." reads as 12. Without them a
  // digit must follow the point: ".5" reads as 0.5 and "." as 0.
  if (pos > mant) {
    if (pos < text.size() && text[pos] == '.') pos = SkipDigits(text, pos + 1);
  } else {
    if (pos >= text.size() || text[pos] != '.') return 0;
    const size_t frac = SkipDigits(text, pos + 1);
    if (frac == pos + 1) return 0;
    pos = frac;
  }
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    const size_t exp_digits = SkipSign(text, pos + 1);
    const size_t exp_end = SkipDigits(text, exp_digits);
    // The exponent is taken only when it has a digit; "1.5e+" leaves pos before the e and reads as
    // 1.5.
    if (exp_end > exp_digits) pos = exp_end;
  }
  // The taken text is a decimal literal by construction.
  return pycompat::ParseFloatText(text.substr(begin, pos - begin)).value_or(0.0);
}

std::vector<std::string> TokenizeHW(std::string_view text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (true) {
    pos = SkipSpace(text, pos);
    if (pos >= text.size()) break;
    if (text[pos] == '"') {
      const size_t close = text.find('"', pos + 1);
      // Without a closing quote the text falls through to the plain scan and keeps its opening
      // quote. Text right behind a closing quote starts a new token.
      if (close != std::string_view::npos) {
        out.emplace_back(text.substr(pos + 1, close - pos - 1));
        pos = close + 1;
        continue;
      }
    }
    size_t end = pos;
    while (end < text.size()) {
      auto r = DecodeRune(text, end);
      if (pycompat::IsSpace(r.cp)) break;
      end += r.len;
    }
    out.emplace_back(text.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

std::string JoinedParameterText(std::string_view text) {
  std::string out;
  size_t start = 0;
  // The pass with start equal to the size, reached after a trailing separator or for empty text,
  // finds an empty field and adds nothing. "a\t\nb" becomes "a b".
  while (start <= text.size()) {
    size_t end = text.find_first_of("\t\n", start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) {
      if (!out.empty()) out += ' ';
      out.append(text.substr(start, end - start));
    }
    start = end + 1;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string BackSideText(std::string_view text) {
  std::string s(text);
  // The four replacements run in sequence on the same text, so a later one sees the result of an
  // earlier one. With a single option past the start, 270 turns to 90 and then back to 270, 180
  // likewise ends as 180, 90 ends as 270 and 0 as 180.
  ReplaceFirstNotAtStart(s, "-rotate 270", "-rotate 90");
  ReplaceFirstNotAtStart(s, "-rotate 180", "-rotate 0");
  ReplaceFirstNotAtStart(s, "-rotate 90", "-rotate 270");
  ReplaceFirstNotAtStart(s, "-rotate 0", "-rotate 180");
  return s;
}

common::Result<HwOptions> ParseHW(std::string_view text, bool back) {
  std::string source(text);
  // The join must come first: BackSideText looks for "-rotate" and its angle with exactly one
  // space between them, which a TAB or LF in the source would hide.
  if (back) source = BackSideText(JoinedParameterText(source));
  const std::vector<std::string> tok = TokenizeHW(source);
  const size_t n = tok.size();
  HwOptions o;
  size_t i = 0;
  while (i < n) {
    const std::string& t = tok[i];
    const bool has1 = i + 1 < n;
    // An option at the end of the text without its arguments fails its test and lands in Others.
    // Arguments are taken unseen, so "-rotate -flip" uses up both tokens and sets code 0.
    if (t == "-rotate" && has1) {
      o.Rotation = RotationCode(tok[i + 1]);
      i += 2;
    } else if (t == "-platesize" && i + 2 < n) {
      o.PlateSize = {Atof(tok[i + 1]), Atof(tok[i + 2])};
      i += 3;
    } else if (t == "-gap" && has1) {
      const std::string& letters = tok[i + 1];
      const auto has = [&](char c) { return letters.find(c) != std::string::npos; };
      if (has('t')) o.GapFromBottom = false;
      // Tested after t, as r is after l, so b wins when both letters are present.
      if (has('b')) o.GapFromBottom = true;
      if (has('l')) o.GapFromRight = false;
      if (has('r')) o.GapFromRight = true;
      // The letters are optional: "-gap tr 5 10" has its numbers at i + 2, "-gap 5 10" at i + 1.
      const size_t first = (has('t') || has('b') || has('l') || has('r')) ? i + 2 : i + 1;
      if (first + 1 >= n) return Fail(NewError(pycompat::kIndexError, "list index out of range"));
      o.Gap = {Atof(tok[first]), Atof(tok[first + 1])};
      i = first + 2;
    } else if (t == "-autocentre" && has1) {
      if (tok[i + 1].find('v') != std::string::npos) o.CentreV = true;
      if (tok[i + 1].find('h') != std::string::npos) o.CentreH = true;
      i += 2;
    } else if (t == "-mirror") {
      o.Mirror = true;
      i += 1;
    } else if (t == "-flip") {
      o.Flip = true;
      i += 1;
    } else if (t == "-zorevar" && has1) {
      o.ZorevarPath = tok[i + 1];
      i += 2;
    } else {
      o.Others.push_back(t);
      i += 1;
    }
  }
  return o;
}

common::Result<PressSettings> ParsePressCfg(std::string_view text) {
  const std::vector<std::string> lines = CfgLines(text);
  // A value, with `fallback` standing in for a missing or empty one.
  auto value_or = [&](std::string_view key, std::string_view fallback) -> std::string {
    auto v = CfgValue(lines, key);
    // An empty value gets the fallback here, whereas `required` accepts it and Atof makes it 0.
    return (v && !v->empty()) ? *v : std::string(fallback);
  };
  auto required = [&](std::string_view key) -> common::Result<double> {
    auto v = CfgValue(lines, key);
    if (!v) return Fail(NewError(pycompat::kValueError, fmt::format("No {} in press configuration", key)));
    return Atof(*v);
  };
  auto integer = [&](std::string_view key, std::string_view fallback) { return Atol(value_or(key, fallback)); };
  // A value of the first of two keys that has one.
  auto either = [&](std::string_view key, std::string_view other, std::string_view fallback) {
    auto v = CfgValue(lines, key);
    if (v && !v->empty()) return *v;
    return value_or(other, fallback);
  };

  PressSettings p;
  p.OutputFormat = value_or("IDG_OUTPUT_FORMAT", "");
  p.PressType = value_or("PRESS_TYPE", "");
  INK_ASSIGN_OR_RETURN(auto residual, integer("RESIDUAL_INK_LEVEL", "0"));
  // Only the low 8 bits are kept, so 300 becomes 44. TotalKeys below keeps 16 bits in the same
  // way: 65537 becomes 1.
  p.ResidualInkLevel = static_cast<uint8_t>(pycompat::BigLow64(residual));
  // The two switches lean opposite ways: this one is true unless the value is FALSE, the next is
  // false unless it is TRUE.
  p.Key1IsLeftmost = pycompat::Upper(value_or("KEY_1_IS_LEFTMOST_KEY", "")) != "FALSE";
  p.BackFirstKeyLeft = pycompat::Upper(value_or("BACK_FIRSTKEY_LEFT", "")) == "TRUE";
  p.LeadingEdge = Atof(value_or("PLATE_LEADING_EDGE", "0"));
  p.TrailingEdge = Atof(value_or("PLATE_TRAILING_EDGE", "0"));
  p.LeftMargin = Atof(value_or("PLATE_LEFT_MARGIN", "0"));
  p.LeftVoidArea = Atof(value_or("PLATE_LEFT_VOID_AREA", "0"));

  INK_ASSIGN_OR_RETURN(auto normal, required("NORMAL_KEY_WIDTH"));
  p.NormalKeyWidth = normal;
  INK_ASSIGN_OR_RETURN(auto leftmost, required("LEFTMOST_KEY_WIDTH"));
  p.LeftmostKeyWidth = leftmost;
  INK_ASSIGN_OR_RETURN(auto rightmost, required("RIGHTMOST_KEY_WIDTH"));
  p.RightmostKeyWidth = rightmost;

  auto keys_text = CfgValue(lines, "TOTAL_NUMBER_OF_KEYS");
  if (!keys_text) return Fail(NewError(pycompat::kValueError, "No number of ducts for the press."));
  INK_ASSIGN_OR_RETURN(auto keys, Atol(*keys_text));
  p.TotalKeys = static_cast<uint16_t>(pycompat::BigLow64(keys));

  INK_ASSIGN_OR_RETURN(auto start, Atol(either("KEY_RANGE_START", "GRAPH_MIN_VALUE", "0")));
  // Wraps to a signed 32-bit value: 4294967295 becomes -1.
  p.RangeStart = static_cast<int32_t>(static_cast<uint32_t>(pycompat::BigLow64(start)));
  INK_ASSIGN_OR_RETURN(auto end, Atol(either("KEY_RANGE_END", "GRAPH_MAX_VALUE", "100")));
  p.RangeEnd = static_cast<int32_t>(static_cast<uint32_t>(pycompat::BigLow64(end)));
  INK_ASSIGN_OR_RETURN(auto mic, integer("GRAPH_MIC_VALUE", "1"));
  p.GraphMic = std::move(mic);

  p.RightVoidArea = Atof(value_or("PLATE_RIGHT_VOID_AREA", "0"));
  p.RightMargin = Atof(value_or("PLATE_RIGHT_MARGIN", "0"));
  return p;
}

common::Result<ZorevarSettings> SettingsFromText(std::string_view hw_text, std::string_view cfg_text,
                                                 std::string_view tif_name) {
  ZorevarSettings s;
  // The test is case-sensitive, so a name starting with "b" is read as a front side.
  INK_ASSIGN_OR_RETURN(auto hw, ParseHW(hw_text, tif_name.starts_with('B')));
  s.Hw = std::move(hw);
  INK_ASSIGN_OR_RETURN(auto press, ParsePressCfg(cfg_text));
  s.Press = std::move(press);
  s.TifName = std::string(tif_name);
  return s;
}

}  // namespace inkhaven::coverage
