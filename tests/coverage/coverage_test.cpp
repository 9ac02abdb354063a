#include "coverage/coverage.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "carried_texts.hpp"

namespace inkhaven::coverage {
namespace {

using test::kCarriedCfg;
using test::kCarriedHw;
using test::WithCfgValue;
using Bytes = std::vector<uint8_t>;

constexpr Rational k50_8{508, 10};

// An 800 x 1040 front bitmap of the extractor, run through the carried
// configuration.
class CarriedImageTest : public ::testing::Test {
 protected:
  static constexpr int64_t kWidth = 800, kHeight = 1040, kRowBytes = 100;

  CarriedImageTest() : pixels_(kRowBytes * kHeight, 0) {}

  void FillAll(uint8_t v) { std::fill(pixels_.begin(), pixels_.end(), v); }
  void InkRow(int64_t y) { std::fill_n(pixels_.begin() + y * kRowBytes, kRowBytes, uint8_t{0xFF}); }
  void InkByteColumn(int64_t byte) {
    for (int64_t y = 0; y < kHeight; ++y) pixels_[y * kRowBytes + byte] = 0xFF;
  }

  common::Result<Result> Run(std::string_view cfg = kCarriedCfg, std::string_view hw = kCarriedHw) {
    auto s = SettingsFromText(hw, cfg, "FJOBC00.TIF");
    EXPECT_TRUE(s.has_value());
    return Compute(pixels_, kWidth, kHeight, k50_8, k50_8, *s);
  }

  Bytes pixels_;
};

TEST_F(CarriedImageTest, AllBlackGives101UnderEveryKey) {
  FillAll(0xFF);
  auto r = Run();
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->Skips, (Skips{30, 70, 16, 16, 2}));
  // Bytes whose first bit lies in 32..728 count: 88 bytes, 704 pixels a row.
  for (int64_t i = 0; i < kHeight; ++i) {
    EXPECT_EQ(r->RowCounts[i], i <= 1008 ? 704 : 0) << "row count " << i;
  }
  EXPECT_EQ(r->ColCounts, std::vector<int64_t>(kWidth, 0));  // not rotated
  EXPECT_EQ(r->Keys.RowsRead, 1008);
  ASSERT_EQ(r->Keys.Sums.size(), 16u);
  for (size_t i = 0; i < 16; ++i) {
    EXPECT_EQ(r->Keys.Sums[i].Key, 16 - static_cast<int>(i));
    EXPECT_EQ(r->Keys.Sums[i].Sum, 63u * 704);
    EXPECT_EQ(r->Keys.Sums[i].Quot, 704);
  }
  // 704 * 100 / 700 = 100.5714..., stored as the float nearest 101.0714...
  EXPECT_FLOAT_EQ(r->Keys.Floats[1], 101.07142857f);
  EXPECT_EQ(r->Keys.Floats[1], static_cast<double>(static_cast<float>(r->Keys.Floats[1])));
  EXPECT_EQ(r->Keys.Floats[0], 0);
  EXPECT_EQ(r->Keys.RawFloats, r->Keys.Floats);
  EXPECT_EQ(r->PostFloats, r->Keys.Floats);  // graph range 0..100 scales by exactly 1
  EXPECT_EQ(r->Keys.TotalPercent, 101);
  EXPECT_EQ(r->KeyBytes, Bytes(16, 101));
}

TEST_F(CarriedImageTest, UnturnedImageWalksItsColumns) {
  // "-rotate 0": the 800 pixels of a row lie along the keys and each column
  // counts rows 150 to 851 (702 pixels). The walk runs from key 2, 41 pixels
  // in, to key 15 and runs out of columns 22 pixels into key 15.
  FillAll(0xFF);
  auto r = Run(kCarriedCfg, test::Replaced(kCarriedHw, "-rotate 90", "-rotate 0"));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->Skips, (Skips{0, 0, 150, 190, 3}));
  EXPECT_EQ(r->ColCounts, std::vector<int64_t>(kWidth, 702));
  EXPECT_EQ(r->KeyRange.Start, 2);
  EXPECT_EQ(r->KeyRange.End, 15);
  EXPECT_EQ(r->KeyRange.RowStart, 41);
  EXPECT_EQ(r->KeyRange.RowEnd, 41);
  EXPECT_EQ(r->Keys.RowsRead, 800);
  Bytes want(16, 100);
  want[0] = want[15] = 0;   // keys 16 and 1 are not walked
  want[1] = want[14] = 35;  // 22 columns of keys 15 and 2
  EXPECT_EQ(r->KeyBytes, want);
  EXPECT_EQ(r->Keys.TotalPercent, 80);
}

