/*
 * Checks the pycompat text codecs against literal byte strings: UTF-16 in both directions, and
 * decoding of cp1252 and Latin-1. Failures are compared down to the class name and the full
 * message, so codec name, byte position and wording are all fixed by these tests. Inputs with NUL
 * bytes carry the s suffix, because a plain char pointer would end at the first NUL.
 */
#include <gtest/gtest.h>

#include "pycompat/pycompat.hpp"

namespace inkhaven::pycompat {
namespace {

using namespace std::string_literals;

TEST(DecodeUTF16, Decodes) {
  struct Case {
    std::string data, want;
  };
  // The pair D83D DE00 decodes as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  const Case cases[] = {
      {"\xFF\xFE\x41\x00"s, "A"},
      {"\xFE\xFF\x00\x41"s, "A"},
      {"\x41\x00\x42\x00"s, "AB"},                  // no mark: little-endian
      {"\xFF\xFE\x3D\xD8\x00\xDE"s, "\U0001F600"},  // surrogate pair
      {"\xFE\xFF\xD8\x3D\xDE\x00"s, "\U0001F600"},
      {"\xFF\xFE"s, ""},
      {""s, ""},
      {"\xFF\xFE\xFF\xFE"s, "\uFEFF"},  // only the first mark is dropped
  };
  for (const auto& c : cases) {
    auto got = DecodeUTF16(c.data);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(DecodeUTF16, FailuresNameCodecPositionAndReason) {
  struct Case {
    std::string data, want;
  };
  // Positions count from the start of the data, mark included, so the odd byte after a two-byte
  // mark is at 2. Without a mark the message names utf-16-le. A high surrogate fails differently
  // at the end of the data than before an ordinary unit.
  const Case cases[] = {
      {"\xFF\xFE\x41"s, "'utf-16-le' codec can't decode byte 0x41 in position 2: truncated data"},
      {"\x00\xDC"s, "'utf-16-le' codec can't decode bytes in position 0-1: illegal encoding"},
      {"\xFF\xFE\x41\x00\x00\xD8"s, "'utf-16-le' codec can't decode bytes in position 4-5: unexpected end of data"},
      {"\xFF\xFE\x00\xD8\x41"s, "'utf-16-le' codec can't decode bytes in position 2-4: unexpected end of data"},
      {"\x00\xD8\x41\x00"s, "'utf-16-le' codec can't decode bytes in position 0-1: illegal UTF-16 surrogate"},
      {"\xFE\xFF\xDC\x00"s, "'utf-16-be' codec can't decode bytes in position 2-3: illegal encoding"},
  };
  for (const auto& c : cases) {
    auto got = DecodeUTF16(c.data);
    ASSERT_FALSE(got) << c.want;
    EXPECT_EQ(got.error().message(), c.want);
    EXPECT_EQ(got.error().className(), "UnicodeDecodeError");
  }
}

TEST(EncodeUTF16LE, EncodesAndRejectsSurrogates) {
  EXPECT_EQ(EncodeUTF16LE("\U0001F600").value(), "\x3D\xD8\x00\xDE"s);
  EXPECT_EQ(EncodeUTF16LE("A\u00E9").value(), "A\0\xE9\0"s);
  EXPECT_EQ(EncodeUTF16LE("").value(), "");

  // ED B0 80 is the three-byte pattern for (0xD << 12) | (0x30 << 6) = 0xDC00.
  auto bad = EncodeUTF16LE("ab\xED\xB0\x80");  // lone U+DC00 at index 2
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().className(), "UnicodeEncodeError");
  EXPECT_EQ(bad.error().message(),
            "'utf-16-le' codec can't encode character '\\udc00' in position 2: surrogates not allowed");
}

TEST(UTF16, EveryCodePointRoundTrips) {
  std::string text;
  for (Rune cp = 0; cp <= 0x10FFFF; ++cp) {
    // The encoder rejects surrogates, so one of them would fail the whole text.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    AppendRune(text, cp);
  }
  auto encoded = EncodeUTF16LE(text);
  ASSERT_TRUE(encoded);
  // The 63488 code points below 0x10000 take two bytes each, the other 1048576 take four.
  EXPECT_EQ(encoded->size(), 2u * (0x10000 - 0x800) + 4u * 0x100000);
  auto decoded = DecodeUTF16(*encoded);
  ASSERT_TRUE(decoded);
  // A plain comparison keeps a failure from printing megabytes of text.
  EXPECT_TRUE(*decoded == text) << "round trip changed the text";
}

TEST(DecodeCP1252, MapsHighBytesAndRejectsUndefined) {
  EXPECT_EQ(DecodeCP1252("\x80").value(), "\u20AC");
  EXPECT_EQ(DecodeCP1252("a\x9F\xE9\x8A").value(), "a\u0178\u00E9\u0160");
  for (uint8_t b : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) {
    // Two good bytes come first, so the reported position must be 2 and not a constant 0.
    std::string data = "xy";
    data.push_back(static_cast<char>(b));
    auto got = DecodeCP1252(data);
    ASSERT_FALSE(got) << int(b);
    EXPECT_EQ(got.error().className(), "UnicodeDecodeError");
    EXPECT_EQ(
        got.error().message(),
        fmt::format("'charmap' codec can't decode byte 0x{:02x} in position 2: character maps to <undefined>", b));
  }
}

TEST(DecodeLatin1, EveryByteIsItsCodePoint) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  // Bytes from 0x80 up take two bytes in UTF-8, so the result is compared by code point.
  std::vector<Rune> runes = Runes(DecodeLatin1(all));
  ASSERT_EQ(runes.size(), 256u);
  for (int b = 0; b < 256; ++b) EXPECT_EQ(runes[b], b);
}

}  // namespace
}  // namespace inkhaven::pycompat
