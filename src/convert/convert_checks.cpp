// The driver's checks of its inputs and of the extractor's results, the seed,
// the PPF's Windows path and the ink-duct program's grouping of cached TIFFs.
#include <algorithm>
#include <cmath>
#include <ctime>
#include <set>

#include <fmt/format.h>

#include "common/text.hpp"
#include "common/ascii.hpp"
#include "convert/convert.hpp"
#include "convert/convert_internal.hpp"
#include "pycompat/pycompat.hpp"

namespace inkhaven::convert {

using common::Fail;
using common::Ok;

// Latin-1 and ASCII agree up to 0x7F, so a text without high bytes is copied as it stands and only
// one with a byte above 0x7F is decoded. The warnings use this for separation names taken from the
// PPF.
std::string latin1Text(std::string_view bytes) {
  const bool high =
      std::any_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; });
  return high ? pycompat::DecodeLatin1(bytes) : std::string(bytes);
}

// Callers append a part that starts with its own backslash, so all trailing ones go first:
// `C:\Jobs\\` becomes `C:\Jobs`. An empty path stays empty.
std::string trimTrailingBackslashes(std::string_view path) {
  while (path.ends_with('\\')) path.remove_suffix(1);
  return std::string(path);
}

Result<std::string> PpfWindowsPathFor(std::string_view name, const IvsConfig& config) {
  const std::string file = pycompat::NTSplit(name).name;
  if (file.empty()) return Fail(Refused("no file name in " + common::Quote(name)));
  // A configuration without a folder name counts as an empty folder, which gives a path of just a
  // backslash and the file name.
  return trimTrailingBackslashes(config.Folder.FolderName.value_or("")) + "\\" + file;
}

int64_t SeedNow() { return static_cast<int64_t>(std::time(nullptr)); }

Result<uint32_t> SeedFromInt(int64_t seed) {
  // The cast to unsigned lets one shift test both ends of the range: -1 becomes
  // 0xFFFFFFFFFFFFFFFF, whose upper half is set, so negative seeds are refused together with those
  // above 4294967295.
  if (static_cast<uint64_t>(seed) >> 32 != 0) {
    return Fail(Refused(fmt::format("seed {} is outside 0..{}", seed, kMaxSeed)));
  }
  return static_cast<uint32_t>(seed);
}

namespace {

// Only the head of the file counts, as the plotter stage read it.
constexpr size_t kCIP3Window = 400;

bool hasCIP3Units(std::string_view head, bool little_endian) {
  std::vector<uint16_t> units;
  // Starts behind the two-byte order mark, and a single odd byte at the end is dropped because no
  // whole unit can be built from it.
  for (size_t i = 2; i + 1 < head.size(); i += 2) {
    const auto a = static_cast<unsigned char>(head[i]);
    const auto b = static_cast<unsigned char>(head[i + 1]);
    // The bytes 43 00 give 0x0043, the letter C, in little-endian order; in big-endian order the
    // same letter is stored as 00 43.
    const uint16_t u = little_endian ? static_cast<uint16_t>(a | b << 8) : static_cast<uint16_t>(a << 8 | b);
    // A zero unit ends the text, just as the NUL byte does for single-byte text in CheckCIP3; a
    // marker behind it is not found.
    if (u == 0) break;
    units.push_back(u);
  }
  static constexpr uint16_t kWant[] = {'C', 'I', 'P', '3'};
  return std::search(units.begin(), units.end(), std::begin(kWant), std::end(kWant)) != units.end();
}

}  // namespace

Result<void> CheckCIP3(std::string_view data) {
  if (data.empty()) return Fail(Refused("empty file: Diduvoz waits for a file with size > 0"));
  const std::string_view head = data.substr(0, kCIP3Window);
  bool found = false;
  // The order mark decides how the head is read. Without this branch, UTF-16 text would be cut at
  // its first zero byte and the marker would be missed.
  if (head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF")) {
    found = hasCIP3Units(head, head[0] == '\xFF');
  } else {
    // With no NUL in the head, `find` returns npos and `substr` keeps the whole head. The marker
    // must fit completely inside the window, so it can start at offset 396 at the latest.
    const std::string_view text = head.substr(0, head.find('\0'));
    found = text.find("CIP3") != std::string_view::npos;
  }
  if (!found) {
    return Fail(Refused("not a PPF: no \"CIP3\" in the first 400 bytes (Diduvoz moves it to Error)"));
  }
  return Ok();
}