TEST_F(CarriedImageTest, AllWhiteGivesZero) {
  auto r = Run();
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->KeyBytes, Bytes(16, 0));
  EXPECT_EQ(r->Keys.TotalPercent, 0);
}

TEST_F(CarriedImageTest, RowsAtTheEdgesOfTheWalk) {
  // One inked row gives 704 pixels to one key: 704 / 63 = 11, 11 % = 1.57 -> 2.
  struct Case {
    int64_t row;
    int byte_index;  // -1: no key gets ink
  };
  const Case cases[] = {
      {15, -1},    // above the top skip
      {16, 0},     // first row read: key 16, which comes first
      {78, 0},     // last row of key 16
      {79, 1},     // first row of key 15
      {1023, 15},  // last row read: key 1
      {1024, -1},  // stored but left unread
      {1025, -1},  // counted, not stored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    FillAll(0);
    InkRow(c.row);
    auto r = Run();
    ASSERT_TRUE(r.has_value()) << r.error().message();
    Bytes want(16, 0);
    if (c.byte_index >= 0) want[c.byte_index] = 2;
    EXPECT_EQ(r->KeyBytes, want);
  }
}

TEST_F(CarriedImageTest, ColumnsCountByTheFirstBitOfEachByte) {
  // An inked byte column adds 8 pixels a row: 8 % of 700 rows -> 1.
  struct Case {
    int byte;
    uint8_t want;
  };
  for (const Case& c : {Case{3, 0}, Case{4, 1}, Case{91, 1}, Case{92, 0}}) {
    FillAll(0);
    InkByteColumn(c.byte);
    auto r = Run();
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->KeyBytes, Bytes(16, c.want)) << "byte " << c.byte;
  }
}

TEST_F(CarriedImageTest, KeyOrderFollowsTheKeyOneSide) {
  InkRow(16);  // key 16
  auto r = Run(WithCfgValue(kCarriedCfg, "KEY_1_IS_LEFTMOST_KEY", "TRUE"));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  Bytes want(16, 0);
  want[15] = 2;
  EXPECT_EQ(r->KeyBytes, want);
}

TEST_F(CarriedImageTest, ScalingResidualAndPressType) {
  FillAll(0xFF);
  // 3302H presses take 0.8372... of the two outer keys before scaling.
  auto r = Run(WithCfgValue(kCarriedCfg, "PRESS_TYPE", "3302H"));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  Bytes want(16, 101);
  want[0] = want[15] = 84;
  EXPECT_EQ(r->KeyBytes, want);
  EXPECT_EQ(r->Keys.Floats[1], r->Keys.Floats[2]);  // only the scaled copy changes

  // Graph range 10..60: half of 101.07 plus 10.
  std::string cfg = WithCfgValue(kCarriedCfg, "GRAPH_MIN_VALUE", "10");
  cfg = WithCfgValue(cfg, "GRAPH_MAX_VALUE", "60");
  r = Run(cfg);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->KeyBytes, Bytes(16, 60));

  // An all-white image keeps the residual level.
  FillAll(0);
  r = Run(WithCfgValue(kCarriedCfg, "RESIDUAL_INK_LEVEL", "5"));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->KeyBytes, Bytes(16, 5));
}

TEST_F(CarriedImageTest, Refusals) {
  auto s = SettingsFromText(kCarriedHw, kCarriedCfg, "FJOBC00.TIF");
  ASSERT_TRUE(s.has_value());
  struct Case {
    const char* name;
    int64_t width, height;
    size_t bytes;
    const char* message;
  };
  const Case cases[] = {
      {"8 pixels wide", 8, 1040, 1040, "Images of 8 pixels or less use stale counters in FUN_00409c30"},
      {"short data", 800, 1040, 103999, "Bitmap shorter than height * bytes per row"},
      {"no rows", 800, 0, 0, "Bitmap has no rows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes data(c.bytes, 0);
    auto r = Compute(data, c.width, c.height, k50_8, k50_8, *s);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().className(), "ValueError");
    EXPECT_EQ(r.error().message(), c.message);
  }
  s->Hw.Rotation = 0;
  auto r = Compute(pixels_, kWidth, kHeight, k50_8, k50_8, *s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Rotation code 0 leaves FUN_00411280 skips uninitialised");
}

TEST(SkipParamsTest, ClipsPerRotationAndSide) {
  Layout l;
  l.PxClipL = 1;
  l.PxClipR = 2;
  l.PxClipT = 3;
  l.PxClipB = 4;
  struct Case {
    int rotation;
    bool back;
    Skips want;
  };
  const Case cases[] = {
      {1, false, {2, 1, 4, 3, 1}}, {2, false, {3, 4, 2, 1, 2}}, {3, false, {1, 2, 3, 4, 3}},
      {4, false, {4, 3, 1, 2, 4}}, {1, true, {1, 2, 3, 4, 3}},  {2, true, {4, 3, 1, 2, 4}},
      {3, true, {2, 1, 4, 3, 1}},  {4, true, {3, 4, 2, 1, 2}},
  };
  for (const Case& c : cases) {
    auto s = SkipParams(l, c.rotation, c.back);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(*s, c.want) << c.rotation << (c.back ? " back" : " front");
  }
  for (int bad : {0, 5}) {
    auto s = SkipParams(l, bad, false);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().className(), "ValueError");
  }
}

