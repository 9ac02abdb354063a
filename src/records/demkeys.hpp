// The per-colour key values of a DEM file.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "dem/layout.hpp"

namespace inkhaven::records {

// The few fields of a DEM file read here, by the names this reader uses; the
// layout itself is the DEM writer's (dem/layout.hpp).
namespace dem_layout {
inline constexpr size_t kMinSize = dem::kRecordSize;        // shortest file that holds bank 0
inline constexpr size_t kZoneCount = dem::kKeysOffset;      // two decimal characters: keys per unit
inline constexpr size_t kRecordMarker = dem::kTagOffset;    // 'D'
inline constexpr size_t kSlotCodes = dem::kIDBlocksOffset;  // 12 colour-slot codes of bank 0
inline constexpr size_t kSlotKeys = dem::kBanksOffset;      // 12 slots x 99 key bytes
inline constexpr size_t kSlotStride = dem::kSlotSize;
inline constexpr size_t kSlots = dem::kSlotsPerBank;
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
[[nodiscard]] common::Result<DemKeys> Keys(std::string_view dem);

}  // namespace inkhaven::records
