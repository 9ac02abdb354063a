// The per-colour key values of a DEM file.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace inkhaven::records {

// Offsets into a DEM file of the few fields read here (the full layout lives
// with the DEM writer).
namespace dem_layout {
inline constexpr size_t kMinSize = 2424;       // shortest file that holds bank 0
inline constexpr size_t kZoneCount = 4;        // two decimal characters: keys per unit
inline constexpr size_t kRecordMarker = 7;     // 'D'
inline constexpr size_t kSlotCodes = 16;       // 12 colour-slot codes of bank 0
inline constexpr size_t kSlotKeys = 48;        // 12 slots x 99 key bytes
inline constexpr size_t kSlotStride = 99;
inline constexpr size_t kSlots = 12;
}  // namespace dem_layout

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
common::Result<DemKeys> Keys(std::string_view dem);

}  // namespace inkhaven::records