TEST(CountBitsTest, RotatedImagesKeepTheLegacyTailQuirks) {
  // 12 pixels wide: one whole byte and 4 valid bits of a second one. Left
  // skip 2, right skip 1: whole-byte bits 2..6 count per column; the tail
  // adds to its columns when any valid bit of the tail byte is set, and the
  // row count takes the first byte under the tail's valid-bit mask (F0).
  const Bytes pixels = {0xFF, 0x80,   // all of byte 0; the first tail bit
                        0x20, 0x0F,   // bit 2; only padding in the tail
                        0x01, 0x10};  // bit 7 (skipped); a tail bit
  const Skips skips{2, 1, 0, 0, 3};
  auto c = CountBits(pixels, 12, 3, skips, 1, true);
  ASSERT_TRUE(c.has_value()) << c.error().message();
  EXPECT_EQ(c->ColCounts, (std::vector<int64_t>{2, 1, 1, 1, 1, 2, 2, 2, 2, 0, 0, 0}));
  EXPECT_EQ(c->RowCounts, (std::vector<int64_t>{4, 1, 0}));

  auto flat = CountBits(pixels, 12, 3, skips, 1, false);
  ASSERT_TRUE(flat.has_value());
  EXPECT_EQ(flat->ColCounts, std::vector<int64_t>(12, 0));
  EXPECT_EQ(flat->RowCounts, (std::vector<int64_t>{4, 1, 0}));
}

TEST(CountBitsTest, StoreModesPlaceRowsByTheirSkip) {
  // 16 pixels wide, row y has y + 1 bits set in its second byte; the first
  // byte is full but outside the range whenever Left > 0.
  const Bytes pixels = {0xFF, 0x01, 0xFF, 0x03, 0xFF, 0x07, 0xFF, 0x0F};
  struct Case {
    Skips skips;
    std::vector<int64_t> want;
  };
  const Case cases[] = {
      {{1, 0, 0, 0, 1}, {2, 3, 4, 0}},  // mode 1 stores row y at y - Left
      {{1, 0, 0, 1, 4}, {2, 3, 4, 0}},  // mode 4 at y - Bottom
      {{1, 0, 1, 1, 2}, {2, 3, 4, 0}},  // modes 2 and 3 at y - Top, rows Top..height - Bottom
      {{1, 0, 0, 2, 3}, {1, 2, 3, 0}}, {{0, 8, 0, 0, 3}, {8, 8, 8, 8}},  // right skip of a whole byte
  };
  for (const Case& c : cases) {
    auto r = CountBits(pixels, 16, 4, c.skips, 1, false);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->RowCounts, c.want) << "mode " << c.skips.Mode;
  }
}

class AverageKeysTest : public ::testing::Test {
 protected:
  AverageKeysTest() {
    layout_.KeyPxFirst = layout_.KeyPxNormal = layout_.KeyPxLast = 2;
    layout_.DivFirst = layout_.DivLast = 2;
    layout_.PrintPx = 100;
    layout_.KeysPx = 6;
    press_.TotalKeys = 3;
    range_.Start = 1;
    range_.End = 3;
    range_.Step = 1;
    range_.RowStart = 1;
    range_.RowEnd = 1;
  }
  common::Result<KeyResult> Average(const std::vector<int64_t>& counts, bool rotated = false) {
    return AverageKeys(counts, layout_, press_, range_, rotated, 100, 100);
  }
  Layout layout_;
  PressSettings press_;
  KeyRange range_;
};

TEST_F(AverageKeysTest, WalkStartsAtRowStartAndStopsAtRowEnd) {
  auto r = Average({10, 20, 30, 40, 50, 60, 70});
  ASSERT_TRUE(r.has_value()) << r.error().message();
  // Key 1 from row 1: 10. Key 2: 20 + 30. Key 3 up to row 1: 40; the 50 is
  // consumed and dropped.
  ASSERT_EQ(r->Sums.size(), 3u);
  EXPECT_EQ(r->Sums[0].Sum, 10u);
  EXPECT_EQ(r->Sums[1].Sum, 50u);
  EXPECT_EQ(r->Sums[2].Sum, 40u);
  EXPECT_EQ(r->Sums[1].Quot, 25);
  EXPECT_EQ(r->Floats, (std::vector<double>{0, 5.5, 25.5, 20.5}));
  EXPECT_EQ(r->RowsRead, 5);
  EXPECT_EQ(r->TotalPercent, 17);  // 100 * 100 / 6 / 100 + 0.5
}

