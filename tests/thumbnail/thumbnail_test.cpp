/*
 * Checks how a picture is sampled down to a bottom-up bitmap: its size and row stride, the source
 * index behind each output row and column, the four sampling orders, the packing of pixels and the
 * refusals. The tests work outwards, from the size and index helpers to SampleDIB and then
 * MakeDIB, which picks a sampling type from angle and side and samples a given source or, without
 * one, the ink planes. Small sources defined here let the expected pixels be worked out by hand. A
 * MakeDIB result has two layers: an error or a success, and within a success a bitmap or nothing.
 */
#include "thumbnail/thumbnail.hpp"

#include <cmath>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace inkhaven::thumbnail {
namespace {

// A source whose pixel names its own position: blue = column, green = row.
class GridSource : public Source {
 public:
  GridSource(int64_t width, int64_t height) : width_(width), height_(height) {}
  int64_t Width() const override { return width_; }
  int64_t Height() const override { return height_; }
  // Channels come in the order blue, green, red. Column and row are cut to eight bits, so
  // positions can be read back only from sources of up to 256 by 256; the 800 x 1040 source below
  // serves for size checks alone.
  std::array<uint8_t, 3> Pixel(int64_t row, int64_t column) const override {
    EXPECT_TRUE(row >= 0 && row < height_ && column >= 0 && column < width_)
        << "sampled outside the source at " << row << "," << column;
    return {static_cast<uint8_t>(column), static_cast<uint8_t>(row), 0x40};
  }

