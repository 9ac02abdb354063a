/*
 * Fixes the exact results of routines that stand in for C runtime and Python behaviour: parsing
 * numbers (atol, wcstod), cutting doubles to 32 bits (ftol), printing fixed decimals (pyFloatF)
 * and drawing random numbers (MsvcRand). The tables concentrate on the edges, such as wraparound,
 * half-finished numbers, exact ties and infinities. atol refuses a token too long for its 20-byte
 * buffer, while text without digits is simply 0. MsvcRand is checked draw by draw and through
 * Discard and Fill, which must leave the same State.
 */
#include "extract/legacy_crt.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace inkhaven::extract {
namespace {

// Leading white space and one sign are accepted, and digits count up to the first other character.
// The value keeps its low 32 bits as a signed number: 4294967297 is 2^32 + 1 and gives 1. A second
// sign ends the parse, so +-5 is 0.
TEST(Atol, ReadsLikeTheLegacyBuffer) {
  struct Case {
    std::string token;
    int64_t want;
  };
  // The \x1C and the 5 below are separate literals because a hex escape swallows every hex digit
  // after it; written together they would be one escape.
  const Case cases[] = {
      {" -12abc", -12},
      {"2147483648", -2147483648LL},  // wraps in 32 bits
      {"4294967297", 1},
      {"-2147483649", 2147483647},
      {"\t\r\n+7", 7},
      {"", 0},
      {"abc", 0},
      {"-", 0},
      {"+-5", 0},
      {"0012", 12},
      {"1 2", 1},
      {"\x1C"
       "5",
       0},                                  // not white space for the legacy routine
      {"1234567890123456789", 2112454933},  // 19 bytes still fit the buffer
  };
  for (const auto& c : cases) {
    auto got = atol(c.token);
    ASSERT_TRUE(got) << c.token;
    EXPECT_EQ(*got, c.want) << c.token;
  }
}

TEST(Atol, TwentyBytesOverflowTheBuffer) {
  auto got = atol("12345678901234567890");
  ASSERT_FALSE(got);
  EXPECT_TRUE(IsUnsupportedInput(got.error()));
  EXPECT_EQ(got.error().message(), "numeric token of 20 chars overflows the 20-byte conversion buffer of FUN_004255ef");
  // Length alone decides: 25 blanks are refused like 20 digits, although they hold no number at
  // all.
  auto longer = atol(std::string(25, ' '));
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error().message(),
            "numeric token of 25 chars overflows the 20-byte conversion buffer of FUN_004255ef");
  // Added context must not hide the kind of the error.
  EXPECT_TRUE(IsUnsupportedInput(common::Wrapf(longer.error(), "parse: {}", longer.error())));
  EXPECT_FALSE(IsUnsupportedInput(common::Error("ValueError", "x")));
}

// The longest prefix that forms a number counts. d and D start an exponent as e does, and an
// exponent without digits is left off, so 1e+ is 1. Values out of range become infinity or 0. The
// comparison has no tolerance: 1.5D-1 must give the same double as the literal 0.15.
TEST(Wcstod, LongestPrefix) {
  struct Case {
    std::string text;
    double want;
  };
  const Case cases[] = {
      {"1.5d2", 150.0},
      {"1.5D-1", 0.15},
      {".5", 0.5},
      {".", 0.0},
      {"1e", 1.0},
      {"1e+", 1.0},
      {" -2.25xyz", -2.25},
      {"\t+3.", 3.0},
      {"-.5e1", -5.0},
      {"abc", 0.0},
      {"-", 0.0},
      {"1.5e2.5", 150.0},
      {"2e308", std::numeric_limits<double>::infinity()},
      {"-1d999", -std::numeric_limits<double>::infinity()},
      {"1e-999", 0.0},
      {"0.1", 0.1},
      {"72.0 72.0", 72.0},
  };
  for (const auto& c : cases) EXPECT_EQ(wcstod(c.text), c.want) << c.text;
  // -0.0 compares equal to 0.0, so the sign bit has to be checked by itself.
  EXPECT_TRUE(std::signbit(wcstod("-0.0")));
}