// The checks run in a fixed order and the first that fails supplies the refusal, so a name with
// several problems reports only one. `label` opens each message and tells the user which name is
// meant.
Result<void> CheckFileName(std::string_view name, std::string_view label) {
  if (name.empty()) return Fail(Refused(fmt::format("{} is empty", label)));
  static constexpr std::u32string_view kForbidden = U"<>:\"/\\|?*";
  // Sets, so that a character that occurs repeatedly is listed once in the message.
  std::set<pycompat::Rune> forbidden, unprintable;
  for (pycompat::Rune r : pycompat::Runes(name)) {
    if (kForbidden.find(static_cast<char32_t>(r)) != std::u32string_view::npos) forbidden.insert(r);
    if (r < 0x20 || r > 0x7E) unprintable.insert(r);
  }
  const std::string quoted = common::Quote(name);
  if (!forbidden.empty()) {
    std::vector<std::string> chars;
    for (pycompat::Rune r : forbidden) chars.emplace_back(1, static_cast<char>(r));  // all ASCII
    return Fail(Refused(
        fmt::format("{} {} has characters that Windows does not allow in a file name ({}); the original could not "
                    "see such a file",
                    label, quoted, fmt::join(chars, " "))));
  }
  if (!unprintable.empty()) {
    std::vector<std::string> chars;
    for (pycompat::Rune r : unprintable) {
      std::string one;
      pycompat::AppendRune(one, r);
      chars.push_back(common::Quote(one));
    }
    // The set is ordered by code point; sorting again orders the list by the quoted text that the
    // message shows.
    std::sort(chars.begin(), chars.end());
    return Fail(
        Refused(fmt::format("{} {} has characters outside printable ASCII ({}); all logged job names are ASCII, so the "
                            "original result is not verified. Rename the file",
                            label, quoted, fmt::join(chars, ", "))));
  }
  if (name.find(';') != std::string_view::npos) {
    return Fail(Refused(
        fmt::format("{} {} has \";\": ROREdidivuri sends the name to Diduvoz in \";\"-separated text (0x44d420 at "
                    "0x40574b), which may cut it (not verified). Rename the file",
                    label, quoted)));
  }
  if (name.ends_with('.') || name.ends_with(' ')) {
    return Fail(Refused(
        fmt::format("{} {} ends with \".\" or a space; Windows removes these, so the original could not see this "
                    "name",
                    label, quoted)));
  }
  return Ok();
}

namespace {
// The longest path the legacy programs could open.
constexpr int64_t kMaxPath = 259;
}  // namespace

Result<std::string> CheckJobPath(std::string_view windows_path, std::string_view plotdatadir) {
  const std::string file = pycompat::NTSplit(windows_path).name;
  if (file.empty()) {
    return Fail(Refused("Windows path " + common::Quote(windows_path) + " has no file name"));
  }
  // The file name is checked before the job name is derived from it and built into the cache path.
  INK_RETURN_IF_ERROR(CheckFileName(file, "PPF name"));
  std::string base = diduvoz::JobBaseName(windows_path);
  // The ink-duct program's key-byte cache is the longest path the chain
  // builds from the job name.
  const std::string cache =
      trimTrailingBackslashes(plotdatadir) + "\\plotdata\\ZorEvars\\Cache\\plotdata\\bitmaps\\F" + base + "C00.TIF.rch";
  const auto base_len = static_cast<int64_t>(pycompat::Len(base));
  const auto path_len = static_cast<int64_t>(pycompat::Len(cache));
  // The fixed parts of the cache path take 54 characters. With a 4-character plot data folder, a
  // job name of 205 gives 263, and the message then allows 205 - 263 + 259 = 201 characters.
  if (path_len > kMaxPath) {
    return Fail(Refused(
        fmt::format("job name has {} characters: the original cache path would have {} characters, more than "
                    "MAX_PATH ({}); the original probably fails (inferred, not observed). Use a name of at most {} "
                    "characters without the extension",
                    base_len, path_len, kMaxPath, base_len - path_len + kMaxPath)));
  }
  return base;
}

