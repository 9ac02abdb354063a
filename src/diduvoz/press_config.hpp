// How Diduvoz read its configuration: diduvoz.dat, the monitored folder's
// .hw file, diduvoz.cfg and the press configuration, with the wide-character
// line reader, tokenizer and integer parser it used. The plotter stage (cmnd
// files) uses the same primitives and key lists.
//
// Texts are UTF-8; character positions count code points. Errors carry a
// legacy class name (see pycompat).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "pycompat/pycompat.hpp"

namespace inkhaven::diduvoz {

using common::Result;

// The press configuration as Diduvoz holds it.
struct PressGlobals {
  // Value of every recognised key without a field of its own, under the
  // key's canonical (upper-case) spelling.
  std::map<std::string, std::string> Strings;
  bool AutosendToFloppy = true;
  int64_t FilenameMode = 1;                  // 0 JOB, 1 NUMBER, 2 anything else
  int64_t NumberOfPressUnits = 0;            // always within the signed 16-bit range
  int64_t NumberOfSepsInFileSet = 0;         // likewise
  std::vector<std::string> ImageSepColour;   // "letter:id", in file order
  std::vector<std::string> PressUnitColour;  // "unit:id", in file order
  int64_t SpecialSepCount = 0;               // IMAGE_SEP_COLOUR letters other than C, M, Y, K
};

// Settings of one monitored folder; a field is nullopt when its key is
// missing, which differs from present and empty.
struct Folder {
  std::optional<std::string> FolderName;  // FOLDER_NAME_n
  std::optional<std::string> HwFile;      // FOLDER_FILE_n
  std::optional<std::string> MoveTo;      // FOLDER_MOVE_n
  bool DeleteOnCompletion = false;        // DELETE_ON_COMPLETION_n is YES
};

// The press-configuration keys that head cmnd.cfg, in writing order.
extern const std::array<std::string_view, 28> kHeadKeys;
// The keys that end cmnd.cfg, in writing order.
extern const std::array<std::string_view, 5> kTailKeys;
// Head then tail keys without IDG_AUTOSEND_TO_FLOPPY: the keys a fresh
// PressGlobals starts with, each set to "".
extern const std::array<std::string_view, 32> kKnownKeys;
// The known keys, then the keys with fields or lists of their own; a file key
// is matched against these in this order, ignoring ASCII case.
extern const std::array<std::string_view, 38> kRecognisedKeys;

// A process colour by its lower-case name ("cyan" -> C, 2).
struct ProcessColour {
  std::string Letter;
  int64_t ColourID = 0;
};
std::optional<ProcessColour> LookupProcessColour(std::string_view lower_name);

// diduvoz.dat as key -> value: UTF-16LE after FF FE, else Windows-1252; lines
// with a TAB, not starting with "#"; key and value stripped; last one wins.
[[nodiscard]] Result<std::map<std::string, std::string>> ParseDiduvozDat(std::string_view bytes);

// The keys of monitored folder `n` (FOLDER_NAME_n, ...).
Folder FolderSettings(const std::map<std::string, std::string>& dat, int64_t n);

// The text at the head of a .hw file (its first 1024 bytes), cut before the
// first NUL; after a byte-order mark UTF-16LE and at most `limit` characters.
[[nodiscard]] Result<std::string> hwHeadText(std::string_view bytes, int64_t limit);

// The Windows path in the -zorevar "..." option of a .hw file; empty when the
// quotes are missing; the whole head text when "-zorevar" is absent or first.
[[nodiscard]] Result<std::string> ExtractZorevarPath(std::string_view bytes);

// The second word of the first line of diduvoz.cfg whose first word is
// GENERATE_INK_DUCT_DATA; nullopt when there is none.
std::optional<std::string> generateZorEvarData(std::string_view text);

// Diduvoz's line reader: after FF FE or FE FF, chunks of at most 254 bytes up
// to a 0x0A byte read as UTF-16LE units (lines keep their CR LF; long lines
// are split); otherwise Windows-1252 split at LF, each piece with LF appended.
[[nodiscard]] Result<std::vector<std::string>> IterCfgLines(std::string_view bytes);

// One line split like wcstok: key up to TAB/LF/CR/space, one delimiter
// skipped, then TAB/LF/CR skipped; the value runs to the next TAB/LF/CR.
struct CfgKeyValue {
  std::optional<std::string> Key;
  std::optional<std::string> Value;
};
CfgKeyValue WcstokKeyValue(std::string_view line);

// _wtoi: leading white space, one sign, the decimal digits that follow (any
// Unicode decimal digits); no digit gives 0. Unbounded: callers reduce it.
[[nodiscard]] Result<pycompat::BigInt> Wtoi(std::string_view text);
// The last `n` characters (n < 0 counts as 0).
std::string CsRight(std::string_view text, int64_t n);
// Character position of the first `sub` in `text`, or -1.
int64_t findCP(std::string_view text, std::string_view sub);
// The parts before and after the first ":" (("", text) when there is none).
std::pair<std::string, std::string> SplitColon(std::string_view text);

// The press configuration read the way Diduvoz read it. Starts from a copy
// of `base` when given, else from a fresh PressGlobals; `output_directory`
// is the default IDG_OUTPUT_DIRECTORY. Fails with "ValueError" for a
// recognised key without value, or with the errors of Wtoi and the decoder.
[[nodiscard]] Result<PressGlobals> ParsePressCfg(std::string_view bytes, std::string_view output_directory,
                                                 const PressGlobals* base = nullptr);
// Stores one value under the recognised (canonical) key.
[[nodiscard]] Result<void> storePressValue(PressGlobals& globals, std::string_view key, std::string_view value);

}  // namespace inkhaven::diduvoz