 private:
  int64_t width_, height_;
};

// (source row, source column) of every DIB pixel, bottom row first.
std::vector<std::vector<std::pair<int, int>>> Positions(const DIB& dib) {
  // Reads three bytes a pixel, so it fits 24-bit DIBs only.
  std::vector<std::vector<std::pair<int, int>>> out(dib.Height);
  for (int64_t r = 0; r < dib.Height; ++r) {
    for (int64_t c = 0; c < dib.Width; ++c) {
      // Stride leads to the next row, not Width * 3, because rows are padded to four bytes: 3
      // pixels fill 9 bytes of a 12-byte row.
      const char* px = dib.Pixels.data() + r * dib.Stride + c * 3;
      // Without the cast to uint8_t, a platform with signed char would turn position 200 into -56.
      out[r].emplace_back(static_cast<uint8_t>(px[1]), static_cast<uint8_t>(px[0]));
    }
  }
  return out;
}

// One byte a pixel, w * h in all. 255 means no ink and 0 full ink: a black plane of 255 mixes to
// near white below, one of 0 to black.
SeparationPlane Plane(std::string name, int64_t w, int64_t h, uint8_t value) {
  return SeparationPlane{std::move(name), w, h, std::string(w * h, static_cast<char>(value))};
}

TEST(Thumbnail, ScaleBringsTheLongerSideToTheMaximum) {
  struct Case {
    int64_t w, h, max;
    double scale;
    int64_t nw, nh;
  } cases[] = {
      {800, 1040, 300, 1040.0 / 300, 230, 300},
      {1040, 800, 300, 1040.0 / 300, 300, 230},
      {800, 1040, 0, 1, 800, 1040},
      {120, 80, 300, 1, 120, 80},
      {600, 300, 300, 2, 300, 150},
  };
  // For 800 x 1040 at 300 the scale is 3.4667 and the short side 800 / 3.4667 = 230.77, cut to 230
  // and not rounded up. A maximum of 0 sets no limit, and 120 x 80 already fits, so it keeps scale
  // 1 instead of being enlarged.
  for (const auto& c : cases) {
    auto s = ScaleAndSize(c.w, c.h, c.max);
    ASSERT_TRUE(s.has_value());
    EXPECT_DOUBLE_EQ(s->Scale, c.scale);
    EXPECT_EQ(s->Width, c.nw) << c.w << "x" << c.h;
    EXPECT_EQ(s->Height, c.nh) << c.w << "x" << c.h;
  }
}

TEST(Thumbnail, RowStride) {
  // Rows end on a four-byte boundary: 230 bytes become 232, 230 * 3 = 690 become 692, and 300
  // needs no padding.
  EXPECT_EQ(RowStride(230, 8), 232);
  EXPECT_EQ(RowStride(230, 24), 692);
  EXPECT_EQ(RowStride(300, 8), 300);
}

TEST(Thumbnail, RowsCarryTheFractionWhileColumnsAddTheScale) {
  const double scale = 1040.0 / 300;
  auto rows = SourceRows(300, scale);
  auto cols = SourceColumns(300, scale);
  ASSERT_TRUE(rows.has_value() && cols.has_value());
  EXPECT_EQ(std::vector<int64_t>(rows->begin(), rows->begin() + 8),
            (std::vector<int64_t>{0, 3, 6, 10, 13, 17, 20, 24}));
  EXPECT_EQ(std::vector<int64_t>(cols->begin(), cols->begin() + 8),
            (std::vector<int64_t>{0, 3, 6, 10, 13, 17, 20, 24}));
  // Rounding makes the two differ by one at some indexes.
  EXPECT_EQ((*rows)[90], 312);
  // Index 90 lies at 90 * 1040 / 300 = 312 exactly. Adding the rounded scale 90 times ends just
  // below that and is cut to 311, so one method cannot replace the other.
  EXPECT_EQ((*cols)[90], 311);
  // 299 * 3.4667 = 1036.53, cut to 1036, which is still inside the 1040 source rows.
  EXPECT_EQ(rows->back(), 1036);
  // A count of zero or less gives an empty list, not an error.
  EXPECT_TRUE(SourceColumns(0, scale)->empty());
  EXPECT_TRUE(SourceColumns(-3, scale)->empty());

  // NaN has no integer value to cut to, so the result must be an error and not a list of indexes.
  auto nan = SourceRows(2, std::nan(""));
  ASSERT_FALSE(nan.has_value());
  EXPECT_EQ(nan.error().className(), "ValueError");
}

TEST(Thumbnail, EachSamplingTypeMapsDibPixelsToSourcePositions) {
  using Row = std::vector<std::pair<int, int>>;
  // Unequal sides make a quarter turn visible: types 1 and 3 give a DIB 2 wide and 3 high, types 0
  // and 2 keep 3 by 2. Type 2 starts with the last source row, which a bottom-up DIB shows
  // upright.
  GridSource src(3, 2);
  struct Case {
    int type;
    std::vector<Row> want;  // (row, column) of the source, DIB row 0 first
  } cases[] = {
      // Never column 0: the first two DIB columns both take the last one.
      {0, {{{0, 2}, {0, 2}, {0, 1}}, {{1, 2}, {1, 2}, {1, 1}}}},
      {1, {{{0, 0}, {1, 0}}, {{0, 1}, {1, 1}}, {{0, 2}, {1, 2}}}},
      {2, {{{1, 0}, {1, 1}, {1, 2}}, {{0, 0}, {0, 1}, {0, 2}}}},
      {3, {{{1, 2}, {0, 2}}, {{1, 1}, {0, 1}}, {{1, 0}, {0, 0}}}},
  };
  for (const auto& c : cases) {
    auto dib = SampleDIB(src, c.type, 0, 24);
    ASSERT_TRUE(dib.has_value());
    EXPECT_EQ(Positions(*dib), c.want) << "type " << c.type;
    EXPECT_EQ(dib->Stride, RowStride(dib->Width, 24));
    EXPECT_EQ(static_cast<int64_t>(dib->Pixels.size()), dib->Height * dib->Stride);
  }
}

TEST(Thumbnail, RowsInMemorySampleAsPixelByPixel) {
  // The same bytes offered with and without rows in memory.
  class Bytes : public Source {
   public:
    Bytes(int64_t w, int64_t h, bool rows) : w_(w), h_(h), rows_(rows), bytes_(static_cast<size_t>(w * h * 3), 0) {
      // The values vary from byte to byte (0, 7, 14, 21, 28, 36, ...), so a wrong row, column or
      // channel order shows up in the comparison.
      for (size_t i = 0; i < bytes_.size(); ++i) bytes_[i] = static_cast<uint8_t>(i * 7 + i / 5);
    }
    int64_t Width() const override { return w_; }
    int64_t Height() const override { return h_; }
    std::array<uint8_t, 3> Pixel(int64_t row, int64_t column) const override {
      const uint8_t* p = bytes_.data() + (row * w_ + column) * 3;
      return {p[0], p[1], p[2]};
    }
    // A null row sends the sampler to Pixel(). Both routes must give the same bytes, padding
    // included.
    const uint8_t* Row(int64_t row) const override { return rows_ ? bytes_.data() + row * w_ * 3 : nullptr; }

   private:
    int64_t w_, h_;
    bool rows_;
    std::vector<uint8_t> bytes_;
  };
  // The first two sizes shrink by 13/7 and 13/5, so indexes are cut from fractions; the third
  // stays unscaled.
  for (auto [w, h, maximum] : {std::tuple{13, 9, 7}, {9, 13, 5}, {5, 4, 0}}) {
    const Bytes with(w, h, true), without(w, h, false);
    for (int type = 0; type < 4; ++type) {
      for (int64_t bits : {8, 24}) {
        auto a = SampleDIB(with, type, maximum, bits);
        auto b = SampleDIB(without, type, maximum, bits);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->Pixels, b->Pixels) << w << "x" << h << " type " << type << " bits " << bits;
      }
    }
  }
}

