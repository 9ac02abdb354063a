/*
 * Turns a packed 1-bit image into one output byte per ink key. Compute runs the steps in a fixed
 * order, because each later step needs earlier results: layout, skips, bit counts, key range, key
 * averages, scaling and bytes. For rotations 1 and 3 the keys are walked over the column counts,
 * for 2 and 4 over the row counts followed by a separator entry. The steps pass data on through
 * return values and share no changing state, and the first failing step ends the run with its
 * error.
 */
#include "coverage/coverage.hpp"

#include <array>
#include <limits>
#include <utility>

#include "common/int128.hpp"

namespace inkhaven::coverage {

using common::Fail;
using pycompat::NewError;

namespace {

// Set bits of every byte value.
constexpr std::array<uint8_t, 256> kPopCount = [] {
  std::array<uint8_t, 256> t{};
  for (int v = 0; v < 256; ++v) {
    int n = 0;
    for (int b = v; b != 0; b >>= 1) n += b & 1;
    t[v] = static_cast<uint8_t>(n);
  }
  return t;
}();

// A walk over more keys than this cannot come from a real press and would
// only grow the key list until memory runs out.
constexpr int64_t kMaxWalkedKeys = int64_t{1} << 20;

uint32_t Low32U(int64_t v) { return static_cast<uint32_t>(v); }

common::Error IndexError() { return NewError(pycompat::kIndexError, "list index out of range"); }

// Stores a row count by the skip mode; rows outside the mode's window are
// dropped.
void storeRow(std::vector<int64_t>& rows, const Skips& s, int64_t height, uint64_t y, int64_t k) {
  const uint64_t top = Low32U(s.Top), bottom = Low32U(s.Bottom), left = Low32U(s.Left);
  switch (s.Mode) {
    case 2:
    case 3:
      // Kept rows are shifted to the front of the list. With height 100, Top 5 and Bottom 3, rows
      // 5 to 97 land at 0 to 92 and the entries behind them stay 0. The index is never above y, so
      // it stays inside the list.
      if (y >= top && y <= Low32U(height - s.Bottom)) rows[y - top] = k;
      break;
    case 1:
      if (y >= left) rows[y - left] = k;
      break;
    case 4:
      if (y >= bottom && y <= Low32U(height - s.Top)) rows[y - bottom] = k;
      break;
    default:
      break;
  }
}

// The keys walked over the count sequence, with the row position `P` held in
// a machine integer when the offsets allow it and in a BigInt otherwise.
template <typename P>
common::Result<KeyResult> WalkKeys(std::span<const int64_t> counts, const Layout& layout, const PressSettings& press,
                                   const KeyRange& range, bool rotated, int64_t limit, const P& row_start,
                                   const P& row_end) {
  const int64_t keys = press.TotalKeys;
  KeyResult out;
  out.Floats.assign(static_cast<size_t>(keys) + 1, static_cast<double>(press.ResidualInkLevel));
  out.Floats[0] = 0.0;
  // The walk may pass through key numbers outside 1..TotalKeys. Their counts still enter the total
  // and Sums, but they are dropped here so that the index stays inside Floats.
  auto store = [&](const BigInt& k, double v) {
    if (k >= 1 && k <= keys) out.Floats[static_cast<size_t>(k)] = v;
  };

  const int step = range.Step;
  // One less than the number of keys visited: keys 3 to 7 give 4 for five keys. The length is
  // formed as a BigInt because the range itself has no fixed bound.
  BigInt walk_len = step == 1 ? BigInt(range.End - range.Start) : BigInt(range.Start - range.End);
  if (walk_len >= kMaxWalkedKeys) {
    return Fail(NewError(pycompat::kValueError, fmt::format("Key walk from key {} to key {} is too long",
                                                            range.Start.str(), range.End.str())));
  }

  BigInt k = range.Start;
  double total = 0.0;
  size_t i = 0;
  bool first = true;
  bool ended = false;
  while ((step == 1 && k <= range.End) || (step == -1 && k >= range.End)) {
    int64_t w, v;
    if (k == 1) {
      w = layout.KeyPxFirst;
      v = layout.DivFirst;
    } else if (k == keys) {
      w = layout.KeyPxLast;
      v = layout.DivLast;
    } else {
      w = v = layout.KeyPxNormal;
    }
    // A key without width consumes no counts. It leaves `first` set, so the starting row offset
    // goes to the first key that does have a width.
    if (w == 0) {
      store(k, 0.0);
      k += step;
      continue;
    }
    // Upward walks run p from 0 to w and downward walks from w to 0, so a row offset means pixels
    // already passed in the first case and pixels still left in the second.
    P p = first ? row_start : P(step == -1 ? w : 0);
    const bool last_key = k == range.End;
    uint32_t sum = 0;
    // Once `ended` is set the remaining keys read nothing: their sum is 0 and they are stored as
    // 0.5, unlike a zero-width key, which gets 0.0.
    while (!ended && ((step == 1 && p < w) || (step == -1 && p > 0))) {
      if (i >= counts.size()) {
        ended = true;
        break;
      }
      const int64_t c = counts[i++];
      // The separator is caught before the limit test, which its value would normally fail. An end
      // row equal to the key's full width in an upward walk, or 0 in a downward one, is never met
      // inside the loop, so that key is read whole.
      if ((!rotated && c == kCountSeparator) || (last_key && p == row_end)) {
        ended = true;  // the entry is consumed but not added
        break;
      }
      if (c > limit) {
        return Fail(NewError(pycompat::kValueError, "Coverage count exceeds image size (resource 0xa1f2)"));
      }
      sum += static_cast<uint32_t>(c);
      p += step;
    }
    if (v == 0) {
      return Fail(NewError(pycompat::kZeroDivisionError, "DIV by a zero key width in FUN_0040f670 0x40f926"));
    }
    // Rounded toward minus infinity, as the legacy converter divided.
    int64_t quot = static_cast<int64_t>(sum) / v;
    // C++ division truncates toward zero, so a remainder with opposite signs needs one step down:
    // 7 / -2 gives -3 and becomes -4.
    if ((static_cast<int64_t>(sum) % v != 0) && ((sum > 0) != (v > 0))) --quot;
    total = total + static_cast<double>(sum);
    if (layout.PrintPx == 0) return Fail(NewError(pycompat::kZeroDivisionError, "division by zero"));
    // With sum 50000, divisor 100 and PrintPx 1000, quot is 500 and pct is 50, so 50.5 is stored.
    const double pct = (static_cast<double>(quot) * 100) / static_cast<double>(layout.PrintPx);
    INK_ASSIGN_OR_RETURN(auto stored, F32(pct + 0.5));
    store(k, stored);
    out.Sums.push_back(KeySum{k, sum, quot});
    k += step;
    first = false;
  }
  if (layout.KeysPx == 0 || layout.PrintPx == 0) {
    return Fail(NewError(pycompat::kZeroDivisionError, "division by zero"));
  }
  INK_ASSIGN_OR_RETURN(auto percent, pycompat::TruncInt64(((total * 100) / static_cast<double>(layout.KeysPx)) /
                                                              static_cast<double>(layout.PrintPx) +
                                                          0.5));
  out.TotalPercent = percent;
  out.RawFloats = out.Floats;
  out.RowsRead = static_cast<int64_t>(i);
  return out;
}

bool FitsWalk(const BigInt& v) {
  // Far enough from the int64 limits that a walk of any length cannot wrap.
  constexpr int64_t kBound = int64_t{1} << 62;
  return v > -kBound && v < kBound;
}

}  // namespace

// Codes 1 and 3, and likewise 2 and 4, use the same clips with both pairs of sides swapped. The
// back side swaps both pairs too, so back with code 1 yields exactly the skips and mode of front
// with code 3.
common::Result<Skips> SkipParams(const Layout& l, int rotation, bool back) {
  Skips s;
  switch (rotation) {
    case 1:
      s = {l.PxClipR, l.PxClipL, l.PxClipB, l.PxClipT, 0};
      break;
    case 2:
      s = {l.PxClipT, l.PxClipB, l.PxClipR, l.PxClipL, 0};
      break;
    case 3:
      s = {l.PxClipL, l.PxClipR, l.PxClipT, l.PxClipB, 0};
      break;
    case 4:
      s = {l.PxClipB, l.PxClipT, l.PxClipL, l.PxClipR, 0};
      break;
    default:
      return Fail(NewError(pycompat::kValueError, "Rotation code 0 leaves FUN_00411280 skips uninitialised"));
  }
  if (back) {
    std::swap(s.Left, s.Right);
    std::swap(s.Top, s.Bottom);
    s.Mode = (rotation + 2) % 4;
    if (s.Mode == 0) s.Mode = 4;
  } else {
    s.Mode = rotation;
  }
  return s;
}

common::Result<BitCounts> CountBits(std::span<const uint8_t> pixels, int64_t width, int64_t height, const Skips& skips,
                                    int ink_bit, bool rotated) {
  if (width <= 8) {
    return Fail(NewError(pycompat::kValueError, "Images of 8 pixels or less use stale counters in FUN_00409c30"));
  }
  const int64_t row_bytes = width / 8 + (width % 8 != 0 ? 1 : 0);
  const int64_t whole_bits = width - width % 8;
  const int64_t tail_bits = width % 8;
  // The product is taken in 128 bits, as height * row_bytes can exceed 64 bits. The row loop
  // relies on this test for its reads.
  if (height > 0 && static_cast<common::Uint128>(pixels.size()) <
                        static_cast<common::Uint128>(height) * static_cast<uint64_t>(row_bytes)) {
    return Fail(NewError(pycompat::kValueError, "Bitmap shorter than height * bytes per row"));
  }
  // Without rows there is nothing to count, and the column list alone could
  // be as long as the width field of a damaged file says.
  if (height < 1) return Fail(NewError(pycompat::kValueError, "Bitmap has no rows"));

  uint8_t mask = 0;
  // Marks the padding bits of a row's last byte. Width 13 takes 2 bytes with 3 spare bits, so for
  // ink_bit 1 the mask ends as 0x07 and `valid` as 0xF8.
  for (int64_t n = 8 * row_bytes - width; n > 0; --n) {
    mask = ink_bit == 1 ? static_cast<uint8_t>(mask * 2 + 1) : static_cast<uint8_t>((mask >> 1) | 0x80);
  }
  const uint8_t valid = static_cast<uint8_t>(~mask);

  BitCounts out;
  out.RowCounts.assign(static_cast<size_t>(height), 0);
  out.ColCounts.assign(static_cast<size_t>(width), 0);

  const uint64_t left = Low32U(skips.Left);
  const uint64_t top = Low32U(skips.Top);
  const uint64_t last_row = Low32U(height - skips.Bottom + 1);
  const uint64_t right_end = Low32U(whole_bits - skips.Right);  // first bit offset out of range
  const uint64_t whole_bytes = static_cast<uint64_t>(whole_bits / 8);
  // Whole bytes whose first bit offset lies in [left, right_end).
  const uint64_t byte_lo = (left + 7) / 8;
  // Row counts work in whole bytes. With left 10, byte_lo is 2, so bits 10 to 15 are not counted;
  // with right_end 90 and at least 12 whole bytes, byte_hi is 12 and byte 11, bits 88 to 95,
  // counts in full. The column counts stop at the exact bit.
  const uint64_t byte_hi = std::min<uint64_t>((right_end + 7) / 8, whole_bytes);
  // Bits of whole bytes in [left, right_end), for the column counts.
  const uint64_t bit_hi = std::min<uint64_t>(right_end, static_cast<uint64_t>(whole_bits));

  for (int64_t y = 0; y < height; ++y) {
    const uint8_t* row = pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(row_bytes);
    const uint64_t uy = static_cast<uint64_t>(y);
    const bool counted = uy >= top && uy <= last_row;
    int64_t k = 0;
    uint64_t m = 0;
    if (counted) {
      for (uint64_t b = byte_lo; b < byte_hi; ++b) k += kPopCount[row[b]];
      if (rotated) {
        for (uint64_t bit = left; bit < bit_hi; ++bit) {
          // Slot 0 is column `left`, not column 0. Pixels run from the high bit down, so bit 10 is
          // read from byte 1 with a shift of 5.
          out.ColCounts[m++] += (row[bit / 8] >> (7 - bit % 8)) & 1;
        }
      }
      if (tail_bits > 0) {
        const uint8_t last = row[whole_bytes];
        for (int64_t q = 0; q < tail_bits; ++q) {
          if (static_cast<uint64_t>(whole_bits + q) >= left) {
            // The legacy code tests the whole byte here, not the bit.
            if (rotated && (last & valid) != 0) out.ColCounts[m] += 1;
            ++m;
          }
        }
        // ...and counts the last whole byte under the valid-bit mask.
        if (static_cast<uint64_t>(width) >= left) k += kPopCount[row[whole_bytes - 1] & valid];
      }
    }
    storeRow(out.RowCounts, skips, height, uy, k);
  }
  return out;
}

common::Result<KeyResult> AverageKeys(std::span<const int64_t> counts, const Layout& layout, const PressSettings& press,
                                      const KeyRange& range, bool rotated, int64_t width, int64_t height) {
  const int64_t limit = rotated ? height : width;
  if (FitsWalk(range.RowStart) && FitsWalk(range.RowEnd)) {
    return WalkKeys<int64_t>(counts, layout, press, range, rotated, limit, static_cast<int64_t>(range.RowStart),
                             static_cast<int64_t>(range.RowEnd));
  }
  return WalkKeys<BigInt>(counts, layout, press, range, rotated, limit, range.RowStart, range.RowEnd);
}

// Maps a percentage onto the range RangeStart to RangeEnd: with 10 and 60 the scale is about 0.5,
// and 50 becomes about 35. Results that do not exceed the residual ink level, NaN included, are
// replaced by it.
common::Result<std::vector<double>> PostProcess(const std::vector<double>& floats, const PressSettings& press) {
  std::vector<double> v = floats;
  const size_t keys = press.TotalKeys;
  if (press.PressType == "3302H" || press.PressType == "3304H") {
    for (size_t j : {size_t{1}, keys}) {
      if (j >= v.size()) return Fail(IndexError());
      INK_ASSIGN_OR_RETURN(auto f, F32(v[j] * 0.8372092843055725));
      v[j] = f;
    }
  }
  // Only the low 16 bits count, read as signed: 65535 becomes -1.
  const int e = static_cast<int16_t>(press.RangeEnd);
  const int s = static_cast<int16_t>(press.RangeStart);
  INK_ASSIGN_OR_RETURN(auto scale, F32(0.009999999776482582 * static_cast<double>(e - s)));
  const double floor = static_cast<double>(static_cast<float>(press.ResidualInkLevel));
  for (size_t j = 1; j <= keys; ++j) {
    if (j >= v.size()) return Fail(IndexError());
    const double x = v[j] * scale + static_cast<double>(s);
    if (x > floor) {
      INK_ASSIGN_OR_RETURN(auto f, F32(x));
      v[j] = f;
    } else {
      v[j] = floor;
    }
  }
  return v;
}

common::Result<std::vector<uint8_t>> CacheBytes(const std::vector<double>& floats, const PressSettings& press,
                                                bool front) {
  const size_t keys = press.TotalKeys;
  const bool left_to_right = (front && press.Key1IsLeftmost) || (!front && !press.BackFirstKeyLeft);
  std::vector<uint8_t> out;
  out.reserve(keys);
  for (size_t j = 0; j < keys; ++j) {
    // Key numbers start at 1, so entry 0 is never read. With 3 keys the sources are 1, 2, 3 from
    // left to right and 3, 2, 1 otherwise.
    const size_t src = left_to_right ? j + 1 : keys - j;
    if (src >= floats.size()) return Fail(IndexError());
    INK_ASSIGN_OR_RETURN(auto t, pycompat::Trunc(floats[src]));
    // The cast keeps the low 8 bits instead of clamping: 300.7 truncates to 300 and is stored as
    // 44.
    out.push_back(static_cast<uint8_t>(pycompat::BigLow64(t)));
  }
  return out;
}

common::Result<Result> Compute(std::span<const uint8_t> pixels, int64_t width, int64_t height, const Rational& xres,
                               const Rational& yres, const ZorevarSettings& settings) {
  const HwOptions& hw = settings.Hw;
  const PressSettings& press = settings.Press;
  Result r;
  INK_ASSIGN_OR_RETURN(auto layout, ComputeLayout(hw, press, width, height, xres, yres));
  r.Layout = layout;

  const bool back = settings.TifName.starts_with('B');
  INK_ASSIGN_OR_RETURN(auto skips, SkipParams(r.Layout, hw.Rotation, back));
  r.Skips = skips;

  const bool rotated = hw.Rotation == 1 || hw.Rotation == 3;
  INK_ASSIGN_OR_RETURN(auto counts, CountBits(pixels, width, height, r.Skips, 1, rotated));
  r.RowCounts = std::move(counts.RowCounts);
  r.ColCounts = std::move(counts.ColCounts);

  std::vector<int64_t> sequence;
  if (rotated) {
    sequence = r.ColCounts;
  } else {
    // The walk stops at the separator at the latest. The column counts behind it are all zero
    // here, since CountBits fills them only when rotated.
    sequence.reserve(r.RowCounts.size() + 1 + r.ColCounts.size());
    sequence = r.RowCounts;
    sequence.push_back(kCountSeparator);
    sequence.insert(sequence.end(), r.ColCounts.begin(), r.ColCounts.end());
  }

  INK_ASSIGN_OR_RETURN(auto range, ComputeKeyRange(r.Layout, press, hw, hw.Rotation));
  r.KeyRange = std::move(range);

  INK_ASSIGN_OR_RETURN(auto keys, AverageKeys(sequence, r.Layout, press, r.KeyRange, rotated, width, height));
  r.Keys = std::move(keys);

  INK_ASSIGN_OR_RETURN(auto post, PostProcess(r.Keys.Floats, press));
  r.PostFloats = std::move(post);

  INK_ASSIGN_OR_RETURN(auto bytes, CacheBytes(r.PostFloats, press, settings.TifName.starts_with('F')));
  r.KeyBytes = std::move(bytes);
  return r;
}

}  // namespace inkhaven::coverage
