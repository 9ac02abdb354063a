/*
 * Checks ParseSpecialsCfg, which reads lines such as "SP1 0:0:255" into a table of eight entries
 * of three bytes; SPn goes to index n - 1 and each value v is stored as 255 - v. An entry that no
 * valid line sets keeps its value from kDefaultSpecials. An overlong number is treated differently
 * and fails the whole parse.
 */
#include "extract/specials.hpp"

#include <gtest/gtest.h>

#include "extract/legacy_crt.hpp"

namespace inkhaven::extract {
namespace {

TEST(SpecialsCfgTest, CarriedFileInvertsEveryEntry) {
  const std::string cfg =
      "SP1\t0:0:255\r\nSP2\t0:255:0\r\nSP3\t255:0:0\r\nSP4\t255:0:255\r\n"
      "SP5\t255:255:0\r\nSP6\t0:200:255\r\nSP7\t128:128:0\r\nSP8\t128:0:128\r\n";
  auto table = ParseSpecialsCfg(cfg);
  ASSERT_TRUE(table) << table.error().message();
  const Specials want = {{{255, 255, 0},
                          {255, 0, 255},
                          {0, 255, 255},
                          {0, 255, 0},
                          {0, 0, 255},
                          {255, 55, 0},
                          {127, 127, 255},
                          {127, 255, 127}}};
  EXPECT_EQ(*table, want);
}

// Such lines are skipped without an error. "sp3 1:2" fails for its missing third value, not for
// the small letters, and a CR does not separate a key from its values.
TEST(SpecialsCfgTest, LinesThatDoNotSetAnEntryKeepTheDefault) {
  struct Case {
    const char* name;
    std::string cfg;
  } cases[] = {
      {"empty file", ""},
      {"two values", "sp3 1:2\n"},
      {"value out of range", "SP3 1:2:256\n"},
      {"negative value", "SP3 -1:2:3\n"},
      {"unknown entry", "SP9 1:2:3\nSP0 1:2:3\n"},
      {"longer key", "SP33 1:2:3\n"},
      {"CR glued to the key", "SP3\r1:2:3\n"},
  };
  for (const Case& c : cases) {
    auto table = ParseSpecialsCfg(c.cfg);
    ASSERT_TRUE(table) << c.name;
    EXPECT_EQ(*table, kDefaultSpecials) << c.name;
  }
}

TEST(SpecialsCfgTest, KeysAndSeparatorsAsTheLegacyReaderTookThem) {
  // Key in any case after leading blanks; values split at runs of spaces,
  // colons and tabs; a trailing CR ends the last number; VT ends a line.
  auto table = ParseSpecialsCfg("  \tsP2 \t 10 :: 20\t30\r\x0bSP5 1:2:3 trailing words that are ignored");
  ASSERT_TRUE(table);
  // Inverted, 10, 20, 30 become 245, 235, 225. SP1 has no line in this text, so index 0 keeps its
  // default.
  EXPECT_EQ((*table)[1], (std::array<uint8_t, 3>{245, 235, 225}));
  EXPECT_EQ((*table)[4], (std::array<uint8_t, 3>{254, 253, 252}));
  EXPECT_EQ((*table)[0], kDefaultSpecials[0]);
}

// The first value has 25 digits, and the message is the one atol gives for that length, so no
// default is used in its place.
TEST(SpecialsCfgTest, OverlongValueTokenIsTheBufferError) {
  auto table = ParseSpecialsCfg("SP1 1234567890123456789012345:0:0\r\n");
  ASSERT_FALSE(table);
  EXPECT_TRUE(IsUnsupportedInput(table.error()));
  EXPECT_EQ(table.error().message(),
            "numeric token of 25 chars overflows the 20-byte conversion buffer of FUN_004255ef");
}

}  // namespace
}  // namespace inkhaven::extract