TEST(Thumbnail, EightBitPixelsArePaletteIndexes) {
  class Flat : public Source {
   public:
    int64_t Width() const override { return 2; }
    int64_t Height() const override { return 1; }
    std::array<uint8_t, 3> Pixel(int64_t, int64_t) const override { return {0xFF, 0x80, 0xC0}; }
  } flat;
  // Blue 0xFF, green 0x80 and red 0xC0 give the bits 11, 100 and 111, together 0xE7. Two such
  // pixels leave two padding bytes, hence the explicit length in the expected string.
  auto dib = SampleDIB(flat, 2, 0, 8);
  ASSERT_TRUE(dib.has_value());
  EXPECT_EQ(dib->Stride, 4);
  // red top two bits, green next three, blue low three; padding stays zero
  EXPECT_EQ(dib->Pixels, std::string("\xE7\xE7\0\0", 4));
}

TEST(Thumbnail, CompositeSizeAtMaximum300) {
  GridSource src(800, 1040);
  auto upright = MakeDIB({}, true, 300, 8, 0, false, &src);
  ASSERT_TRUE(upright.has_value() && upright->has_value());
  EXPECT_EQ((*upright)->Width, 230);
  EXPECT_EQ((*upright)->Height, 300);
  EXPECT_EQ((*upright)->Stride, 232);
  EXPECT_EQ((*upright)->Pixels.size(), 232u * 300);

  // A quarter turn swaps the finished sides, 230 x 300 becoming 300 x 230.
  auto turned = MakeDIB({}, true, 300, 8, 90, false, &src);
  ASSERT_TRUE(turned.has_value() && turned->has_value());
  EXPECT_EQ((*turned)->Width, 300);
  EXPECT_EQ((*turned)->Height, 230);
}

TEST(Thumbnail, AngleAndSideChooseTheSamplingType) {
  GridSource src(3, 2);
  struct Case {
    int64_t angle;
    bool back;
    int type;
  } cases[] = {{0, false, 0}, {90, false, 1}, {180, false, 2}, {270, false, 3},
               {0, true, 2},  {90, true, 3},  {180, true, 0},  {270, true, 1}};
  // The type is angle / 90, with 2 added for the back, modulo 4: 270 on the back gives 3 + 2 = 5,
  // hence type 1.
  for (const auto& c : cases) {
    auto made = MakeDIB({}, true, 0, 24, c.angle, c.back, &src);
    auto sampled = SampleDIB(src, c.type, 0, 24);
    ASSERT_TRUE(made.has_value() && made->has_value() && sampled.has_value());
    EXPECT_EQ((*made)->Pixels, sampled->Pixels) << c.angle << (c.back ? " back" : " front");
  }
}

