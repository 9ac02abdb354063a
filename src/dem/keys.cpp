#include "dem/keys.hpp"

#include <array>

#include "common/text.hpp"
#include "dem/layout.hpp"

namespace inkhaven::dem {
namespace {

constexpr std::array<std::string_view, 10> kSlotColours = {"", "Bk", "C", "M", "Y", "S1", "S2", "S3", "S4", "S5"};

// A decimal integer with an optional sign, as the zone count may be written.
bool ParseDecimal(std::string_view s, int& out) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  if (i == s.size()) return false;
  int v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = negative ? -v : v;
  return true;
}

}  // namespace

std::string_view SlotColour(unsigned char code) {
  return code < kSlotColours.size() ? kSlotColours[code] : std::string_view();
}

common::Result<DemKeys> Keys(std::string_view dem) {
  // The header's key count (two characters), the 'D' tag, bank 0's colour
  // codes (in the first id block) and its slots.
  if (dem.size() < static_cast<size_t>(kRecordSize)) return common::Failf("DEM is too short ({} bytes)", dem.size());
  if (dem[kTagOffset] != 'D') return common::Failf("DEM header has no 'D' record marker");
  std::string_view count = dem.substr(kKeysOffset, kKeysSize);
  DemKeys out;
  if (!ParseDecimal(count, out.zones) || out.zones < 1 || out.zones > 23) {
    return common::Failf("DEM header zone count {} is not 1..23", common::Quote(count));
  }
  for (size_t s = 0; s < static_cast<size_t>(kSlotsPerBank); ++s) {
    std::string_view colour = SlotColour(static_cast<unsigned char>(dem[kIDBlocksOffset + s]));
    if (colour.empty() || out.colours.contains(std::string(colour))) continue;
    std::vector<int> keys(static_cast<size_t>(out.zones));
    for (size_t k = 0; k < keys.size(); ++k) {
      keys[k] = static_cast<unsigned char>(dem[kBanksOffset + s * kSlotSize + k]);
    }
    out.colours.emplace(colour, std::move(keys));
  }
  if (out.colours.empty()) return common::Failf("DEM bank 0 has no colour slots");
  return out;
}

}  // namespace inkhaven::dem