std::vector<std::string> extractorWarnings(const std::vector<extract::Separation>& seps) {
  std::vector<std::string> warnings;

  // Only one image format has been checked against a real PPF/DEM pair.
  auto off = [](double res) { return std::fabs(res - 50.8) > 1e-6; };
  // An empty list raises no format warning here, but it does fail the count in the colour order
  // check below.
  const bool other_format = std::any_of(seps.begin(), seps.end(), [&](const extract::Separation& s) {
    return s.Width != 800 || s.Height != 1040 || off(s.XRes) || off(s.YRes);
  });
  if (other_format) {
    // Separations of equal format share one entry. Once one separation differs, the formats of all
    // are listed, the verified one included.
    std::set<std::string> formats;
    for (const auto& s : seps) {
      formats.insert(fmt::format("{} x {} pixels at {} x {} dpi", s.Width, s.Height, pycompat::FormatG(s.XRes),
                                 pycompat::FormatG(s.YRes)));
    }
    warnings.push_back(
        fmt::format("image format {} differs from the verified 800 x 1040 pixels at 50.8 dpi: the routines for it "
                    "are checked one at a time, but no real PPF/DEM pair of this format is checked",
                    fmt::join(formats, "; ")));
  }

  static constexpr std::string_view kVerifiedOrder[] = {"cyan", "magenta", "yellow", "black"};
  // The count is compared first, which keeps the index into `kVerifiedOrder` in range; the loop
  // then stops at the first name that differs, ignoring ASCII case.
  bool verified_order = seps.size() == std::size(kVerifiedOrder);
  for (size_t i = 0; verified_order && i < seps.size(); ++i) {
    verified_order = common::AsciiLower(seps[i].Name) == kVerifiedOrder[i];
  }
  if (!verified_order) {
    std::vector<std::string> names;
    for (const auto& s : seps) names.push_back(latin1Text(s.Name));
    warnings.push_back(
        fmt::format("the PPF has {} process colour(s) in the order {}, not the verified Cyan, Magenta, Yellow, Black: "
                    "a unit with no colour gets the fill byte (RESIDUAL_INK_LEVEL), and another order changes the "
                    "dither order; not verified on a real PPF/DEM pair",
                    seps.size(), fmt::join(names, ", ")));
  }

  // These conditions are independent, so one separation can add up to three warnings.
  for (const auto& s : seps) {
    const std::string name = latin1Text(s.Name);
    if (s.Encoding != 0 || s.Compression != 0) {
      warnings.push_back(
          fmt::format("{}: encoding {} / compression {} decoding is verified only routine by routine, not on a real "
                      "PPF/DEM pair",
                      name, s.Encoding, s.Compression));
    }
    if (s.Orientation != "none") {
      warnings.push_back(
          fmt::format("{}: matrix re-orientation {} is not verified on a real PPF/DEM pair", name, s.Orientation));
    }
    if (s.Bits != 8) {
      warnings.push_back(fmt::format("{}: {}-bit preview is not verified on a real PPF/DEM pair", name, s.Bits));
    }
  }
  return warnings;
}

namespace {

// The spot-colour cache path of the ink-duct program begins above this many
// separations a set.
constexpr int64_t kMaxSepsInSet = 4;

// A single ASCII small letter made a capital; any other text unchanged.
std::string capitalLetter(std::string text) {
  if (text.size() == 1) text[0] = common::AsciiUpper(text[0]);
  return text;
}

}  // namespace

Result<std::string> setKey(std::string_view tif_name) {
  // The job and the two-digit number: FJOBC00.TIF gives JOB00.
  if (pycompat::Len(tif_name) < 6) {
    return Fail(pycompat::NewError(pycompat::kIndexError, "string index out of range"));
  }
  // Negative positions count from the end. In FJOBC00.TIF the slices give JOB, 0 and 0; the colour
  // letter at -7 is left out, so all separations of one set share a key.
  return pycompat::Slice(tif_name, 1, -7) + pycompat::Slice(tif_name, -6, -5) + pycompat::Slice(tif_name, -5, -4);
}

// Collects the cached TIFFs that belong to the same set as `tif_name` and assigns each to the unit
// whose configured letter matches its colour letter.
Result<CacheSetResult> CacheSet(const std::vector<std::string>& cached, std::string_view tif_name,
                                const diduvoz::ZorEvarOutputConfig& out) {
  if (out.SepsInSet > kMaxSepsInSet) {
    return Fail(
        Refused("NUMBER_OF_SEPS_IN_FILE_SET above 4 takes the spot-colour cache path (FUN_00424b70 loop), which "
                "is not modelled"));
  }
  std::vector<std::string> sorted = cached;
  // The order decides which names are taken when more match than the set holds. Names that differ
  // only in case keep their order from `cached`.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const std::string& a, const std::string& b) { return pycompat::Upper(a) < pycompat::Upper(b); });
  INK_ASSIGN_OR_RETURN(auto want, setKey(tif_name));

  CacheSetResult set;
  int64_t taken = 0;
  for (const std::string& name : sorted) {
    if (taken >= out.SepsInSet) break;
    // Shorter names have no colour letter behind a leading character; skipping them also keeps
    // setKey from failing inside the loop.
    if (pycompat::Len(name) <= 7) continue;
    INK_ASSIGN_OR_RETURN(auto key, setKey(name));
    // Unlike the sort, this comparison respects case.
    if (key != want) continue;
    const std::string letter = capitalLetter(pycompat::Slice(name, -7, -6));
    // Units count from 1 and the lowest one with a matching letter wins. With unit 1 set to K and
    // unit 2 to c, FJOBC00.TIF goes to unit 2, since both letters are capitalised first.
    for (int64_t k = 1; k <= out.Units; ++k) {
      auto it = out.UnitLetter.find(k);
      if (it == out.UnitLetter.end() || it->second.empty()) continue;
      if (capitalLetter(it->second) != letter) continue;
      set.Units[k] = name;
      ++taken;
      break;
    }
  }
  // A name whose letter fits no unit is not counted, so it leaves the set incomplete unless enough
  // others match. A configured set size of 0 is complete with no units.
  set.Complete = taken == out.SepsInSet;
  return set;
}

}  // namespace inkhaven::convert