TEST_F(AverageKeysTest, SeparatorEndsTheWalkUnlessRotated) {
  press_.ResidualInkLevel = 7;
  layout_.KeyPxNormal = 0;  // key 2 has no width: stored as 0
  const std::vector<int64_t> counts = {10, kCountSeparator, 5};
  auto r = Average(counts);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  // Key 1 takes 10; key 3 meets the separator and gets nothing.
  EXPECT_EQ(r->Floats, (std::vector<double>{0, 5.5, 0, 0.5}));
  EXPECT_EQ(r->RowsRead, 2);
  ASSERT_EQ(r->Sums.size(), 2u);  // the zero-width key is not summed

  // Rotated sequences have no separator, so such a count is too large.
  auto rotated = Average(counts, true);
  ASSERT_FALSE(rotated.has_value());
  EXPECT_EQ(rotated.error().message(), "Coverage count exceeds image size (resource 0xa1f2)");
}

TEST_F(AverageKeysTest, Failures) {
  auto big = Average({10, 101});
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().className(), "ValueError");
  EXPECT_EQ(big.error().message(), "Coverage count exceeds image size (resource 0xa1f2)");

  layout_.DivFirst = 0;
  auto div = Average({1, 2, 3});
  ASSERT_FALSE(div.has_value());
  EXPECT_EQ(div.error().className(), "ZeroDivisionError");
  EXPECT_EQ(div.error().message(), "DIV by a zero key width in FUN_0040f670 0x40f926");

  layout_.DivFirst = 2;
  layout_.PrintPx = 0;
  EXPECT_EQ(Average({1, 2, 3}).error().message(), "division by zero");

  // A walk over millions of keys cannot come from a press; it is refused
  // instead of filling memory.
  layout_.PrintPx = 100;
  range_.End = BigInt(1) << 40;
  auto runaway = Average({1, 2, 3});
  ASSERT_FALSE(runaway.has_value());
  EXPECT_EQ(runaway.error().className(), "ValueError");
}

TEST_F(AverageKeysTest, HugeRowOffsetsWalkExactly) {
  range_.Start = 3;
  range_.End = 1;
  range_.Step = -1;
  range_.RowStart = BigInt(1) << 70;  // counts down from far above the key width
  auto r = Average({1, 2, 3, 4});
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->RowsRead, 4);
  ASSERT_EQ(r->Sums.size(), 3u);
  EXPECT_EQ(r->Sums[0].Sum, 10u);  // key 3 takes everything
  EXPECT_EQ(r->Sums[1].Sum, 0u);
}

TEST(PostProcessTest, IndexErrorsAndRangeReduction) {
  PressSettings p;
  p.TotalKeys = 3;
  auto short_list = PostProcess({0, 1}, p);
  ASSERT_FALSE(short_list.has_value());
  EXPECT_EQ(short_list.error().className(), "IndexError");
  EXPECT_EQ(short_list.error().message(), "list index out of range");

  // Range ends are reduced to 16 bits: 65636 reads as 100.
  p.RangeEnd = 65636;
  auto r = PostProcess({0, 50.5, 20, 101.25}, p);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (std::vector<double>{0, 50.5, 20, 101.25}));
}

TEST(CacheBytesTest, OrderBySideAndTruncation) {
  PressSettings p;
  p.TotalKeys = 3;
  const std::vector<double> floats = {0, 1.9, 258.5, -1.5};
  struct Case {
    bool front, key1_left, back_first_left;
    Bytes want;
  };
  const Case cases[] = {
      {true, true, false, {1, 2, 255}},  // 258 and -1 keep their low 8 bits
      {true, false, false, {255, 2, 1}},
      {false, true, false, {1, 2, 255}},  // the back runs left to right by default
      {false, true, true, {255, 2, 1}},
  };
  for (const Case& c : cases) {
    p.Key1IsLeftmost = c.key1_left;
    p.BackFirstKeyLeft = c.back_first_left;
    auto b = CacheBytes(floats, p, c.front);
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(*b, c.want);
  }
  EXPECT_EQ(CacheBytes({0, 1}, p, true).error().className(), "IndexError");
  EXPECT_EQ(CacheBytes({0, NAN, 1, 1}, p, true).error().className(), "ValueError");
}

}  // namespace
}  // namespace inkhaven::coverage
