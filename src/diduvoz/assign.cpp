/*
 * Sorts separation descriptors into front and back names and looks up a press unit for each name
 * in the configuration's two colour lists. AssignSeparations settles the front units before the
 * back ones, because a back separation takes over the unit of the front one with its name. Units
 * and ColourIDs stay parallel to Front followed by Back, and the index lists point into that same
 * order. The other functions build file and folder names, and none keeps state between calls.
 */
#include "diduvoz/assign.hpp"

#include <algorithm>
#include <optional>

#include "common/ascii.hpp"
#include "pycompat/pycompat.hpp"
#include "diduvoz/internal.hpp"

namespace inkhaven::diduvoz {

using internal::containsFold;

using common::Fail;
using pycompat::NewError;

namespace {

// Keeps the low 16 bits and reads them as signed: 65538 becomes 2 and 65535 becomes -1.
int64_t Low16Signed(const pycompat::BigInt& v) {
  return static_cast<int16_t>(static_cast<uint16_t>(pycompat::BigLow64(v)));
}

// The letter that names a separation's bitmap file.
std::optional<std::string_view> FileLetter(std::string_view lower_name) {
  if (lower_name == "black") return "K";
  if (lower_name == "cyan") return "C";
  if (lower_name == "magenta") return "M";
  if (lower_name == "yellow") return "Y";
  return std::nullopt;
}

}  // namespace

Separation ParseSeparation(std::string_view descriptor) {
  auto [name, rest] = SplitColon(descriptor);
  auto [surface, remainder] = SplitColon(rest);
  (void)remainder;
  return {std::move(name), std::move(surface)};
}

// Cuts at the last dot before the other dots are replaced, so a.b.ppf gives a_b. The name .ppf has
// its only dot at index 0, keeps its length and becomes _ppf.
std::string JobBaseName(std::string_view windows_path) {
  std::string name = pycompat::NTSplit(windows_path).name;
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  std::replace(name.begin(), name.end(), '.', '_');
  return name;
}

common::Result<std::string> TifName(std::string_view job_base, std::string_view name, std::string_view surface,
                                    int64_t number) {
  auto letter = FileLetter(pycompat::Lower(name));
  if (!letter) {
    return Fail(NewError(pycompat::kUnsupportedJob, "special separation " + pycompat::StrRepr(name)));
  }
  return fmt::format("{}{}{}{:02d}.TIF", surface, job_base, *letter, number);
}

std::string BitmapsDir(std::string_view folder) {
  std::string dir(folder);
  dir += folder.ends_with('\\') ? "plotdata\\bitmaps" : "\\plotdata\\bitmaps";
  return pycompat::Lower(dir);
}

namespace internal {
bool containsFold(const std::vector<std::string>& list, std::string_view name) {
  return std::any_of(list.begin(), list.end(),
                     [name](const std::string& s) { return common::EqualFoldAscii(s, name); });
}
}  // namespace internal

// Goes from colour letter to id through ImageSepColour, then from id to unit through
// PressUnitColour. With C:2 in the first list and 5:2 in the second, cyan gets unit 5. A colour
// without an entry in the first list is reported as not found, not as an error.
common::Result<UnitLookup> lookupUnit(std::string_view name, const PressGlobals& globals) {
  const std::string lower = pycompat::Lower(name);
  auto colour = LookupProcessColour(lower);
  if (!colour) return Fail(NewError(pycompat::kKeyError, pycompat::StrRepr(lower)));

  std::optional<pycompat::BigInt> id;
  for (const std::string& entry : globals.ImageSepColour) {
    auto [letter, after] = SplitColon(entry);
    if (!common::EqualFoldAscii(letter, colour->Letter)) continue;
    INK_ASSIGN_OR_RETURN(auto v, Wtoi(after));
    id = std::move(v);
    break;
  }
  if (!id) return UnitLookup{};

  // Without a matching PressUnitColour entry the id itself serves as the unit number.
  pycompat::BigInt unit = *id;
  const int64_t id16 = Low16Signed(*id);
  for (const std::string& entry : globals.PressUnitColour) {
    auto [before, after] = SplitColon(entry);
    INK_ASSIGN_OR_RETURN(auto colour_id, Wtoi(after));
    if (colour_id != id16) continue;
    INK_ASSIGN_OR_RETURN(auto u, Wtoi(before));
    unit = std::move(u);
    break;
  }
  const int64_t unit16 = Low16Signed(unit);
  if (unit16 == 0) return UnitLookup{};
  // ColourID is the process colour's own, not the id read from the list.
  return UnitLookup{unit16, colour->ColourID, true};
}

common::Result<Assignment> AssignSeparations(const std::vector<std::string>& descriptors, const PressGlobals& globals) {
  Assignment a;
  for (const std::string& d : descriptors) {
    Separation s = ParseSeparation(d);
    const bool front = s.Surface.starts_with('F');
    std::vector<std::string>& side = front ? a.Front : a.Back;
    if (containsFold(side, s.Name)) continue;
    if (!front && s.Name.empty()) s.Name = "_***_";
    side.push_back(std::move(s.Name));
  }
  // Both sides are checked before the first lookup, so lookupUnit cannot fail with its KeyError
  // below.
  for (const auto* side : {&a.Front, &a.Back}) {
    for (const std::string& name : *side) {
      if (!LookupProcessColour(pycompat::Lower(name))) {
        return Fail(
            NewError(pycompat::kUnsupportedJob, "special separation " + pycompat::StrRepr(name) + " (0x439c38 path)"));
      }
    }
  }

  const size_t nf = a.Front.size(), nb = a.Back.size();
  std::vector<int64_t> front_units(nf, 0), front_ids(nf, 0);
  for (size_t i = 0; i < nf; ++i) {
    INK_ASSIGN_OR_RETURN(auto u, lookupUnit(a.Front[i], globals));
    if (u.Found) {
      front_units[i] = u.Unit;
      front_ids[i] = u.ColourID;
    }
  }

  std::vector<int64_t> back_units(nb, 0), back_ids(nb, 0);
  std::vector<bool> settled(nb, false);
  // A back separation shares the front unit of the same name. If that front has no unit, the back
  // one stays unsettled and gets its own lookup below.
  if (nf > 0 && nb > 0) {
    for (size_t j = 0; j < nb; ++j) {
      for (size_t i = 0; i < nf; ++i) {
        if (!common::EqualFoldAscii(a.Back[j], a.Front[i])) continue;
        if (front_units[i] >= 1) {
          back_units[j] = front_units[i];
          back_ids[j] = front_ids[i];
          settled[j] = true;
        }
        break;
      }
    }
  }
  // The legacy duplicate test looks only at the first min(front, back) back
  // units.
  const size_t window = std::min(nf, nb);
  for (size_t j = 0; j < nb; ++j) {
    if (settled[j]) continue;
    INK_ASSIGN_OR_RETURN(auto u, lookupUnit(a.Back[j], globals));
    if (!u.Found) continue;
    // With one front and three back separations only back_units[0] is compared, and with no front
    // nothing is. Entries still at 0 cannot match, since a found unit is never 0. A unit already
    // taken leaves this separation at 0, hence without a run.
    if (std::find(back_units.begin(), back_units.begin() + window, u.Unit) != back_units.begin() + window) {
      continue;
    }
    back_units[j] = u.Unit;
    back_ids[j] = u.ColourID;
  }

  for (size_t i = 0; i < nf; ++i) {
    if (front_units[i] > 0) {
      a.CfgIndices.push_back(static_cast<int64_t>(i));
      a.RunIndices.push_back(static_cast<int64_t>(i));
    }
  }
  // Front Black on unit 1 and Cyan on 2 with back Black on 1 give RunIndices 0, 1, 2 but
  // CfgIndices 0, 1 and ExtraBack 1, as the front one already brings the colour lines of the
  // shared unit.
  for (size_t j = 0; j < nb; ++j) {
    if (back_units[j] <= 0) continue;
    const int64_t index = static_cast<int64_t>(nf + j);
    a.RunIndices.push_back(index);
    if (std::find(front_units.begin(), front_units.end(), back_units[j]) != front_units.end()) {
      ++a.ExtraBack;
    } else {
      a.CfgIndices.push_back(index);
    }
  }
  a.Units = front_units;
  a.Units.insert(a.Units.end(), back_units.begin(), back_units.end());
  a.ColourIDs = front_ids;
  a.ColourIDs.insert(a.ColourIDs.end(), back_ids.begin(), back_ids.end());
  a.UnitCount = static_cast<int64_t>(globals.PressUnitColour.size());
  return a;
}

}  // namespace inkhaven::diduvoz
