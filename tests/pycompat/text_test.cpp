/*
 * Checks the text operations that follow Python's str and bytes rules on UTF-8 strings. Positions
 * and lengths count code points, not bytes, and lone surrogates pass through as single code
 * points. Each test calls one function on literals and compares the whole result, so the tests
 * share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "pycompat/pycompat.hpp"

namespace inkhaven::pycompat {
namespace {

using namespace std::string_literals;
using Lines = std::vector<std::string>;

TEST(Len, CountsCodePoints) {
  EXPECT_EQ(Len(""), 0u);
  EXPECT_EQ(Len("a\u00E9\U0001F600"), 3u);
  EXPECT_EQ(Len("\xED\xA0\x80x"), 2u);  // lone surrogate is one code point
  EXPECT_EQ(Len("\xFF\xFE"), 2u);       // each bad byte is one
}

TEST(Slice, IndexRules) {
  const std::string t = "h\u00E9llo";  // 5 code points
  struct Case {
    int64_t a, b;
    std::string want;
  };
  // Negative indices count from the end and those out of range are clamped. With 5 code points,
  // -3:-1 means 2:4 and gives "ll", and 0:-5 means 0:0 and gives nothing. A start beyond the end,
  // as in 3:1, is empty and no error.
  const Case cases[] = {
      {0, 2, "h\u00E9"}, {1, 100, "\u00E9llo"}, {-3, -1, "ll"}, {-100, 1, "h"}, {3, 1, ""},
      {5, 9, ""},        {0, -5, ""},           {-1, 5, "o"},
  };
  for (const auto& c : cases) EXPECT_EQ(Slice(t, c.a, c.b), c.want) << c.a << ":" << c.b;
  EXPECT_EQ(Slice("a\xED\xB0\x80z", 1, 2), "\xED\xB0\x80"s) << "surrogates survive slicing";
}

TEST(Lower, MapsAndAppliesFinalSigma) {
  struct Case {
    std::string in, want;
  };
  // Capital sigma takes its final form only when a cased letter comes before it and none comes
  // after, with case-ignorable characters skipped on both sides. In the row with two apostrophes
  // the search back passes one and finds the alpha, and the search forward finds nothing. In the
  // row after it, the search forward finds an alpha behind the apostrophe, so the ordinary sigma
  // is used.
  const Case cases[] = {
      {"ABC xyz 09", "abc xyz 09"},
      {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},  // ΟΔΟΣ: final sigma
      {"\u03A3", "\u03C3"},                                      // alone: no cased letter before
      {"\u03A3\u0391", "\u03C3\u03B1"},                          // at the start of a word
      {"\u0391\u03A3\u0391", "\u03B1\u03C3\u03B1"},              // inside a word
      {"\u0391\u03A3 \u0391", "\u03B1\u03C2 \u03B1"},            // end of a word
      {"\u0391'\u03A3'", "\u03B1'\u03C2'"},                      // apostrophes are case-ignorable
      {"\u0391\u03A3'\u0391", "\u03B1\u03C3'\u03B1"},
      {"1\u03A3", "1\u03C3"},
      {"\u0130", "i\u0307"},  // two code points
      {"\u00C9\u0100\u1E9E", "\u00E9\u0101\u00DF"},
      {"\xED\xA0\x80\u00C0", "\xED\xA0\x80\u00E0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Lower(c.in), c.want) << c.in;
}

TEST(Upper, FullMapping) {
  struct Case {
    std::string in, want;
  };
  // The result can hold more code points than the input, so it cannot be built in place one for
  // one. Both small sigmas give the same capital.
  const Case cases[] = {
      {"abc", "ABC"},        {"stra\u00DFe", "STRASSE"},
      {"\uFB03", "FFI"},  // three code points
      {"\u0149", "\u02BCN"}, {"\u00E9\u03C2\u03C3", "\u00C9\u03A3\u03A3"},
      {"\u0131", "I"},
  };
  for (const auto& c : cases) EXPECT_EQ(Upper(c.in), c.want) << c.in;
}

TEST(Strip, RemovesUnicodeSpaceAtBothEndsOnly) {
  EXPECT_EQ(Strip("\u00A0\u3000 a  b\t\u3000\u00A0"), "a  b");
  // U+0085 is two bytes in UTF-8, so trimming from the right has to recognise whole characters.
  EXPECT_EQ(Strip("\x1C\x1F\u0085x\u0085"), "x");
  EXPECT_EQ(Strip("\u200Bx\u200B"), "\u200Bx\u200B") << "zero-width space is no white space";
  EXPECT_EQ(Strip(" \t\r\n"), "");
}

TEST(SplitLines, Breaks) {
  struct Case {
    std::string in;
    Lines want;
  };
  // A break ends a line instead of separating two, so a final break adds no empty line: "\n" gives
  // one empty line and "" gives none. "\r\n" is one break, so "a\r\r\nb" holds two. Some literals
  // are cut after a \x escape because the escape would otherwise take in the digit or letter that
  // follows.
  const Case cases[] = {
      {"a\r\nb\rc\n", {"a", "b", "c"}},
      {"a\u2028b", {"a", "b"}},
      {"", {}},
      {"\n", {""}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\r\r\nb", {"a", "", "b"}},
      {"x\x0By\x0Cz\x1C"
       "1\x1D"
       "2\x1E"
       "3\u00854\u2029",
       {"x", "y", "z", "1", "2", "3", "4"}},
      {"a\x1F"
       "b",
       {"a\x1F"
        "b"}},  // unit separator is no line break
  };
  for (const auto& c : cases) EXPECT_EQ(SplitLines(c.in), c.want) << ::testing::PrintToString(c.in);
}

TEST(StrRepr, QuotesAndEscapes) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"abc", "'abc'"},
      {"it's", "\"it's\""},
      {"it's \"x\"", "'it\\'s \"x\"'"},
      {"say \"hi\"", "'say \"hi\"'"},
      {"a\tb\nc\rd", "'a\\tb\\nc\\rd'"},
      {"\\", "'\\\\'"},
      {"\x01\x1F\x7F", "'\\x01\\x1f\\x7f'"},
      {"\u00E9", "'\u00E9'"},
      {"\u0085\u00A0\u00AD", "'\\x85\\xa0\\xad'"},
      {"\u200B", "'\\u200b'"},
      {"\U000E0001", "'\\U000e0001'"},
      {"\U0001F600", "'\U0001F600'"},
      {"\xED\xA0\x80", "'\\ud800'"},
      {"\xFF", "'\uFFFD'"},
      {"", "''"},
  };
  for (const auto& c : cases) EXPECT_EQ(StrRepr(c.in), c.want) << ::testing::PrintToString(c.in);
}

TEST(BytesRepr, QuotesAndEscapes) {
  struct Case {
    std::string in, want;
  };
  // Bytes are escaped one by one, so a two-byte letter gives two escapes. The s suffix keeps the
  // leading zero byte, which would otherwise end the literal and leave an empty input.
  const Case cases[] = {
      {"0101 D00000001", "b'0101 D00000001'"},
      {"\x00\xFF\x7F\t\n\r"s, "b'\\x00\\xff\\x7f\\t\\n\\r'"},
      {"it's", "b\"it's\""},
      {"'\"\\", "b'\\'\"\\\\'"},
      {"\xC3\xA9", "b'\\xc3\\xa9'"},
  };
  for (const auto& c : cases) EXPECT_EQ(BytesRepr(c.in), c.want) << ::testing::PrintToString(c.in);
}

}  // namespace
}  // namespace inkhaven::pycompat
