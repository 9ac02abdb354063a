/*
 * Pins the exact text that quoting, float formatting, hex, trimming and ASCII case folding return
 * for chosen inputs; the tests share no state.
 */
#include "common/text.hpp"

#include <gtest/gtest.h>

#include "common/ascii.hpp"

namespace inkhaven::common {
namespace {

TEST(Quote, EscapesLikeGo) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"K", R"("K")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t\a\b\f\v", R"("\n\r\t\a\b\f\v")"},
      {std::string("\x00\x01\x7f", 3), R"("\x00\x01\x7f")"},
      {"\xff", R"("\xff")"},                           // invalid UTF-8 byte
      {"\xc3\xa9t\xc3\xa9", "\"\xc3\xa9t\xc3\xa9\""},  // printable non-ASCII stays
      {"\xc2\x85", R"("\u0085")"},                     // C1 control
      {"\xef\xbb\xbf", R"("\ufeff")"},                 // byte order mark
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},           // encoded surrogate is invalid
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

// Plain digits hold from 0.0001 up to 1e20; 0.00001 and 1e21 are the first cases on either side
// that switch to an exponent, which has at least two digits, as in 1e-05.
TEST(FormatFloat, ShortestWithGoExponentRule) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {100, "100"},
      {123456789, "123456789"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1.25e-7, "1.25e-07"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFloat(c.in), c.want) << c.in;
}

TEST(Hex, UpperAndLower) {
  // The length is given because the literal starts with a NUL: without it the string would be
  // empty and no byte would be tested.
  std::string b("\x00\x1f\xab\xff", 4);
  EXPECT_EQ(HexUpper(b), "001FABFF");
  EXPECT_EQ(HexLower(b), "001fabff");
}

TEST(TrimSpace, AsciiAndUnicodeSpaces) {
  EXPECT_EQ(TrimSpace("  \t/data\n "), "/data");
  // U+3000 in front and U+00A0 behind are trimmed as whole characters, while the space between x
  // and y stays.
  EXPECT_EQ(TrimSpace("\xe3\x80\x80x y\xc2\xa0"), "x y");
  EXPECT_EQ(TrimSpace("   "), "");
  EXPECT_EQ(TrimSpace("\xc3\xa9"), "\xc3\xa9");
}

TEST(Ascii, FoldsOnlyAsciiLetters) {
  // Latin-1 and UTF-8 bytes stay whatever the locale says about them.
  EXPECT_EQ(AsciiLower("Cyan \xC4\xC3\x84 [Z]@"), "cyan \xC4\xC3\x84 [z]@");
  EXPECT_EQ(AsciiUpper("job_\xE4\xC3\xA4 {a}`"), "JOB_\xE4\xC3\xA4 {A}`");
  EXPECT_TRUE(EqualFoldAscii("/ASCIIHexDecode", "/asciihexdecode"));
  EXPECT_FALSE(EqualFoldAscii("\xC4", "\xE4")) << "\xC4 and \xE4 are a pair only in Latin-1";
  // A text that is just a prefix of the other is not equal: five letters against four.
  EXPECT_FALSE(EqualFoldAscii("Black", "Blac"));
}

}  // namespace
}  // namespace inkhaven::common