TEST(Thumbnail, OptionsThatAreRefusedOrFolded) {
  GridSource src(4, 4);
  auto twelve = MakeDIB({}, true, 0, 12, 0, false, &src);
  ASSERT_TRUE(twelve.has_value() && twelve->has_value());
  EXPECT_EQ((*twelve)->Bits, 8);
  auto thirty = MakeDIB({}, true, 0, 31, 0, false, &src);
  ASSERT_TRUE(thirty.has_value() && thirty->has_value());
  EXPECT_EQ((*thirty)->Bits, 24);

  // With the first switch off, the 16 bits and 45 degrees that are refused below go unexamined:
  // the call succeeds and holds no DIB.
  auto disabled = MakeDIB({}, false, 300, 16, 45, false, nullptr);
  ASSERT_TRUE(disabled.has_value());
  EXPECT_FALSE(disabled->has_value());

  struct Case {
    int64_t bits, angle;
    std::string want;
  } cases[] = {
      {16, 0, "Only NUMBER_OF_BITS 8..15 (8-bit) or 24..31 (24-bit) are consistent in FUN_00421fb0"},
      {-8, 0, "NUMBER_OF_BITS must not be negative"},
      {8, 45, "rotate must be 0, 90, 180 or 270"},
  };
  // Each case breaks one rule only, so the expected text does not depend on the order of the
  // checks.
  for (const auto& c : cases) {
    auto r = MakeDIB({}, true, 300, c.bits, c.angle, false, &src);
    ASSERT_FALSE(r.has_value()) << c.want;
    EXPECT_EQ(r.error().className(), "ValueError");
    EXPECT_EQ(r.error().message(), c.want);
  }
}

TEST(Thumbnail, PreviewImageMixesProcessPlanes) {
  auto blank = NewPreviewImage({Plane("Black", 2, 2, 255)});
  ASSERT_TRUE(blank.has_value());
  // Bare paper mixes to 253 and not 255.
  EXPECT_EQ(blank->Pixel(1, 1), (std::array<uint8_t, 3>{253, 253, 253}));

  auto black = NewPreviewImage({Plane("black", 2, 2, 0)});
  ASSERT_TRUE(black.has_value());
  EXPECT_EQ(black->Pixel(0, 1), (std::array<uint8_t, 3>{0, 0, 0}));

  auto cyan = NewPreviewImage({Plane("CYAN", 1, 1, 0), Plane("Yellow", 1, 1, 255)});
  ASSERT_TRUE(cyan.has_value());
  EXPECT_EQ(cyan->Pixel(0, 0), (std::array<uint8_t, 3>{207, 162, 28}));

  // Sampled from the planes when no source is given: white is palette index 0xFF.
  auto dib = MakeDIB({Plane("Magenta", 3, 3, 255)}, true, 300, 8, 0, false, nullptr);
  ASSERT_TRUE(dib.has_value() && dib->has_value());
  // 253 keeps its top bits set, so red 3, green 7 and blue 7 pack to 0xFF. The fourth byte of each
  // row is padding and is left out.
  EXPECT_EQ((*dib)->Pixels.substr(0, 3), "\xFF\xFF\xFF");
}

TEST(Thumbnail, PreviewImageRefusesPlanesItCannotMix) {
  struct Case {
    std::vector<SeparationPlane> planes;
    std::string cls, want;
  } cases[] = {
      {{}, "ValueError", "No separations"},
      {{Plane("cyan", 2, 2, 0), Plane("CYAN", 2, 2, 0)},
       "ValueError",
       "Duplicate separation 'Cyan' (names match case-insensitively)"},
      {{Plane("PANTONE 123", 2, 2, 0)},
       "NotImplementedError",
       "Spot separation 'PANTONE 123': ROREdidivuri uses FUN_00408cf0.. with spot RGB values "
       "at this+0xf3.., which this module does not model"},
      {{SeparationPlane{"Yellow", 2, 2, "abc"}}, "ValueError", "Yellow: pixel count does not match 2x2"},
      {{Plane("Cyan", 2, 2, 0), Plane("Black", 2, 3, 0)}, "ValueError", "All separations must have the same size"},
  };
  // A duplicate is reported under the standard spelling, whichever way it was written. A spot ink
  // has its own error class, and "abc" fails because 2 x 2 needs four bytes.
  for (const auto& c : cases) {
    auto img = NewPreviewImage(c.planes);
    ASSERT_FALSE(img.has_value()) << c.want;
    EXPECT_EQ(img.error().className(), c.cls);
    EXPECT_EQ(img.error().message(), c.want);
  }
  // Letter case is ignored, but the whole name must match.
  EXPECT_EQ(ProcessName("mAgEnTa"), "Magenta");
  EXPECT_EQ(ProcessName("Magentas"), std::nullopt);
}

}  // namespace
}  // namespace inkhaven::thumbnail
