// The per-colour key values of a DEM file, as job preparation reads them:
// only the header's key count and bank 0, with checks of their own (a file
// ParseDEM refuses for its padding or previews still gives its keys).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "dem/layout.hpp"

namespace inkhaven::dem {

struct DemKeys {
  int zones = 0;                                    // ink keys per unit, 1..23
  std::map<std::string, std::vector<int>> colours;  // colour -> one value 0..255 per key
};

// The colour of a DEM slot code ("Bk", "C", "M", "Y", "S1".."S5"), or "" for
// an unused slot.
std::string_view SlotColour(unsigned char code);

// The zone count and, per colour found in bank 0, its key values. The first
// slot of a colour wins. Errors: too short, no 'D' marker, zone count not
// 1..23, no colour slot.
[[nodiscard]] common::Result<DemKeys> Keys(std::string_view dem);

}  // namespace inkhaven::dem
