/*
 * Checks the number conversions of pycompat: text to big integers and doubles, doubles to
 * integers, big integers to 64 bits, and doubles to short text. The cases sit at the edges where
 * Python's rules differ from those of C++: digit limits, Unicode digits, ties, signed zeros, NaN
 * and infinities. Expected values are literals or computed by independent means such as printf, so
 * an error in the tested code cannot hide in the expectation.
 */
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "pycompat/pycompat.hpp"

namespace inkhaven::pycompat {
namespace {

// Values beyond 64 bits cannot be written as integer literals, so they are built from decimal
// text.
BigInt Big(const char* decimal) { return BigInt(decimal); }

TEST(ParseInt, Accepts) {
  struct Case {
    std::string text;
    BigInt want;
  };
  // Underscores are allowed singly between digits, and whitespace only around the number. The
  // 20-digit case does not fit in int64_t, so it fails if parsing passes through a 64-bit type.
  const Case cases[] = {
      {" +1_000 ", 1000},
      {"-0", 0},
      {"\t\n\v\f\r42\r\n", 42},
      {"007", 7},  // leading zeros are plain decimal, not octal
      {"-12_345_678_901_234_567_890", Big("-12345678901234567890")},
      {"\u0661\u0662\u0663", 123},             // Arabic-Indic digits
      {"\u00A0\u3000\uFF14\uFF12\u2028", 42},  // Unicode spaces and full-width digits
      {"1_2_3", 123},
  };
  for (const auto& c : cases) {
    auto got = ParseInt(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(ParseInt, RejectsWithQuotedText) {
  // The literal "\x1C" "5" is split because a hex escape would otherwise take in the 5 as well.
  // U+00B2, a superscript two, looks like a digit but is not a decimal one.
  const char* cases[] = {"1__0",
                         "_1",
                         "1_",
                         "",
                         "+",
                         "0x10",
                         "\x1C"
                         "5",
                         "1 2",
                         "--1",
                         "+_1",
                         "1.0",
                         "\u00B2"};
  for (const char* text : cases) {
    auto got = ParseInt(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().className(), "ValueError");
    EXPECT_EQ(got.error().message(), "invalid literal for int() with base 10: " + StrRepr(text)) << text;
  }
  // Written out in full, so the choice of double quotes is checked without relying on StrRepr.
  EXPECT_EQ(ParseInt("it's").error().message(), "invalid literal for int() with base 10: \"it's\"");
}

TEST(ParseInt, LongInvalidTextIsCutTo200CodePoints) {
  // The text has 300 code points, 302 once quoted. The cut applies to the quoted form; cutting the
  // raw text first would leave 200 letters.
  const std::string text = std::string(299, 'x') + "\u00E9";
  auto got = ParseInt(text);
  ASSERT_FALSE(got);
  // The quote and 199 letters; the closing quote is cut off.
  EXPECT_EQ(got.error().message(), "invalid literal for int() with base 10: '" + std::string(199, 'x'));
}

TEST(ParseInt, DigitLimit) {
  auto ok = ParseInt(std::string(4300, '9'));
  ASSERT_TRUE(ok);
  // A run of 4300 nines equals 10^4300 - 1, which checks the value at the limit and not just its
  // acceptance.
  EXPECT_EQ(*ok, boost::multiprecision::pow(BigInt(10), 4300) - 1);

  // The minus sign is not counted: the message must report 4301 digits for 4302 characters.
  auto too_long = ParseInt("-" + std::string(4301, '1'));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().className(), "ValueError");
  EXPECT_EQ(too_long.error().message(),
            "Exceeds the limit (4300 digits) for integer string conversion: value has 4301 digits; use "
            "sys.set_int_max_str_digits() to increase the limit");

  // Underscores do not count as digits.
  std::string with_underscores;
  // Builds 4300 digits and 4299 underscores, far over the limit if characters were counted.
  for (int i = 0; i < 4300; ++i) with_underscores += i ? "_1" : "1";
  EXPECT_TRUE(ParseInt(with_underscores));
}

TEST(ParseFloatText, NearestDouble) {
  struct Case {
    std::string text;
    double want;
  };
  // Values out of range are not errors: too large gives a signed infinity, too small gives zero.
  // The smallest subnormal must still survive.
  const Case cases[] = {
      {"50.8", 50.8},
      {"-.5", -0.5},
      {"1.", 1.0},
      {"1e3", 1000.0},
      {"+2.5E-3", 0.0025},
      {"\u0661.\u0665", 1.5},
      {"1e400", std::numeric_limits<double>::infinity()},
      {"-1e400", -std::numeric_limits<double>::infinity()},
      {"1e-400", 0.0},
      {"4.9406564584124654e-324", 4.9406564584124654e-324},
      // Halfway between 1 and the next double: ties to even gives 1.
      {"1.00000000000000011102230246251565404236316680908203125", 1.0},
      {"0.1", 0.1},
  };
  for (const auto& c : cases) {
    auto got = ParseFloatText(c.text);
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
  // -0.0 compares equal to 0.0, so only the sign bit shows that the sign was kept.
  EXPECT_TRUE(std::signbit(ParseFloatText("-0").value()));
}

TEST(ParseFloatText, NonLiteralIsAnInternalError) {
  // Unlike ParseInt, this function strips no whitespace, and it takes neither inf nor hexadecimal,
  // so callers must deal with those first.
  for (const char* text : {"", "abc", "1e", ".", "1.5x", " 1", "inf", "0x1p3"}) {
    auto got = ParseFloatText(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().message(), std::string("pycompat.ParseFloatText: not a decimal literal: \"") + text + "\"");
  }
}

TEST(Trunc, ExactTowardZero) {
  EXPECT_EQ(Trunc(-2.7).value(), -2);
  EXPECT_EQ(Trunc(2.7).value(), 2);
  EXPECT_EQ(Trunc(-0.0).value(), 0);
  // glibc prints the exact integer value of a double with %.0f.
  for (double x : {1e300, -1.7976931348623157e308, 1e22, 123456789012345678901234567890.0}) {
    // The largest double has 309 integer digits, so 400 bytes also hold the sign and the
    // terminator.
    char want[400];
    std::snprintf(want, sizeof want, "%.0f", x);
    EXPECT_EQ(Trunc(x).value().str(), want) << want;
  }
  // The literal is -(2^53 + 1), which no double can hold. It is already rounded to -2^53 before
  // Trunc sees it.
  EXPECT_EQ(Trunc(-9007199254740993.0).value(), -9007199254740992);
  EXPECT_EQ(Trunc(std::ldexp(1.0, 64)).value(), BigInt(1) << 64);

  auto nan = Trunc(std::nan(""));
  ASSERT_FALSE(nan);
  EXPECT_EQ(nan.error().className(), "ValueError");
  EXPECT_EQ(nan.error().message(), "cannot convert float NaN to integer");
  // The message for infinity leaves out the sign.
  auto inf = Trunc(-std::numeric_limits<double>::infinity());
  ASSERT_FALSE(inf);
  EXPECT_EQ(inf.error().className(), "OverflowError");
  EXPECT_EQ(inf.error().message(), "cannot convert float infinity to integer");
}

TEST(TruncInt64, RangeEdges) {
  EXPECT_EQ(TruncInt64(-9223372036854775808.0).value(), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(TruncInt64(9223372036854774784.0).value(), 9223372036854774784);  // largest double below 2^63
  EXPECT_EQ(TruncInt64(-3.99).value(), -3);
  // The range is lopsided: -2^63 fits but 2^63 does not. The last value is the next double below
  // -2^63, which is 2048 away.
  for (double x : {1e19, 9223372036854775808.0, -9223372036854777856.0}) {
    auto got = TruncInt64(x);
    ASSERT_FALSE(got) << x;
    EXPECT_EQ(got.error().className(), "OverflowError");
  }
  EXPECT_EQ(TruncInt64(std::nan("")).error().className(), "ValueError");
}

TEST(BigInts, Low64AndClamp) {
  const BigInt two64 = BigInt(1) << 64;
  // BigLow64 wraps: it keeps the low 64 bits and reads them as two's complement. So 2^64 + 5 gives
  // 5, and -2^63 - 1 wraps round to the maximum.
  EXPECT_EQ(BigLow64(two64 + 5), 5);
  EXPECT_EQ(BigLow64(-1), -1);
  EXPECT_EQ(BigLow64(-two64 - 1), -1);
  EXPECT_EQ(BigLow64(BigInt(1) << 63), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(BigLow64((BigInt(1) << 63) - 1), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(BigLow64(-(BigInt(1) << 63) - 1), std::numeric_limits<int64_t>::max());

  // Clamping saturates where BigLow64 would wrap: the low 64 bits of 2^70 are all zero, but the
  // clamped value is the maximum.
  EXPECT_EQ(BigClampInt64(BigInt(1) << 70), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(BigClampInt64(-(BigInt(1) << 70)), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(BigClampInt64(-(BigInt(1) << 63)), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(BigClampInt64(-42), -42);
}

TEST(FormatG, Examples) {
  // Six significant digits are kept and trailing zeros dropped. For 999999.5, rounding carries to
  // 1000000, and the exponent is chosen after that carry, which gives 1e+06. Negative zero keeps
  // its sign, but NaN does not.
  const std::pair<double, const char*> cases[] = {
      {50.8, "50.8"},
      {100000, "100000"},
      {1e6, "1e+06"},
      {123456789, "1.23457e+08"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {2.0, "2"},
      {-0.0, "-0"},
      {0.0, "0"},
      {1234565, "1.23456e+06"},  // exact tie, rounds to even
      {1234575, "1.23458e+06"},
      {999999.5, "1e+06"},
      {1e100, "1e+100"},
      {-1.5e-300, "-1.5e-300"},
      {5e-324, "4.94066e-324"},
      {std::nan(""), "nan"},
      {-std::nan(""), "nan"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& [x, want] : cases) EXPECT_EQ(FormatG(x), want) << x;
}

// glibc's printf converts from the exact binary value; FormatG must agree
// with it on every finite double.
TEST(FormatG, AgreesWithPrintfOnRandomDoubles) {
  // The fixed seed makes a failing value come up again on the next run.
  std::mt19937_64 rng(20240611);
  std::uniform_int_distribution<int> small_digits(0, 999999999);
  char want[64];
  for (int i = 0; i < 2'000'000; ++i) {
    double x;
    switch (i % 3) {
      case 0: {  // any bit pattern: every exponent
        uint64_t bits = rng();
        std::memcpy(&x, &bits, sizeof x);
        // NaN and infinity are left out because printf may print a signed NaN, while FormatG gives
        // plain nan. The continue skips to the next round of the loop, not just out of the switch.
        if (!std::isfinite(x)) continue;
        break;
      }
      case 1:  // short decimals near the rounding boundaries
        x = small_digits(rng) / std::pow(10.0, static_cast<int>(rng() % 14));
        break;
      default:  // halfway cases at the seventh digit
        x = (static_cast<double>(rng() % 10'000'000) + 0.5) * std::pow(10.0, static_cast<int>(rng() % 20) - 10);
        break;
    }
    std::snprintf(want, sizeof want, "%g", x);
    // ASSERT stops at the first mismatch, so a broken FormatG does not report up to two million
    // failures.
    ASSERT_EQ(FormatG(x), want) << std::hexfloat << x;
  }
}

}  // namespace
}  // namespace inkhaven::pycompat
