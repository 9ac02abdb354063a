// Ink coverage per key: counts the inked pixels of a 1-bit separation image
// under each ink key and turns the counts into the key bytes of the DEM file,
// exactly as the legacy ink-duct program did.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "coverage/geometry.hpp"
#include "coverage/settings.hpp"

namespace inkhaven::coverage {

// Pixels left out at each side of the image, and the row-storing mode.
struct Skips {
  int64_t Left = 0, Right = 0, Top = 0, Bottom = 0;
  int64_t Mode = 0;  // 1..4
  bool operator==(const Skips&) const = default;
};

// One key of the walk.
struct KeySum {
  BigInt Key;
  uint32_t Sum = 0;  // ink pixels counted for the key
  int64_t Quot = 0;  // Sum divided by the key's divisor, rounded down
};

struct KeyResult {
  std::vector<double> Floats;  // index k for key k (1..TotalKeys); index 0 unused
  std::vector<double> RawFloats;
  std::vector<KeySum> Sums;  // in walking order
  int64_t TotalPercent = 0;
  int64_t RowsRead = 0;
};

// Everything one ink-duct run computes, with the key bytes at the end.
struct Result {
  std::vector<uint8_t> KeyBytes;  // TotalKeys bytes in the press's key order
  coverage::Layout Layout;
  coverage::KeyRange KeyRange;
  coverage::Skips Skips;
  std::vector<int64_t> RowCounts;
  std::vector<int64_t> ColCounts;
  KeyResult Keys;
  std::vector<double> PostFloats;  // same indexing as Keys.Floats
};

// The count entry that separates row counts from column counts.
inline constexpr int64_t kCountSeparator = 4294967295;

// Counts the ink of a width x height 1-bit image (rows of (width + 7) / 8
// bytes, top row first, leftmost pixel in the high bit) per key. `pixels`
// is only read during the call. Fails with the errors of the layout, the
// key range and each step below; no partial result.
[[nodiscard]] common::Result<Result> Compute(std::span<const uint8_t> pixels, int64_t width, int64_t height,
                                             const Rational& xres, const Rational& yres,
                                             const ZorevarSettings& settings);

// The steps of Compute, exposed for their own checks.

// Pixel clips as skips for the rotation code; "ValueError" for a code
// outside 1..4.
[[nodiscard]] common::Result<Skips> SkipParams(const Layout& layout, int rotation, bool back);

struct BitCounts {
  std::vector<int64_t> RowCounts;  // height entries
  std::vector<int64_t> ColCounts;  // width entries
};
// Set (ink_bit 1) or clear (ink_bit 0) bits per row, and per column when
// `rotated`, inside the skips. Fails with "ValueError" for images of 8
// pixels width or less, for pixel data shorter than the image and for an
// image without rows.
[[nodiscard]] common::Result<BitCounts> CountBits(std::span<const uint8_t> pixels, int64_t width, int64_t height,
                                                  const Skips& skips, int ink_bit, bool rotated);

// Walks the keys of `range` over the count sequence and averages each key.
[[nodiscard]] common::Result<KeyResult> AverageKeys(std::span<const int64_t> counts, const Layout& layout,
                                                    const PressSettings& press, const KeyRange& range, bool rotated,
                                                    int64_t width, int64_t height);

// Scales the key values by the press's graph range.
[[nodiscard]] common::Result<std::vector<double>> PostProcess(const std::vector<double>& floats,
                                                              const PressSettings& press);

// One byte per key in the press's key order.
[[nodiscard]] common::Result<std::vector<uint8_t>> CacheBytes(const std::vector<double>& floats,
                                                              const PressSettings& press, bool front);

}  // namespace inkhaven::coverage
