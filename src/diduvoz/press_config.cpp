/*
 * Decodes configuration bytes to text and picks keyed values out of it. A press configuration
 * takes the longest path: IterCfgLines cuts the bytes into lines, WcstokKeyValue splits each line,
 * the key is matched against kRecognisedKeys, and storePressValue files the value in a
 * PressGlobals. The .hw path lookup instead decodes a short head and searches it by character
 * position, so findCP, CsRight and Slice must all count code points. The functions share no
 * changing state; the key arrays are filled once at start-up.
 */
#include "diduvoz/press_config.hpp"
#include "common/ascii.hpp"
#include "diduvoz/internal.hpp"

#include <algorithm>

namespace inkhaven::diduvoz {

using internal::splitWhitespace;

using common::Error;
using common::Fail;
using pycompat::Rune;

const std::array<std::string_view, 28> kHeadKeys = {
    "IDG_OUTPUT_FORMAT",
    "PRESS_MAKER",
    "PRESS_TYPE",
    "FILE_SETS_USE_MASK",
    "SEP_ID_USE_MASK",
    "GRAPH_MIN_VALUE",
    "GRAPH_MAX_VALUE",
    "GRAPH_MIC_VALUE",
    "INTERACTIVE_INK_DUCT_GUI",
    "PRINT_GRAPH",
    "IDG_KEEP_BACKUPS_OF_OUTPUTS",
    "IDG_DELETE_TEMP_FILES_WHEN_OLD",
    "IDG_AUTOSEND_TO_FLOPPY",
    "IDG_FILENAME",
    "IDG_OUTPUT_DIRECTORY",
    "PLATE_LEADING_EDGE",
    "PLATE_TRAILING_EDGE",
    "PLATE_LEFT_MARGIN",
    "PLATE_RIGHT_MARGIN",
    "PLATE_LEFT_VOID_AREA",
    "PLATE_RIGHT_VOID_AREA",
    "NORMAL_KEY_WIDTH",
    "LEFTMOST_KEY_WIDTH",
    "RIGHTMOST_KEY_WIDTH",
    "KEY_1_IS_LEFTMOST_KEY",
    "BACK_FIRSTKEY_LEFT",
    "TOTAL_NUMBER_OF_KEYS",
    "RESIDUAL_INK_LEVEL",
};

const std::array<std::string_view, 5> kTailKeys = {
    "PREVIEW_REQUIRED", "MAXIMUM_PIXELS", "NUMBER_OF_BITS", "SURFACE_ORDER", "SEPARATE_SURFACE_OUTPUT",
};

namespace {

// This key has a bool field instead of an entry in Strings, so it is left out of the known keys
// and added back to the recognised ones.
constexpr std::string_view kAutosend = "IDG_AUTOSEND_TO_FLOPPY";

// The result is exactly full: 28 head keys less one, plus 5 tail keys, is 32. The loops write
// without a bounds check, so a key added to either list needs a larger array here and in
// MakeRecognisedKeys.
std::array<std::string_view, 32> MakeKnownKeys() {
  std::array<std::string_view, 32> keys{};
  size_t n = 0;
  for (auto k : kHeadKeys) {
    if (k != kAutosend) keys[n++] = k;
  }
  for (auto k : kTailKeys) keys[n++] = k;
  return keys;
}

// Holds the 32 known keys and 6 more. IDG_FILENAME occurs twice with the same spelling, so a
// search that stops at the first match is unaffected. Calling MakeKnownKeys, not reading
// kKnownKeys, keeps this independent of the order in which the two arrays are initialised.
std::array<std::string_view, 38> MakeRecognisedKeys() {
  std::array<std::string_view, 38> keys{};
  size_t n = 0;
  for (auto k : MakeKnownKeys()) keys[n++] = k;
  for (auto k : {kAutosend, std::string_view("IDG_FILENAME"), std::string_view("NUMBER_OF_PRESS_UNITS"),
                 std::string_view("NUMBER_OF_SEPS_IN_FILE_SET"), std::string_view("IMAGE_SEP_COLOUR"),
                 std::string_view("PRESS_UNIT_COLOUR")}) {
    keys[n++] = k;
  }
  return keys;
}

bool StartsWithMark(std::string_view b) {
  return b.size() >= 2 && ((b[0] == '\xFF' && b[1] == '\xFE') || (b[0] == '\xFE' && b[1] == '\xFF'));
}

// Strict UTF-16LE of the bytes after a two-byte mark. The legacy readers
// decoded little-endian whatever the mark said; error positions count from
// the start of the file, mark included.
Result<std::string> DecodeAfterMark(std::string_view after_mark) {
  std::string data = "\xFF\xFE";
  data += after_mark;
  return pycompat::DecodeUTF16(data);
}

// The text before its first U+0000.
std::string CutAtNul(std::string text) {
  // A byte search is enough: in UTF-8 a zero byte occurs only as U+0000.
  const size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  return text;
}

// Space is left out because a value may contain spaces; the key scan in WcstokKeyValue tests for
// it separately.
bool IsTabLfCr(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// Keeps the low 16 bits and reads them as signed, so 40000 becomes -25536 and 65536 becomes 0.
int16_t Low16(const pycompat::BigInt& n) {
  return static_cast<int16_t>(static_cast<uint16_t>(pycompat::BigLow64(n) & 0xFFFF));
}

}  // namespace

const std::array<std::string_view, 32> kKnownKeys = MakeKnownKeys();
const std::array<std::string_view, 38> kRecognisedKeys = MakeRecognisedKeys();

// Names are compared exactly, so the caller must lower-case first; "Cyan" gives nullopt.
std::optional<ProcessColour> LookupProcessColour(std::string_view lower_name) {
  if (lower_name == "cyan") return ProcessColour{"C", 2};
  if (lower_name == "magenta") return ProcessColour{"M", 3};
  if (lower_name == "yellow") return ProcessColour{"Y", 4};
  if (lower_name == "black") return ProcessColour{"K", 1};
  return std::nullopt;
}

Result<std::map<std::string, std::string>> ParseDiduvozDat(std::string_view bytes) {
  // Only FF FE selects UTF-16 here; unlike in StartsWithMark, a file that begins FE FF is read as
  // Windows-1252.
  INK_ASSIGN_OR_RETURN(auto text, (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE')
                                      ? DecodeAfterMark(bytes.substr(2))
                                      : pycompat::DecodeCP1252(bytes));
  std::map<std::string, std::string> out;
  for (const auto& line : pycompat::SplitLines(text)) {
    // The "#" test runs before stripping, so a line with a space before its "#" still counts as an
    // entry.
    if (line.empty() || line[0] == '#') continue;
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    // Only the first TAB separates; later ones stay inside the value. Assigning through [] lets a
    // repeated key replace the earlier value.
    out[pycompat::Strip(line.substr(0, tab))] = pycompat::Strip(line.substr(tab + 1));
  }
  return out;
}

Folder FolderSettings(const std::map<std::string, std::string>& dat, int64_t n) {
  auto get = [&](std::string_view prefix) -> std::optional<std::string> {
    auto it = dat.find(std::string(prefix) + std::to_string(n));
    if (it == dat.end()) return std::nullopt;
    return it->second;
  };
  Folder f;
  f.FolderName = get("FOLDER_NAME_");
  f.HwFile = get("FOLDER_FILE_");
  f.MoveTo = get("FOLDER_MOVE_");
  // A missing key counts as NO, and upper-casing lets "yes" match.
  f.DeleteOnCompletion = pycompat::Upper(get("DELETE_ON_COMPLETION_").value_or("NO")) == "YES";
  return f;
}

Result<std::string> hwHeadText(std::string_view bytes, int64_t limit) {
  std::string_view head = bytes.substr(0, std::min<size_t>(bytes.size(), 1024));
  if (StartsWithMark(head)) {
    // Drops an odd last byte, since half a UTF-16 unit would fail the strict decoding. The mark
    // guarantees at least two bytes, so even - 2 cannot wrap below zero.
    const size_t even = head.size() & ~size_t{1};
    INK_ASSIGN_OR_RETURN(auto text, DecodeAfterMark(head.substr(2, even - 2)));
    return pycompat::Slice(CutAtNul(std::move(text)), 0, limit);
  }
  INK_ASSIGN_OR_RETURN(auto text, pycompat::DecodeCP1252(head));
  // The limit is not applied to Windows-1252 text, which may run to the full 1024 characters.
  return CutAtNul(std::move(text));
}

Result<std::string> ExtractZorevarPath(std::string_view bytes) {
  INK_ASSIGN_OR_RETURN(auto head, hwHeadText(bytes, 400));
  const int64_t at = findCP(head, "-zorevar");
  // Catches both -1 (absent) and 0 (at the very start).
  if (at < 1) return head;
  // Drops everything before the option, so quotes belonging to earlier options are not picked up.
  // For -x "a" -zorevar "C:\p" the option is at 7 of 22 characters, the last 15 are kept, and the
  // result is C:\p.
  std::string rest = CsRight(head, static_cast<int64_t>(pycompat::Len(head)) - at);
  const size_t open = rest.find('"');
  if (open == std::string::npos) return std::string();
  const size_t close = rest.find('"', open + 1);
  if (close == std::string::npos) return std::string();
  return rest.substr(open + 1, close - open - 1);
}

namespace internal {
std::vector<std::string> splitWhitespace(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (Rune cp : pycompat::Runes(text)) {
    if (pycompat::IsSpace(cp)) {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // collected.
      word.clear();
    } else {
      pycompat::AppendRune(word, cp);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}
}  // namespace internal

std::optional<std::string> generateZorEvarData(std::string_view text) {
  for (const auto& line : pycompat::SplitLines(text)) {
    // A line holding the keyword alone is passed over and the search goes on; words after the
    // second are ignored. The keyword must match in case.
    auto words = splitWhitespace(line);
    if (words.size() >= 2 && words[0] == "GENERATE_INK_DUCT_DATA") return words[1];
  }
  return std::nullopt;
}

Result<std::vector<std::string>> IterCfgLines(std::string_view bytes) {
  std::vector<std::string> lines;
  if (StartsWithMark(bytes)) {
    // The wide-character line reader fetched at most 254 bytes up to a 0x0A
    // byte at a time, whatever character that byte belonged to.
    const std::string_view data = bytes.substr(2);
    size_t pos = 0;
    while (pos < data.size()) {
      const size_t window = std::min<size_t>(254, data.size() - pos);
      const size_t lf = data.substr(pos, window).find('\n');
      // The chunk ends with the 0x0A byte itself. For 41 00 0D 00 0A 00 it is the first five
      // bytes, and the last 00 opens the next chunk.
      const size_t len = lf == std::string_view::npos ? window : lf + 1;
      std::string chunk(data.substr(pos, len));
      pos += len;
      // The high byte of the file's last LF is all that is left at the end of
      // a well-formed file; it makes no line of its own.
      if (chunk == std::string(1, '\0') && pos == data.size()) break;
      // Supplies the high byte missing from a final LF and a zero unit that ends the loop below.
      chunk.append(4, '\0');
      if (chunk[0] == '\0') chunk.erase(0, 1);  // high byte of the previous LF
      std::string line;
      for (size_t i = 0; i + 1 < chunk.size(); i += 2) {
        // Each 16-bit unit is appended by itself, low byte first; surrogate halves are not joined.
        const Rune unit = static_cast<uint8_t>(chunk[i]) | static_cast<uint8_t>(chunk[i + 1]) << 8;
        if (unit == 0) break;
        pycompat::AppendRune(line, unit);
      }
      lines.push_back(std::move(line));
    }
    return lines;
  }
  INK_ASSIGN_OR_RETURN(auto text, pycompat::DecodeCP1252(bytes));
  size_t start = 0;
  for (;;) {
    const size_t lf = text.find('\n', start);
    if (lf == std::string::npos) {
      // Text that ends in LF, or is empty, yields a last line of just LF. WcstokKeyValue finds no
      // key in it, so ParsePressCfg skips it.
      lines.push_back(text.substr(start) + "\n");
      break;
    }
    lines.push_back(text.substr(start, lf - start) + "\n");
    start = lf + 1;
  }
  return lines;
}

CfgKeyValue WcstokKeyValue(std::string_view line) {
  CfgKeyValue kv;
  size_t i = 0;
  while (i < line.size() && (IsTabLfCr(line[i]) || line[i] == ' ')) ++i;
  if (i == line.size()) return kv;
  size_t end = i;
  while (end < line.size() && !IsTabLfCr(line[end]) && line[end] != ' ') ++end;
  kv.Key = std::string(line.substr(i, end - i));
  // Just one delimiter is skipped, and the next loop does not skip spaces. "KEY \tA B" gives the
  // value "A B", but a second space after the key would become part of the value.
  i = end < line.size() ? end + 1 : end;  // the delimiter that ended the key
  while (i < line.size() && IsTabLfCr(line[i])) ++i;
  // Nothing after the key leaves Value as nullopt, which ParsePressCfg reports as an error for a
  // recognised key.
  if (i == line.size()) return kv;
  end = i;
  while (end < line.size() && !IsTabLfCr(line[end])) ++end;
  kv.Value = std::string(line.substr(i, end - i));
  return kv;
}

// " -12ab" gives -12, while "- 5" gives 0 because the digits must directly follow the sign.
Result<pycompat::BigInt> Wtoi(std::string_view text) {
  const auto runes = pycompat::Runes(text);
  size_t i = 0;
  while (i < runes.size() && ((runes[i] >= 0x09 && runes[i] <= 0x0D) || runes[i] == ' ')) ++i;
  bool negative = false;
  if (i < runes.size() && (runes[i] == '+' || runes[i] == '-')) {
    negative = runes[i] == '-';
    ++i;
  }
  std::string digits;
  while (i < runes.size() && pycompat::DecimalValue(runes[i]) >= 0) {
    pycompat::AppendRune(digits, runes[i]);
    ++i;
  }
  // Returns before ParseInt can be handed an empty string.
  if (digits.empty()) return pycompat::BigInt(0);
  INK_ASSIGN_OR_RETURN(auto value, pycompat::ParseInt(digits));
  return negative ? pycompat::BigInt(-value) : value;
}

// Out-of-range counts are clamped: a negative n gives an empty string and an n past the length
// gives the whole text.
std::string CsRight(std::string_view text, int64_t n) {
  const int64_t len = static_cast<int64_t>(pycompat::Len(text));
  if (n < 0) n = 0;
  if (n >= len) return std::string(text);
  return pycompat::Slice(text, len - n, len);
}

// Works on code points because callers combine the result with Len and Slice; a byte offset would
// go wrong after a non-ASCII character.
int64_t findCP(std::string_view text, std::string_view sub) {
  const auto hay = pycompat::Runes(text);
  const auto needle = pycompat::Runes(sub);
  auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end());
  // The second test makes an empty needle in an empty text give 0, not -1.
  if (it == hay.end() && !needle.empty()) return -1;
  return it - hay.begin();
}

std::pair<std::string, std::string> SplitColon(std::string_view text) {
  const int64_t at = findCP(text, ":");
  const int64_t len = static_cast<int64_t>(pycompat::Len(text));
  std::string before = at < 0 ? std::string() : pycompat::Slice(text, 0, at);
  // With no colon, at is -1 and the count becomes len, so the whole text lands in the second part.
  // For "3:7" it is 3 - 1 - 1 = 1, giving "7".
  return {std::move(before), CsRight(text, len - at - 1)};
}

// Keys are compared exactly, so the caller passes the canonical spelling, not the one in the file.
Result<void> storePressValue(PressGlobals& g, std::string_view key, std::string_view value) {
  if (key == "IDG_FILENAME") {
    g.Strings[std::string(key)] = std::string(value);
    g.FilenameMode = common::EqualFoldAscii(value, "JOB") ? 0 : common::EqualFoldAscii(value, "NUMBER") ? 1 : 2;
  } else if (key == "IMAGE_SEP_COLOUR") {
    g.ImageSepColour.emplace_back(value);
    // Without a colon, find returns npos and the minimum makes the whole value the letter.
    const std::string_view letter = value.substr(0, std::min(value.find(':'), value.size()));
    const bool process = common::EqualFoldAscii(letter, "C") || common::EqualFoldAscii(letter, "M") ||
                         common::EqualFoldAscii(letter, "Y") || common::EqualFoldAscii(letter, "K");
    if (!process) ++g.SpecialSepCount;
  } else if (key == "PRESS_UNIT_COLOUR") {
    g.PressUnitColour.emplace_back(value);
  } else if (key == "NUMBER_OF_PRESS_UNITS" || key == "NUMBER_OF_SEPS_IN_FILE_SET") {
    // Returns on failure before either counter is changed.
    INK_ASSIGN_OR_RETURN(auto n, Wtoi(value));
    (key == "NUMBER_OF_PRESS_UNITS" ? g.NumberOfPressUnits : g.NumberOfSepsInFileSet) = Low16(n);
  } else if (key == kAutosend) {
    // Only FALSE, in any case, switches this off; another word such as "NO" leaves it on.
    g.AutosendToFloppy = !common::EqualFoldAscii(value, "FALSE");
  } else {
    g.Strings[std::string(key)] = std::string(value);
  }
  return common::Ok();
}

Result<PressGlobals> ParsePressCfg(std::string_view bytes, std::string_view output_directory,
                                   const PressGlobals* base) {
  PressGlobals g;
  if (base != nullptr) {
    // Works on a copy, so the caller's base is untouched even when parsing fails.
    g = *base;
  } else {
    for (auto k : kKnownKeys) g.Strings[std::string(k)] = "";
  }
  // The lists and their counter restart so that entries do not pile up on those of base. The two
  // press counts and the strings not set below carry over.
  g.ImageSepColour.clear();
  g.PressUnitColour.clear();
  g.SpecialSepCount = 0;
  g.Strings["IDG_FILENAME"] = "None";
  g.Strings["PREVIEW_REQUIRED"] = "FALSE";
  g.Strings["MAXIMUM_PIXELS"] = "300";
  g.Strings["NUMBER_OF_BITS"] = "24";
  g.Strings["BACK_FIRSTKEY_LEFT"] = "FALSE";
  g.Strings["IDG_OUTPUT_DIRECTORY"] = std::string(output_directory);
  g.Strings["SURFACE_ORDER"] = "TRUE";
  // Set directly, because storing "None" through storePressValue would give mode 2.
  g.FilenameMode = 1;
  g.AutosendToFloppy = true;

  INK_ASSIGN_OR_RETURN(auto lines, IterCfgLines(bytes));
  for (const auto& line : lines) {
    auto kv = WcstokKeyValue(line);
    if (!kv.Key) continue;
    const std::string lower = common::AsciiLower(*kv.Key);
    // The match yields the canonical spelling, and that is what is stored; the file's own spelling
    // only appears in the error text.
    auto match = std::find_if(kRecognisedKeys.begin(), kRecognisedKeys.end(),
                              [&](std::string_view k) { return common::AsciiLower(k) == lower; });
    // Unknown keys are dropped before the value check, so one without a value is not an error.
    if (match == kRecognisedKeys.end()) continue;
    if (!kv.Value) {
      return Fail(Error(pycompat::kValueError, *kv.Key + " has no value; Diduvoz would wcscpy(NULL)"));
    }
    INK_RETURN_IF_ERROR(storePressValue(g, *match, *kv.Value));
  }
  return g;
}

}  // namespace inkhaven::diduvoz
