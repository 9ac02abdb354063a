/*
 * Checks Keys, which reads ink key values per colour from bank 0 of a DEM record. The slot codes
 * in the first id block say which colour each slot holds, and the header's two-digit key count
 * says how many values to take. The fixture starts with a valid header and no colours, and each
 * test adds slots or damages one part.
 */
#include "dem/keys.hpp"

#include "dem/layout.hpp"

#include <gtest/gtest.h>

namespace inkhaven::dem {
namespace {

// A minimal DEM: header with marker and zone count, slot codes, key bytes.
class DemKeysTest : public ::testing::Test {
 protected:
  DemKeysTest() : dem_(kRecordSize, '\0') {
    SetZones("05");
    dem_[kTagOffset] = 'D';
  }
  void SetZones(std::string_view two) { dem_.replace(kKeysOffset, 2, two); }
  // Writes the code and keys of a slot counted from 0, in the first id block and bank 0. Keys not
  // given stay zero from the constructor.
  void SetSlot(size_t slot, unsigned char code, std::vector<int> keys) {
    dem_[kIDBlocksOffset + slot] = static_cast<char>(code);
    for (size_t k = 0; k < keys.size(); ++k) {
      dem_[kBanksOffset + slot * kSlotSize + k] = static_cast<char>(keys[k]);
    }
  }
  std::string Error() {
    auto r = Keys(dem_);
    return r ? "ok" : r.error().message();
  }
  std::string dem_;
};

TEST_F(DemKeysTest, ReadsColoursOfBankZero) {
  SetSlot(0, 1, {10, 20, 30, 40, 255, 7});  // key 6 lies beyond the zones
  SetSlot(1, 4, {1, 2, 3, 4, 5});
  SetSlot(2, 0, {9, 9, 9, 9, 9});   // unused
  SetSlot(3, 10, {9, 9, 9, 9, 9});  // unknown code
  auto r = Keys(dem_);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->zones, 5);
  EXPECT_EQ(r->colours.size(), 2u);
  EXPECT_EQ(r->colours.at("Bk"), (std::vector<int>{10, 20, 30, 40, 255}));
  EXPECT_EQ(r->colours.at("Y"), (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST_F(DemKeysTest, FirstSlotOfAColourWins) {
  SetSlot(0, 1, {1, 1, 1, 1, 1});
  SetSlot(3, 1, {2, 2, 2, 2, 2});
  EXPECT_EQ(Keys(dem_)->colours.at("Bk"), (std::vector<int>{1, 1, 1, 1, 1}));
}

TEST_F(DemKeysTest, SpotColourOnly) {
  SetSlot(11, 5, {3, 3, 3, 3, 3});
  auto r = Keys(dem_);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->colours.size(), 1u);
  EXPECT_TRUE(r->colours.contains("S1"));
  EXPECT_FALSE(r->colours.contains("Bk"));
}

// Slot 0 gets a known colour so that the zone count alone decides the result. The text ' 5' is
// refused although it could be read as 5, and bytes that do not print appear escaped in the
// message.
TEST_F(DemKeysTest, Errors) {
  SetSlot(0, 2, {});
  struct Case {
    const char* zones;
    const char* want;
  };
  const Case cases[] = {
      {"00", R"(DEM header zone count "00" is not 1..23)"},
      {"24", R"(DEM header zone count "24" is not 1..23)"},
      {" 5", R"(DEM header zone count " 5" is not 1..23)"},
      {"\x01\xff", R"(DEM header zone count "\x01\xff" is not 1..23)"},
      {"-1", R"(DEM header zone count "-1" is not 1..23)"},
      {"23", "ok"},
  };
  for (const auto& c : cases) {
    SetZones(c.zones);
    EXPECT_EQ(Error(), c.want);
  }
}

TEST_F(DemKeysTest, NoColourSlots) { EXPECT_EQ(Error(), "DEM bank 0 has no colour slots"); }

// A colour slot is set here, so the missing marker is the only fault.
TEST_F(DemKeysTest, NoRecordMarker) {
  SetSlot(0, 1, {});
  dem_[kTagOffset] = 'E';
  EXPECT_EQ(Error(), "DEM header has no 'D' record marker");
}

TEST_F(DemKeysTest, TooShort) {
  SetSlot(0, 1, {});
  dem_.resize(2423);
  EXPECT_EQ(Error(), "DEM is too short (2423 bytes)");
}

}  // namespace
}  // namespace inkhaven::dem
