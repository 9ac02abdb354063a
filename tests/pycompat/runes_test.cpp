/*
 * Pins how single code points move between bytes and Rune values, and which character class each
 * one falls in. Tables of cases fix the decoding of good and malformed bytes. AppendRune and
 * DecodeRune are then run against each other over the whole code point range, so a change to one
 * must be matched in the other. The digit and class checks take bare code points and no bytes.
 */
#include <gtest/gtest.h>

#include "pycompat/pycompat.hpp"

namespace inkhaven::pycompat {
namespace {

using namespace std::string_literals;

TEST(DecodeRune, ReadsUtf8SurrogatesAndBadBytes) {
  struct Case {
    std::string bytes;
    Rune cp;
    size_t len;
  };
  // A malformed sequence gives U+FFFD with length 1, however many of its bytes looked related, so
  // a caller that steps by len resumes at the very next byte. Surrogates are not malformed here:
  // they decode to their own value with length 3.
  const Case cases[] = {
      {"A", 'A', 1},
      {"\xC3\xA9", 0xE9, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xED\xA0\x80", 0xD800, 3},  // lone high surrogate
      {"\xED\xBF\xBF", 0xDFFF, 3},
      {"\x80", 0xFFFD, 1},              // stray continuation byte
      {"\xC0\xAF", 0xFFFD, 1},          // overlong
      {"\xE0\x80\xAF", 0xFFFD, 1},      // overlong
      {"\xF4\x90\x80\x80", 0xFFFD, 1},  // above U+10FFFF
      {"\xE2\x82", 0xFFFD, 1},          // cut short
      {"\xFF", 0xFFFD, 1},
  };
  for (const auto& c : cases) {
    DecodedRune r = DecodeRune(c.bytes, 0);
    EXPECT_EQ(r.cp, c.cp) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(r.len, c.len) << ::testing::PrintToString(c.bytes);
  }
}

TEST(AppendRune, EncodesAndReplacesInvalidValues) {
  std::string out;
  // The surrogate is written as its own three bytes (ED B0 80), while -1 and 0x110000 each turn
  // into U+FFFD (EF BF BD).
  AppendRune(out, 0xDC00);
  AppendRune(out, -1);
  AppendRune(out, 0x110000);
  AppendRune(out, 0x10FFFF);
  EXPECT_EQ(out, "\xED\xB0\x80\xEF\xBF\xBD\xEF\xBF\xBD\xF4\x8F\xBF\xBF"s);
}

TEST(AppendRune, EveryCodePointRoundTripsThroughDecodeRune) {
  for (Rune cp = 0; cp <= 0x10FFFF; ++cp) {
    std::string s;
    AppendRune(s, cp);
    DecodedRune r = DecodeRune(s, 0);
    // ASSERT ends the test at the first mismatch, so a broken codec does not print a failure for
    // each of over a million values.
    ASSERT_EQ(r.cp, cp);
    ASSERT_EQ(r.len, s.size());
  }
}

TEST(DecimalValue, AsciiUnicodeAndNonDigits) {
  // Digit runs can touch: 0x1D7D8 is 0x1D7CE + 10, so it starts again at 0.
  const std::pair<Rune, int> cases[] = {
      {'0', 0},     {'9', 9},     {'a', -1},      {0x7F, -1},   {0x0660, 0},  {0x0669, 9},  {0x066A, -1},
      {0xFF15, 5},  {0x1D7CE, 0}, {0x1D7D8, 0},   {0x1D7FF, 9}, {0x1FBF9, 9}, {0x00B2, -1},  // superscript two is No,
                                                                                             // not Nd
      {0x2165, -1}, {-5, -1},     {0x110000, -1},
  };
  for (const auto& [cp, want] : cases) EXPECT_EQ(DecimalValue(cp), want) << std::hex << cp;
}

TEST(CharacterClasses, Membership) {
  for (Rune cp :
       {0x09, 0x0D, 0x1C, 0x1F, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000}) {
    EXPECT_TRUE(IsSpace(cp)) << std::hex << cp;
  }
  for (Rune cp : {0x08, 0x0E, 0x21, 0x84, 0x200B, 0xFEFF, 0x180E}) EXPECT_FALSE(IsSpace(cp)) << std::hex << cp;

  for (Rune cp : {0x20, 0x61, 0xE9, 0x20AC, 0x1F600, 0xFFFD}) EXPECT_TRUE(IsPrintable(cp)) << std::hex << cp;
  for (Rune cp : {0x1F, 0x7F, 0x85, 0xA0, 0xAD, 0x200B, 0x2028, 0xD800, 0xE000, 0x0378, 0x3000})
    EXPECT_FALSE(IsPrintable(cp)) << std::hex << cp;

  EXPECT_TRUE(IsCased('A'));
  EXPECT_TRUE(IsCased(0x03A3));
  EXPECT_FALSE(IsCased('1'));
  EXPECT_TRUE(IsCaseIgnorable('\''));
  EXPECT_TRUE(IsCaseIgnorable(0x0301));  // combining acute
  EXPECT_FALSE(IsCaseIgnorable('A'));
}

}  // namespace
}  // namespace inkhaven::pycompat