// The value is cut toward zero to a 64-bit integer, and its low 32 bits are read as signed, which
// turns 2147483648.0 into -2147483648. NaN, infinities and values outside the 64-bit range give 0.
TEST(Ftol, TruncatesToLow32Bits) {
  struct Case {
    double x;
    int64_t want;
  };
  const Case cases[] = {
      {-3.9, -3},
      {3.9, 3},
      {4294967296.0 + 7, 7},
      {2147483648.0, -2147483648LL},
      {-2147483649.0, 2147483647},
      {9223372036854774784.0, -1024},  // 2^63 - 1024: still in range, low 32 bits
      {9223372036854775808.0, 0},      // 2^63: outside the 64-bit range
      {-9223372036854775808.0, 0},     // -2^63: inside, low bits 0
      {1e300, 0},
      {std::nan(""), 0},
      {std::numeric_limits<double>::infinity(), 0},
      {-std::numeric_limits<double>::infinity(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ftol(c.x), c.want) << c.x;
  // 2^32 - 1 sets all low 32 bits, which read as -1; the 2^40 above them is lost.
  EXPECT_EQ(ftol(1099511627776.0 + 4294967295.0), -1);  // 2^40 + 2^32 - 1
}

// Rounding uses the exact binary value, so 50.8 shows its stored digits at 20 places. 0.125 and
// 0.375 are exact ties and go to the even digit, 0.12 and 0.38. The minus sign stays even when
// every printed digit is zero.
TEST(PyFloatF, FixedDigits) {
  struct Case {
    double x;
    int digits;
    std::string want;
  };
  const Case cases[] = {
      {50.8, 4, "50.8000"},
      {50.8, 20, "50.79999999999999715783"},
      {2.5, 0, "2"},  // exact tie, to even
      {3.5, 0, "4"},
      {0.125, 2, "0.12"},
      {0.375, 2, "0.38"},
      {-0.0, 2, "-0.00"},
      {-0.001, 2, "-0.00"},
      {1e20, 1, "100000000000000000000.0"},
      {std::nan(""), 3, "nan"},
      {std::numeric_limits<double>::infinity(), 3, "inf"},
      {-std::numeric_limits<double>::infinity(), 3, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(pyFloatF(c.x, c.digits), c.want) << c.x << " " << c.digits;
  // The largest double has 309 digits before the point; the point and two decimals make up the
  // other 3.
  EXPECT_EQ(pyFloatF(1.7976931348623157e308, 2).size(), 309u + 3u);
}

// glibc's printf is exact; pyFloatF must agree with "%.*f" everywhere.
TEST(PyFloatF, AgreesWithPrintfOnRandomDoubles) {
  std::mt19937_64 rng(7);
  // Values stay below 2^62, which has 19 digits; with a sign, the point and at most 17 decimals
  // the text fits easily.
  std::vector<char> want(400);
  for (int i = 0; i < 1'000'000; ++i) {
    double x;
    if (i % 2 == 0) {
      // Magnitudes up to about 1e18 with any fraction bits.
      x = std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 120) - 110);
      if (rng() & 1) x = -x;
    } else {
      // Short decimals and exact ties at the last printed digit.
      x = (static_cast<double>(rng() % 2'000'000) + 0.5 * static_cast<double>(rng() & 1)) /
          std::pow(10.0, static_cast<int>(rng() % 8));
    }
    const int digits = static_cast<int>(rng() % 18);
    std::snprintf(want.data(), want.size(), "%.*f", digits, x);
    ASSERT_EQ(pyFloatF(x, digits), want.data()) << std::hexfloat << x << " digits " << digits;
  }
}

// A draw sets State to State * 214013 + 2531011 modulo 2^32 and returns bits 16 to 30. From 0 the
// state becomes 2531011, and 2531011 >> 16 is 38. After the third draw 3539360597 >> 16 is 54006,
// and without its top bit that is 21238.
TEST(MsvcRand, SequenceFromSeed) {
  MsvcRand zero;
  EXPECT_EQ(zero.Rand(), 38);
  EXPECT_EQ(zero.Rand(), 7719);
  EXPECT_EQ(zero.Rand(), 21238);
  EXPECT_EQ(zero.State, 3539360597u) << "state after three draws";

  MsvcRand seeded{0xFFFFFFFFu};  // wraps modulo 2^32
  EXPECT_EQ(seeded.Rand(), static_cast<int>(((0xFFFFFFFFu * 214013u + 2531011u) >> 16) & 0x7FFF));
  for (int i = 0; i < 1000; ++i) {
    const int r = seeded.Rand();
    ASSERT_GE(r, 0);
    ASSERT_LE(r, 32767);
  }
}

// Jumping and filling must land on exactly the state and numbers of one
// draw at a time, also around the lane width of Fill and past 2^32 steps.
TEST(MsvcRand, DiscardAndFillMatchDrawingOneByOne) {
  for (uint64_t n :
       {0ull, 1ull, 7ull, 8ull, 9ull, 15ull, 16ull, 17ull, 31ull, 32ull, 33ull, 63ull, 801ull, 100000ull}) {
    MsvcRand one{0xC0FFEEu}, jumped{0xC0FFEEu}, filled{0xC0FFEEu};
    // got has one element more than Fill may write. It holds 0xFFFF, which no draw can produce
    // because draws end at 0x7FFF, so a write past n is noticed.
    std::vector<uint16_t> want(n), got(n + 1, 0xFFFF);
    for (auto& r : want) r = static_cast<uint16_t>(one.Rand());
    jumped.Discard(n);
    filled.Fill(got.data(), n);
    EXPECT_EQ(jumped.State, one.State) << n;
    EXPECT_EQ(filled.State, one.State) << n;
    EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin())) << n;
    EXPECT_EQ(got[n], 0xFFFF) << "Fill wrote past " << n;
  }
  MsvcRand full{12345};
  full.Discard(uint64_t{1} << 32);  // the period: back to the start
  EXPECT_EQ(full.State, 12345u);
}

}  // namespace
}  // namespace inkhaven::extract
