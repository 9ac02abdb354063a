/*
 * Pins down three operations on a vbuf holding one byte per pixel: orient moves the pixels in
 * place as a four-number matrix says, invert turns each value v into 255 - v, and ditherBuf packs
 * the pixels into rows of bits, highest bit first. Dithering takes its thresholds from the
 * caller's MsvcRand, so the tests compare the generator's State as well as the bits. Some buffers
 * hold fewer bytes than their logical length, because absent bytes must count as zero.
 */
#include "extract/image.hpp"

#include <gtest/gtest.h>

#include "extract/legacy_crt.hpp"
#include "extract_test_util.hpp"

namespace inkhaven::extract {
namespace {

using test::Hex;
using test::Raises;

// With rows abc and def, a negative first number mirrors each row and a positive last number swaps
// the rows; a last number of zero does not. In {3, 5, 5, -2} the middle pair is ignored beside
// nonzero outer numbers, and a single nonzero middle number is no rotation.
TEST(OrientTest, MatrixDecidesTheTransform) {
  // A 3 x 2 image; rotations read it as 3 source rows of 2 bytes.
  struct Case {
    std::array<int64_t, 4> m;
    const char* code;
    const char* pixels;
  } cases[] = {
      {{3, 0, 0, -2}, "none", "abcdef"},  // the usual preview matrix
      {{3, 0, 0, 2}, "flip", "defabc"},  {{-3, 0, 0, -2}, "mirror", "cbafed"}, {{-3, 0, 0, 2}, "flip+mirror", "fedcba"},
      {{3, 0, 0, 0}, "none", "abcdef"},  {{3, 5, 5, -2}, "none", "abcdef"},    {{0, -1, 1, 0}, "cb10", "fdbeca"},
      {{0, 1, 1, 0}, "cbf0", "bdface"},  {{0, -1, -1, 0}, "ccb0", "ecafdb"},   {{0, 1, -1, 0}, "cd70", "acebdf"},
      {{0, 0, 1, 0}, "none", "abcdef"},  {{0, 1, 0, 0}, "none", "abcdef"},
  };
  // Seen as rows ab, cd, ef, the code cd70 reads the columns from the top, ace then bdf, while
  // cb10 starts with the right column and reads upwards, fdb then eca.
  for (const Case& c : cases) {
    // orient writes into the buffer, so each case needs a new one.
    vbuf buf("abcdef", 6);
    EXPECT_EQ(orient(buf, c.m, 3, 2), c.code) << c.code;
    EXPECT_EQ(buf.slice(0, 6), c.pixels) << c.code;
  }
}

TEST(OrientTest, RotationsHaveTheirLogLines) {
  EXPECT_EQ(RotationDescription("cb10"), "fastBTslowRL");
  EXPECT_EQ(RotationDescription("cbf0"), "fastBTslowLR");
  EXPECT_EQ(RotationDescription("ccb0"), "fastTBslowRL");
  EXPECT_EQ(RotationDescription("cd70"), "fastTBslowRL");
  EXPECT_EQ(RotationDescription("flip"), "");
}

// A flip needs two rows to swap, so 3 x 1 changes nothing. The other sizes have a side of zero or
// less and must not lead to any write.
TEST(OrientTest, DegenerateSizesLeaveTheBufferAlone) {
  struct Case {
    std::array<int64_t, 4> m;
    int64_t w, h;
  } cases[] = {
      {{1, 0, 0, 1}, 0, 2}, {{1, 0, 0, 1}, 3, 1}, {{-1, 0, 0, -1}, 3, 0}, {{-1, 0, 0, -1}, -3, 2},
      {{0, 1, 1, 0}, 0, 2}, {{0, 1, 1, 0}, 3, 0}, {{0, 1, 1, 0}, -3, -2},  // W x H is positive, W is not
  };
  for (const Case& c : cases) {
    vbuf buf("abcdef", 6);
    orient(buf, c.m, c.w, c.h);
    EXPECT_EQ(buf.slice(0, 6), "abcdef") << c.w << "x" << c.h;
  }
}

TEST(OrientTest, TransformBeyondTheBufferIsRefused) {
  vbuf buf("abcd", 4);
  // A 3 x 2 flip needs 6 bytes and the logical length is 4, so orient has to raise.
  auto err = Raises([&] { orient(buf, {3, 0, 0, 2}, 3, 2); });
  ASSERT_TRUE(err);
  EXPECT_TRUE(IsUnsupportedInput(*err));
  // Without a transform nothing is touched and nothing is refused.
  EXPECT_EQ(orient(buf, {3, 0, 0, -2}, 3, 2), "none");
}

TEST(InvertTest, InvertsUpToTheLogicalLength) {
  // Three bytes are present and the logical length is 5. The count of 100 is clamped to 5, so the
  // two absent bytes, read as zero, become FF as well.
  vbuf buf(test::Bytes({0, 1, 255}), 5);
  invert(buf, 100);
  EXPECT_EQ(Hex(buf.slice(0, 5)), "FF FE 00 FF FF");
  vbuf none("ab", 2);
  invert(none, -1);
  EXPECT_EQ(none.physical(), "ab");
}

// Indexes cover the range of MsvcRand::Rand, 0 to 32767. A bit is set when ink plus threshold
// reaches 128: ink 255 gets there even with -127, and ink 0 stops at 127.
TEST(DitherTest, ThresholdTable) {
  EXPECT_EQ(DitherThreshold(0), -127);
  EXPECT_EQ(DitherThreshold(1), -126);
  EXPECT_EQ(DitherThreshold(16384), 0);
  EXPECT_EQ(DitherThreshold(32767), 127);
}

TEST(DitherTest, SeedZeroDrawsThresholdIndexes38_7719_21238) {
  // Their thresholds are -126, -67 and 37: the pixels 254, 195 and 91 are
  // the least that set their bits, one less sets none.
  MsvcRand on{0};
  // 254 - 126, 195 - 67 and 91 + 37 are each exactly 128, so the top three bits are set, which is
  // E0.
  vbuf set(test::Bytes({254, 195, 91, 0, 0, 0, 0, 0}), 8);
  EXPECT_EQ(Hex(ditherBuf(set, 8, 1, on)), "E0");
  // A new generator with the same seed repeats the three thresholds; the first one has already
  // moved on by eight draws.
  MsvcRand off{0};
  vbuf clear(test::Bytes({253, 194, 90, 0, 0, 0, 0, 0}), 8);
  EXPECT_EQ(Hex(ditherBuf(clear, 8, 1, off)), "00");
}

TEST(DitherTest, PartialLastByteSetsOnlyItsFirstBitAndDrawsForEveryPixel) {
  vbuf full(std::string(20, '\xFF'), 20);  // full ink always sets its bit
  MsvcRand rng{7};
  // Ten pixels take two bytes per row. Pixel 8 is the top bit of the second byte and pixel 9 is
  // dropped, hence 80 and not C0. The dropped pixel still uses up a number, or the second row
  // would get other thresholds.
  EXPECT_EQ(Hex(ditherBuf(full, 10, 2, rng)), "FF 80 FF 80");
  MsvcRand expected{7};
  for (int i = 0; i < 20; ++i) expected.Rand();
  EXPECT_EQ(rng.State, expected.State);
}

TEST(DitherTest, EveryBitIsItsInkAgainstItsOwnNumber) {
  // Widths around the 16 pixels compared at once; the last row partly past
  // the bytes present (missing bytes are no ink).
  for (int64_t width : {1, 7, 8, 9, 15, 16, 17, 31, 33, 803}) {
    const int64_t height = 3;
    std::string px(static_cast<size_t>(width * height), '\0');
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<char>((i * 37 + i / 7) & 255);
    // For width 9 the logical length is 27 but 27 - 4 = 23 bytes are present, so the last four
    // pixels have no ink.
    vbuf buf(px.substr(0, px.size() - static_cast<size_t>(width / 2)), width * height);
    MsvcRand rng{static_cast<uint32_t>(width)};
    // Starts from the same seed as rng and feeds the pixel-by-pixel calculation below, which is
    // the reference for the result.
    MsvcRand plain{static_cast<uint32_t>(width)};
    const std::string got = ditherBuf(buf, width, height, rng);

    const int64_t row_bytes = (width + 7) / 8;
    std::string want(static_cast<size_t>(row_bytes * height), '\0');
    const std::string& have = buf.physical();
    for (int64_t y = 0; y < height; ++y) {
      for (int64_t x = 0; x < width; ++x) {
        const int64_t i = y * width + x;
        const int ink = i < static_cast<int64_t>(have.size()) ? static_cast<uint8_t>(have[static_cast<size_t>(i)]) : 0;
        // The draw happens before the test for dropped pixels, so plain advances once per pixel,
        // as rng must.
        const bool set = ink + DitherThreshold(plain.Rand()) >= 128;
        // Of a partial last byte only its first pixel counts.
        if (set && (x < width / 8 * 8 || x == width / 8 * 8)) {
          want[static_cast<size_t>(y * row_bytes + x / 8)] |= static_cast<char>(0x80 >> (x % 8));
        }
      }
    }
    EXPECT_EQ(Hex(got), Hex(want)) << width;
    EXPECT_EQ(rng.State, plain.State) << width;
  }
}

TEST(DitherTest, EmptyForDegenerateSizesAndIndexErrorForShortBuffers) {
  MsvcRand rng{1};
  vbuf buf("abcd", 4);
  EXPECT_EQ(ditherBuf(buf, 0, 4, rng), "");
  EXPECT_EQ(ditherBuf(buf, 4, -1, rng), "");
  // Degenerate sizes return before anything is drawn.
  EXPECT_EQ(rng.State, 1u);
  // Five pixels exceed the logical length of 4. That is an error, unlike bytes that are absent
  // within the logical length.
  auto err = Raises([&] { ditherBuf(buf, 5, 1, rng); });
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "IndexError: bytearray index out of range");
}

}  // namespace
}  // namespace inkhaven::extract
