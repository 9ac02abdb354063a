/*
 * Compares the 1024-byte TIFF headers built by GrayTIFFHeader and RGBTIFFHeader with bytes and
 * offsets worked out by hand. Both are big-endian, with a directory of 16 entries at offset 8,
 * longer values from 512 on and the strip starting at 1024. One test spells out a complete gray
 * header, while others split the directory into entries or read single fields. The last one ties
 * the offsets in tiff_format.hpp to what the two functions write.
 */
#include "extract/tiff.hpp"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "extract/tiff_format.hpp"
#include "extract_test_util.hpp"

namespace inkhaven::extract {
namespace {

using test::Be32;

// Hex text ("4D 4D 00 2A") as bytes.
std::string FromHex(std::string_view hex) {
  // Blanks may stand between pairs but not inside one: "4 D" would give the two bytes 04 and 0D.
  // std::stoi throws on text that does not start with a hex digit.
  std::string out;
  for (size_t i = 0; i < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

// Overwrites bytes of a copy and returns it. The length stays the same as long as the range lies
// inside buf; past the end, replace would make the string longer.
std::string Place(std::string buf, size_t at, std::string_view bytes) {
  buf.replace(at, bytes.size(), bytes);
  return buf;
}

// Directory entries as (tag, type, count, raw value bytes read as 32 bits).
using Entry = std::tuple<uint16_t, uint16_t, uint32_t, uint32_t>;
// Expects a complete header, since neither the count nor the entries are checked against the size
// of h.
std::vector<Entry> Entries(std::string_view h) {
  std::vector<Entry> out;
  const int n = static_cast<unsigned char>(h[8]) << 8 | static_cast<unsigned char>(h[9]);
  for (int i = 0; i < n; ++i) {
    // Entries of 12 bytes follow the two-byte count at offset 8, so entry 11 starts at 10 + 132 =
    // 142.
    size_t at = 10 + 12 * static_cast<size_t>(i);
    // Tag and type are two 16-bit numbers side by side; one 32-bit read gets both, the tag in the
    // upper half.
    uint32_t tag_type = Be32(h, at);
    out.emplace_back(static_cast<uint16_t>(tag_type >> 16), static_cast<uint16_t>(tag_type), Be32(h, at + 4),
                     Be32(h, at + 8));
  }
  return out;
}

TEST(TiffTest, GrayHeaderOfTheStandardViewFileByteForByte) {
  // Starting from zeros means that every byte not placed below must be zero in the header too. The
  // directory ends at 10 + 16 * 12 = 202, where four zero bytes say that no other directory
  // follows.
  std::string want(1024, '\0');
  want = Place(want, 0,
               FromHex("4D 4D 00 2A 00 00 00 08 00 10"
                       " 00 FE 00 04 00 00 00 01 00 00 00 00"
                       " 01 00 00 04 00 00 00 01 00 00 03 20"
                       " 01 01 00 04 00 00 00 01 00 00 04 10"
                       " 01 02 00 03 00 00 00 01 00 08 00 00"
                       " 01 03 00 03 00 00 00 01 00 01 00 00"
                       " 01 06 00 03 00 00 00 01 00 00 00 00"
                       " 01 0D 00 02 00 00 00 01 00 00 02 00"
                       " 01 0F 00 02 00 00 00 0A 00 00 02 02"
                       " 01 10 00 02 00 00 00 0D 00 00 02 0C"
                       " 01 11 00 04 00 00 00 01 00 00 04 00"
                       " 01 16 00 04 00 00 00 01 00 00 04 10"
                       " 01 17 00 04 00 00 00 01 00 0C B2 00"  // 832000 strip bytes
                       " 01 1A 00 05 00 00 00 01 00 00 02 1A"
                       " 01 1B 00 05 00 00 00 01 00 00 02 22"
                       " 01 1C 00 03 00 00 00 01 00 01 00 00"
                       " 01 28 00 03 00 00 00 01 00 02 00 00"
                       " 00 00 00 00"));
  // The texts take 10 and 13 bytes with their NULs, matching the counts 0A and 0D above. They end
  // at 536, and a zero at 537 lets the resolutions start at the even offset 538. Without the
  // explicit 23 the string would stop at the first NUL.
  want = Place(want, 514, std::string("DeraDivez\0ROREdidivuri\0", 23));
  // 13 D8 is 5080 and 64 is 100: each resolution is a numerator followed by its denominator.
  want = Place(want, 538, FromHex("00 00 13 D8 00 00 00 64 00 00 13 D8 00 00 00 64"));
  EXPECT_EQ(test::Hex(GrayTIFFHeader(800, 1040, 8, 5080, 100, 5080, 100)), test::Hex(want));
}

// Ten 1-bit pixels take (10 + 7) / 8 = 2 bytes, so three rows give 6.
TEST(TiffTest, StripByteCountsOfGrayHeaders) {
  struct Case {
    int64_t w, h, bits;
    uint32_t strip;
  } cases[] = {
      {800, 1040, 8, 832000}, {800, 1040, 1, 104000},   {10, 3, 1, 6},  // 1-bit rows round up to whole bytes
      {10, 3, 8, 30},         {65536, 65537, 8, 65536},                 // low 32 bits of 2^32 + 2^16
  };
  for (const Case& c : cases) {
    std::string h = GrayTIFFHeader(c.w, c.h, c.bits, 1, 1, 1, 1);
    // Entry 11 is tag 279, the strip byte count; its value lies 8 bytes into the entry, at offset
    // 150.
    EXPECT_EQ(Be32(h, 10 + 11 * 12 + 8), c.strip) << c.w << "x" << c.h << "x" << c.bits;
    EXPECT_EQ(static_cast<unsigned char>(h[10 + 3 * 12 + 9]), c.bits);  // SHORT in the first two bytes
  }
}

// A SHORT sits in the first half of the value field, so 1 reads as 1 << 16. Three bit depths need
// 6 bytes, too many for the field, so tag 258 holds the offset 512. The texts follow at 518 and
// 528 and end before 541; one zero byte then brings the resolutions to 542 and 550.
TEST(TiffTest, RgbHeaderEntriesAndValues) {
  std::string h = RGBTIFFHeader(800, 1040, 5080, 100, 5080, 100);
  ASSERT_EQ(h.size(), 1024u);
  EXPECT_EQ(h.substr(0, 8), FromHex("4D 4D 00 2A 00 00 00 08"));
  const std::vector<Entry> want = {
      {254, 4, 1, 0},        {256, 4, 1, 800},      {257, 4, 1, 1040},     {258, 3, 3, 512},
      {259, 3, 1, 1u << 16}, {262, 3, 1, 2u << 16}, {271, 2, 10, 518},     {272, 2, 13, 528},
      {273, 4, 1, 1024},     {277, 3, 1, 3u << 16}, {278, 4, 1, 1040},     {279, 4, 1, 800 * 1040 * 3},
      {282, 5, 1, 542},      {283, 5, 1, 550},      {284, 3, 1, 1u << 16}, {296, 3, 1, 2u << 16},
  };
  EXPECT_EQ(Entries(h), want);
  EXPECT_EQ(Be32(h, 202), 0u);
  EXPECT_EQ(h.substr(512, 38), FromHex("00 08 00 08 00 08") + std::string("DeraDivez\0ROREdidivuri\0\0", 24) +
                                   FromHex("00 00 13 D8 00 00 00 64"));
  EXPECT_EQ(h.substr(550, 8), FromHex("00 00 13 D8 00 00 00 64"));
  EXPECT_EQ(h.substr(558), std::string(1024 - 558, '\0'));
}

TEST(TiffTest, LayoutConstantsMatchTheWrittenHeaders) {
  // Four different numbers, 7/3 and 11/5, make a swapped axis or a swapped numerator and
  // denominator visible.
  std::string g = GrayTIFFHeader(8, 8, 8, 7, 3, 11, 5);
  EXPECT_EQ(Be32(g, tiff::kGrayXResolution), 7u);
  EXPECT_EQ(Be32(g, tiff::kGrayYResolution + 4), 5u);
  EXPECT_EQ(g.substr(tiff::kGrayMake, tiff::kMakeText.size()), tiff::kMakeText);
  EXPECT_EQ(g.substr(tiff::kGrayModel, tiff::kModelText.size()), tiff::kModelText);
  std::string r = RGBTIFFHeader(8, 8, 7, 3, 11, 5);
  EXPECT_EQ(Be32(r, tiff::kRgbXResolution), 7u);
  EXPECT_EQ(Be32(r, tiff::kRgbYResolution + 4), 5u);
  EXPECT_EQ(r.substr(tiff::kRgbModel, tiff::kModelText.size()), tiff::kModelText);
  // Resolutions keep their low 32 bits.
  EXPECT_EQ(Be32(GrayTIFFHeader(1, 1, 8, (int64_t{1} << 32) + 9, 1, 1, 1), tiff::kGrayXResolution), 9u);
}

}  // namespace
}  // namespace inkhaven::extract
