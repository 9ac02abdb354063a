#include "common/utf16.hpp"

#include <gtest/gtest.h>

namespace inkhaven::common {
namespace {

TEST(Utf16, RoundTripsTextOutsideAscii) {
  // Latin, CJK and a scalar beyond the basic plane (a surrogate pair).
  const std::string text = "D:\\Aufträge\\印刷\\\xF0\x9F\x96\xA8.ppf";
  std::u16string wide = Utf16FromUtf8(text);
  EXPECT_EQ(wide, u"D:\\Aufträge\\印刷\\\U0001F5A8.ppf");
  EXPECT_EQ(Utf8FromUtf16(wide), text);
}

TEST(Utf16, InvalidInputBecomesReplacementCharacters) {
  struct Case {
    std::string utf8;
    std::u16string want;
  } cases[] = {
      {"a\xFF"
       "b",
       u"a\uFFFDb"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},            // overlong '/'
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
      {"x\xE2\x82", u"x\uFFFD\uFFFD"},          // truncated at the end
  };
  for (const auto& c : cases) EXPECT_EQ(Utf16FromUtf8(c.utf8), c.want) << c.utf8;
  EXPECT_EQ(Utf8FromUtf16(std::u16string(1, char16_t(0xDC00)) + u"z"), "\xEF\xBF\xBDz");
}

}  // namespace
}  // namespace inkhaven::common
