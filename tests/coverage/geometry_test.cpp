#include "coverage/geometry.hpp"

#include <cfloat>
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "carried_texts.hpp"
#include "coverage/settings.hpp"

namespace inkhaven::coverage {
namespace {

using test::kCarriedCfg;
using test::kCarriedHw;
using test::Replaced;
using test::WithCfgValue;

constexpr Rational k50_8{508, 10};

struct Parsed {
  HwOptions hw;
  PressSettings press;
};

Parsed Read(std::string_view hw_text, std::string_view cfg_text) {
  auto s = SettingsFromText(hw_text, cfg_text, "FJOBC00.TIF");
  EXPECT_TRUE(s.has_value()) << s.error().message();
  return {s->Hw, s->Press};
}

TEST(LayoutTest, CarriedConfigurationAndExtractorImage) {
  const Parsed s = Read(kCarriedHw, kCarriedCfg);
  auto l = ComputeLayout(s.hw, s.press, 800, 1040, k50_8, k50_8);
  ASSERT_TRUE(l.has_value()) << l.error().message();
  EXPECT_EQ(l->ExtH, 520);
  EXPECT_EQ(l->ExtV, 400);
  EXPECT_EQ(l->X0mm, -5);
  EXPECT_EQ(l->ClipL, 8);
  EXPECT_EQ(l->ClipR, 8);
  EXPECT_EQ(l->ClipT, 15);
  EXPECT_EQ(l->ClipB, 35);
  EXPECT_EQ(l->PxClipL, 16);
  EXPECT_EQ(l->PxClipR, 16);
  EXPECT_EQ(l->PxClipT, 30);
  EXPECT_EQ(l->PxClipB, 70);
  EXPECT_EQ(l->KeyPxFirst, 63);
  EXPECT_EQ(l->KeyPxNormal, 63);
  EXPECT_EQ(l->KeyPxLast, 63);
  EXPECT_EQ(l->DivFirst, 63);
  EXPECT_EQ(l->DivLast, 63);
  EXPECT_EQ(l->PlatePx, 1020);
  EXPECT_EQ(l->PrintPx, 700);
  EXPECT_EQ(l->KeysPx, 1008);
  EXPECT_EQ(l->Rect, (std::array<int64_t, 4>{-10, 30, 1030, 830}));
}

TEST(LayoutTest, KomoriKeysSpanThePlateInsideMarginsAndVoids) {
  std::string cfg = WithCfgValue(kCarriedCfg, "IDG_OUTPUT_FORMAT", "komori");
  cfg = WithCfgValue(cfg, "PLATE_LEFT_VOID_AREA", "5.00");
  const Parsed s = Read(kCarriedHw, cfg);
  auto l = ComputeLayout(s.hw, s.press, 800, 1040, k50_8, k50_8);
  ASSERT_TRUE(l.has_value()) << l.error().message();
  // 1020 plate pixels less 2.5 mm (5 px) on the right and 7.5 mm (15 px) on the left.
  EXPECT_EQ(l->KeysPx, 1000);
}

TEST(LayoutTest, Refusals) {
  struct Case {
    const char* name;
    std::string cfg;
    Rational x, y;
    const char* cls;
    const char* message;
  };
  const Case cases[] = {
      {"zero divisors", std::string(kCarriedCfg), {0, 0}, {0, 0}, "ValueError", "Resolution divisors are set to zero."},
      // Only the low 32 bits of a divisor count.
      {"divisor 2^32",
       std::string(kCarriedCfg),
       {508, int64_t{1} << 32},
       k50_8,
       "ValueError",
       "Resolution divisors are set to zero."},
      {"zero numerator", std::string(kCarriedCfg), {0, 10}, k50_8, "ZeroDivisionError", "division by zero"},
      {"edges beyond the plate", WithCfgValue(kCarriedCfg, "PLATE_TRAILING_EDGE", "370.5"), k50_8, k50_8, "ValueError",
       "Print area height is less than zero."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed s = Read(kCarriedHw, c.cfg);
    auto l = ComputeLayout(s.hw, s.press, 800, 1040, c.x, c.y);
    ASSERT_FALSE(l.has_value());
    EXPECT_EQ(l.error().className(), c.cls);
    EXPECT_EQ(l.error().message(), c.message);
  }
  // Leading plus trailing edge equal to the plate height leaves an empty
  // print area, which is allowed.
  const Parsed edge = Read(kCarriedHw, WithCfgValue(kCarriedCfg, "PLATE_TRAILING_EDGE", "370"));
  auto l = ComputeLayout(edge.hw, edge.press, 800, 1040, k50_8, k50_8);
  ASSERT_TRUE(l.has_value()) << l.error().message();
  EXPECT_EQ(l->PrintPx, 0);
}

TEST(KeyRangeTest, CarriedExampleWalksFromKey16DownToKey1) {
  const Parsed s = Read(kCarriedHw, kCarriedCfg);
  auto l = ComputeLayout(s.hw, s.press, 800, 1040, k50_8, k50_8);
  ASSERT_TRUE(l.has_value());
  auto kr = ComputeKeyRange(*l, s.press, s.hw, 2);
  ASSERT_TRUE(kr.has_value()) << kr.error().message();
  EXPECT_EQ(kr->Start, 16);
  EXPECT_EQ(kr->End, 1);
  EXPECT_EQ(kr->Step, -1);
  EXPECT_EQ(kr->RowStart, 63);
  EXPECT_EQ(kr->RowEnd, 0);
}

TEST(KeyRangeTest, WithoutRenumberingStartAndEndKeysShowThrough) {
  // Rotation codes other than 2 keep the first and last key as found: the
  // first key is (1, 0) because the image ends exactly 3 mm past the key
  // area, and the last key is (16, 63).
  const Parsed s = Read(kCarriedHw, kCarriedCfg);
  auto l = ComputeLayout(s.hw, s.press, 800, 1040, k50_8, k50_8);
  ASSERT_TRUE(l.has_value());
  auto kr = ComputeKeyRange(*l, s.press, s.hw, 3);
  ASSERT_TRUE(kr.has_value()) << kr.error().message();
  EXPECT_EQ(kr->Start, 1);
  EXPECT_EQ(kr->RowStart, 0);
  EXPECT_EQ(kr->End, 16);
  EXPECT_EQ(kr->RowEnd, 63);
  EXPECT_EQ(kr->Step, 1);
}

TEST(KeyRangeTest, UnequalKeyWidthsTestTheStartKeyForTheEndWidth) {
  // A 260 mm image placed 250 mm along a 510 mm plate, leftmost key 40 mm
  // (80 px), rightmost 25 mm (50 px). Before renumbering the image covers
  // keys 1 (from row 0) to 9 (row 40). After it, the walk starts at key 16;
  // the end key is 8, not 1, yet the end width is the leftmost width because
  // the start key equals the key count: 80 - 40 = 40 (63 - 40 = 23 otherwise).
  const std::string hw =
      Replaced(Replaced(kCarriedHw, "-gap tl 30.00 0.00", "-gap tl 30.00 250.00"), "-autocentre vh", "-autocentre v");
  std::string cfg = WithCfgValue(kCarriedCfg, "LEFTMOST_KEY_WIDTH", "40.00");
  cfg = WithCfgValue(cfg, "RIGHTMOST_KEY_WIDTH", "25.00");
  const Parsed s = Read(hw, cfg);
  auto l = ComputeLayout(s.hw, s.press, 800, 520, k50_8, k50_8);
  ASSERT_TRUE(l.has_value()) << l.error().message();
  EXPECT_EQ(l->ClipL, 0);
  EXPECT_EQ(l->ClipR, 9.5);
  EXPECT_EQ(l->KeyPxFirst, 80);
  EXPECT_EQ(l->KeyPxLast, 50);
  EXPECT_EQ(l->KeysPx, 14 * 63 + 80 + 50);
  EXPECT_EQ(l->Rect, (std::array<int64_t, 4>{500, 30, 1020, 830}));

  auto before = ComputeKeyRange(*l, s.press, s.hw, 3);
  ASSERT_TRUE(before.has_value()) << before.error().message();
  EXPECT_EQ(before->Start, 1);
  EXPECT_EQ(before->RowStart, 0);
  EXPECT_EQ(before->End, 9);
  EXPECT_EQ(before->RowEnd, 40);

  auto kr = ComputeKeyRange(*l, s.press, s.hw, 2);
  ASSERT_TRUE(kr.has_value()) << kr.error().message();
  EXPECT_EQ(kr->Start, 16);
  EXPECT_EQ(kr->End, 8);
  EXPECT_EQ(kr->Step, -1);
  EXPECT_EQ(kr->RowStart, 80);
  EXPECT_EQ(kr->RowEnd, 40);
}

TEST(KeyRangeTest, ZeroPlateLengthFails) {
  Parsed s = Read(kCarriedHw, kCarriedCfg);
  auto l = ComputeLayout(s.hw, s.press, 800, 1040, k50_8, k50_8);
  ASSERT_TRUE(l.has_value());
  s.hw.PlateSize[1] = 0;
  auto kr = ComputeKeyRange(*l, s.press, s.hw, 2);
  ASSERT_FALSE(kr.has_value());
  EXPECT_EQ(kr.error().className(), "ZeroDivisionError");
  EXPECT_EQ(kr.error().message(), "division by zero");
}

TEST(ImageRectTest, FlagsAndOrientation) {
  // 800 x 1040 image, plate 1020 x 800 px, gaps G1 = 10 and G0 = 60.
  struct Case {
    int rotation;
    unsigned flags;
    bool flip, mirror;
    std::array<int64_t, 4> want;
  };
  const Case cases[] = {
      {2, 0b0011, false, false, {-5, 30, 1035, 830}},   // centred both ways
      {2, 0b0000, false, false, {10, 60, 1050, 860}},   // gaps from top left
      {2, 0b0100, false, false, {-30, 60, 1010, 860}},  // gap from the right
      {2, 0b1000, false, false, {10, -60, 1050, 740}},  // gap from the bottom
      {2, 0b0110, false, false, {-15, 60, 1025, 860}},  // centred, gap counted from the right
      {3, 0b0000, false, false, {10, 60, 810, 1100}},   // unrotated: width along the keys
      {3, 0b0000, true, false, {810, 60, 10, 1100}},    // flipped
      {1, 0b0000, false, false, {810, 60, 10, 1100}},   // 180 degrees, not flipped
      {1, 0b0000, true, false, {10, 60, 810, 1100}},
      {4, 0b0000, false, true, {1050, 60, 10, 860}},  // 270 degrees, mirrored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "rotation " << c.rotation << " flags " << c.flags);
    EXPECT_EQ(detail::imageRect(c.rotation, 800, 1040, c.flags, c.flip, c.mirror, 1020, 800, 10, 60), c.want);
  }
}

TEST(MmToPxTest, RoundsHalfUpTowardZeroAndWrapsTo32Bits) {
  struct Case {
    double mm;
    Rational res;
    int64_t want;
  };
  const Case cases[] = {
      {31.5, k50_8, 63},
      {8, k50_8, 16},                              // 16.5 truncated
      {-8, k50_8, -15},                            // -15.5 truncated toward zero
      {31.5, {508 + (int64_t{1} << 32), 10}, 63},  // only the low 32 bits of n
      {1e10, {254, 10}, 1410065408},               // 10^10 wrapped to 32 bits
      {0, {0, 1}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mm);
    auto px = MmToPx(c.mm, c.res);
    ASSERT_TRUE(px.has_value()) << px.error().message();
    EXPECT_EQ(*px, c.want);
  }
  auto zero = MmToPx(1, {508, 0});
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().className(), "ZeroDivisionError");
  auto inf = MmToPx(INFINITY, k50_8);
  ASSERT_FALSE(inf.has_value());
  EXPECT_EQ(inf.error().className(), "OverflowError");
}

TEST(F32Test, RoundsToNearestEvenAndRefusesOverflow) {
  const double ulp = std::ldexp(1.0, -23);
  EXPECT_EQ(*F32(1 + ulp / 2), 1.0);              // tie goes to the even neighbour
  EXPECT_EQ(*F32(1 + 3 * ulp / 2), 1 + 2 * ulp);  // ... in both directions
  EXPECT_EQ(*F32(0.1), static_cast<double>(0.1f));
  EXPECT_EQ(*F32(std::nextafter(3.4028235677973366e38, 0.0)), FLT_MAX);
  EXPECT_TRUE(std::isinf(*F32(-INFINITY)));
  EXPECT_TRUE(std::isnan(*F32(NAN)));
  for (double big : {3.4028235677973366e38, -1e39}) {
    auto r = F32(big);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().className(), "OverflowError");
    EXPECT_EQ(r.error().message(), "float too large to pack with f format");
  }
}

TEST(BigDivisionTest, TruncatesTowardZero) {
  struct Case {
    int a, b, mod, div;
  };
  for (const Case& c : {Case{7, 2, 1, 3}, Case{-7, 2, -1, -3}, Case{7, -2, 1, -3}, Case{-7, -2, -1, 3}}) {
    EXPECT_EQ(*cmodBig(c.a, c.b), c.mod) << c.a << " % " << c.b;
    EXPECT_EQ(*cdivBig(c.a, c.b), c.div) << c.a << " / " << c.b;
  }
  EXPECT_EQ(*cmodF(-7.9, 2.5), -1);  // -7 % 2
  EXPECT_EQ(cmodBig(1, 0).error().message(), "division by zero");
  EXPECT_EQ(cdivBig(1, 0).error().className(), "ZeroDivisionError");
  EXPECT_EQ(cmodF(5, 0.5).error().className(), "ZeroDivisionError");  // 0.5 truncates to 0
  EXPECT_EQ(cmodF(NAN, 1).error().className(), "ValueError");
}

}  // namespace
}  // namespace inkhaven::coverage
