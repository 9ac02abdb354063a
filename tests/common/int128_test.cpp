// The 128-bit integers of the size checks: the compiler's type on 64-bit
// targets, Boost's fixed-width one where there is none (the 32-bit builds).
// Both must give what the checks rely on: products of 64-bit file fields
// that do not wrap, division truncated toward zero and remainders with the
// dividend's sign, and exact comparisons with sizes.
#include "common/int128.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>

namespace inkhaven::common {
namespace {

constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();
constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();

TEST(Int128Test, ProductsOfSixtyFourBitFieldsDoNotWrap) {
  const Int128 big = Int128(kMax64) * 3;
  EXPECT_GT(big, Int128(kMax64));
  EXPECT_EQ(big / 3, Int128(kMax64));
  EXPECT_EQ(big - Int128(kMax64) - Int128(kMax64), Int128(kMax64));
  EXPECT_LT(Int128(-kMax64) * 4, Int128(0));

  // (2^64 - 1)^2 = 2^128 - 2^65 + 1: the largest product two unsigned
  // 64-bit fields can make still fits.
  const Uint128 square = Uint128(kMaxU64) * kMaxU64;
  EXPECT_EQ(square / kMaxU64, Uint128(kMaxU64));
  EXPECT_EQ(square % kMaxU64, Uint128(0));
  EXPECT_EQ(square >> 64, Uint128(kMaxU64 - 1));
  EXPECT_EQ(square - ((square >> 64) << 64), Uint128(1));
}

TEST(Int128Test, DivisionTruncatesTowardZeroAndRemaindersTakeTheDividendsSign) {
  struct Case {
    int64_t a, b, quotient, remainder;
  } cases[] = {
      {7, 2, 3, 1}, {-7, 2, -3, -1}, {7, -2, -3, 1}, {-7, -2, 3, -1}, {-8, 8, -1, 0}, {-1, 8, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " / " << c.b);
    EXPECT_EQ(Int128(c.a) / c.b, Int128(c.quotient));
    EXPECT_EQ(Int128(c.a) % c.b, Int128(c.remainder));
    // The padding rule's modulo that is never negative.
    EXPECT_EQ(((Int128(c.a) % 4) + 4) % 4, Int128(((c.a % 4) + 4) % 4));
  }
  // Beyond 64 bits too.
  const Int128 big = -(Int128(kMax64) * 16 + 5);
  EXPECT_EQ(big / 16, -Int128(kMax64));
  EXPECT_EQ(big % 16, Int128(-5));
}

TEST(Int128Test, ComparesExactlyWithSizes) {
  const size_t largest = std::numeric_limits<size_t>::max();
  EXPECT_LT(Int128(largest), Int128(largest) + 1);
  EXPECT_LT(Int128(largest), Int128(kMax64) * 2);
  EXPECT_GT(Uint128(largest) * 2, Uint128(largest));
  EXPECT_EQ(static_cast<size_t>(Int128(largest)), largest);
  EXPECT_EQ(static_cast<uint64_t>(Uint128(kMaxU64)), kMaxU64);
}

}  // namespace
}  // namespace inkhaven::common
