/*
 * Checks how parsed DEM data is turned into something to show: preview pixels as RGBA rows or PNG,
 * and the whole file as JSON. Some previews pass through the real writer and reader first, while
 * others are filled by hand to reach states the reader would refuse. The expected pixels follow
 * from three rules: stored rows run bottom to top, are padded to four bytes, and hold palette
 * indices or blue, green, red.
 */
#include "dem/describe.hpp"

#include <gtest/gtest.h>

namespace inkhaven::dem {
namespace {

// Sends the pixels through BuildPreviewBMP, BuildDEM and ParseDEM, so the result is what the
// reader really returns. The slots hold two characters to match the key count of 2. A failed step
// records a failure and ends in a default Preview.
Preview PreviewOf(int64_t width, int64_t height, int64_t bits, std::string pixels) {
  auto bmp = BuildPreviewBMP(width, height, pixels, bits);
  EXPECT_TRUE(bmp.has_value());
  auto dem = BuildDEM(0, 2, 7, {std::vector<int64_t>(12, 1), std::vector<int64_t>(12, 0)},
                      {std::vector<std::string>(12, "ab"), std::vector<std::string>(12, "cd")}, {bmp.value_or("")},
                      false, true);
  EXPECT_TRUE(dem.has_value());
  auto parsed = ParseDEM(dem.value_or(""));
  EXPECT_TRUE(parsed.has_value());
  return parsed ? parsed->Previews[0].value_or(Preview{}) : Preview{};
}

TEST(DemDescribe, PalettePreviewBecomesRgbRowsFromTheTop) {
  // Bottom row first in the file, four bytes per row.
  const std::string pixels(
      "\x00\xFF\xC0\x00"
      "\x07\x38\x01\x00",
      8);
  // Each stored row has 3 pixels and 1 padding byte, which must not appear in the output. Index
  // 0x07 sets only the blue bits, giving 224, and 0x38 only the green ones.
  auto rgba = PreviewRGBA(PreviewOf(3, 2, 8, pixels));
  ASSERT_TRUE(rgba.has_value()) << rgba.error().message();
  EXPECT_EQ(*rgba, (std::vector<uint8_t>{0, 0, 224, 255, 0,   224, 0,   255, 0,   0, 32, 255,  //
                                         0, 0, 0,   255, 255, 255, 255, 255, 192, 0, 0,  255}));
}

TEST(DemDescribe, BgrPreviewIsReordered) {
  const std::string pixels(
      "\x01\x02\x03\x00"
      "\x04\x05\x06\x00",
      8);
  auto rgba = PreviewRGBA(PreviewOf(1, 2, 24, pixels));
  ASSERT_TRUE(rgba.has_value());
  EXPECT_EQ(*rgba, (std::vector<uint8_t>{6, 5, 4, 255, 3, 2, 1, 255}));
  auto png = PreviewPNG(PreviewOf(1, 2, 24, pixels));
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1A\n");

  // The depth is changed after parsing, so PreviewRGBA itself has to refuse it.
  Preview odd = PreviewOf(1, 2, 24, pixels);
  odd.BitsPerPixel = 16;
  EXPECT_FALSE(PreviewRGBA(odd).has_value());
}

// Turns an error into an empty vector, so an empty result in the test below means refusal.
std::vector<uint8_t> Rgba(const Preview& p) { return PreviewRGBA(p).value_or(std::vector<uint8_t>{}); }

// Filled by hand because the reader refuses pixel data whose length does not match the size. The
// pixel with no stored byte comes out as four zeros, alpha included.
TEST(DemDescribe, RowsBottomUpPaletteAndShortData) {
  Preview p;
  p.Width = 2;
  p.Height = 2;
  p.BitsPerPixel = 8;
  // Stored rows are 4 bytes; the bottom row comes first. The top row is cut
  // after its first pixel.
  p.Pixels = std::string("\xFF\x09\0\0", 4) + std::string("\x41", 1);
  std::vector<uint8_t> rgba = Rgba(p);
  ASSERT_EQ(rgba.size(), 16u);
  // index 0x41 = 65: red 64, green 0, blue 32
  EXPECT_EQ(std::vector<uint8_t>(rgba.begin(), rgba.begin() + 8), (std::vector<uint8_t>{64, 0, 32, 255, 0, 0, 0, 0}));
  // bottom row: white, then index 9: red 0, green 32, blue 32
  EXPECT_EQ(std::vector<uint8_t>(rgba.begin() + 8, rgba.end()),
            (std::vector<uint8_t>{255, 255, 255, 255, 0, 32, 32, 255}));

  p.BitsPerPixel = 24;
  p.Width = 1;
  p.Height = 1;
  p.Pixels = "\x01\x02\x03";
  EXPECT_EQ(Rgba(p), (std::vector<uint8_t>{3, 2, 1, 255})) << "stored blue, green, red";
  p.BitsPerPixel = 4;
  EXPECT_TRUE(Rgba(p).empty());
}

TEST(DemDescribe, SizesOutsideOneTo4096AreNotShown) {
  Preview p;
  p.BitsPerPixel = 8;
  p.Pixels = std::string(8, '\x01');
  // The pair -4, -1 has a positive product, so each side has to be checked by itself and not just
  // the area.
  for (auto [w, h] : {std::pair<int64_t, int64_t>{4097, 1}, {1, 4097}, {0, 1}, {2, -2}, {-4, -1}}) {
    p.Width = w;
    p.Height = h;
    auto rgba = PreviewRGBA(p);
    ASSERT_FALSE(rgba.has_value()) << w << " x " << h;
    EXPECT_EQ(rgba.error().message(), fmt::format("a preview of {} x {} pixels cannot be shown", w, h));
  }
  p.Width = 4096;
  p.Height = 1;
  auto wide = PreviewRGBA(p);
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(wide->size(), 4096u * 4);
  EXPECT_EQ((*wide)[7 * 4 + 3], 255) << "the data holds eight pixels";
  EXPECT_EQ((*wide)[8 * 4 + 3], 0) << "the rest stays transparent";
}

TEST(DemDescribe, JsonNamesEveryPart) {
  auto bmp = BuildPreviewBMP(4, 1, std::string(4, '\x01'), 8).value();
  auto dem = BuildDEM(524, 2, 7, {std::vector<int64_t>(12, 1), std::vector<int64_t>(12, 0)},
                      {std::vector<std::string>(12, "ab"), std::vector<std::string>(12, "cd")}, {bmp}, false, true)
                 .value();
  auto parsed = ParseDEM(dem);
  ASSERT_TRUE(parsed.has_value());
  auto j = DescribeDEM(*parsed, false);
  EXPECT_EQ(j["header"]["pressCode"], 524);
  EXPECT_EQ(j["header"]["fileId"], 7);
  EXPECT_EQ(j["idBlocks"][0][11], 1);
  EXPECT_EQ(j["banks"][1][2], (common::Json{'c', 'd'}));
  EXPECT_EQ(j["previewLayout"], "pairs");
  EXPECT_EQ(j["previewIndex"][0]["offset"], 2440);
  EXPECT_EQ(j["previews"][0]["width"], 4);
  EXPECT_EQ(j["previews"][0]["fileBytes"], static_cast<int64_t>(bmp.size()));
  // A missing preview stays in the array as null, so the positions still match the index pairs.
  EXPECT_TRUE(j["previews"][1].is_null());
  EXPECT_FALSE(j.contains("spans"));
  auto with_spans = DescribeDEM(*parsed, true);
  ASSERT_EQ(with_spans["spans"].size(), parsed->Fields.size());
  EXPECT_EQ(with_spans["spans"][0]["name"], "header.press_code");
}

}  // namespace
}  // namespace inkhaven::dem
