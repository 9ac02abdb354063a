#include "common/utf16.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "support/test_support.hpp"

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

// A name made from UTF-8 is the file the system lists, and the listed name
// reads back as the same text: letters of several scripts everywhere, and
// where a name is just bytes, bytes that are not UTF-8 too.
TEST(PathUtf8, NamesRoundTripThroughTheFileSystem) {
  namespace fs = std::filesystem;
  std::vector<std::string> names = {"Jobs Ü é Ж 漢 \xF0\x9F\x96\xA8.ppf"};
  if constexpr (std::is_same_v<fs::path::value_type, char>) names.push_back("latin1 caf\xE9 \xFF\xC0\xAF.ppf");
  for (const std::string& name : names) {
    inkhaven::test::TempDir dir;
    inkhaven::test::Spit(dir.path() / PathFromUtf8(name), "x");
    std::vector<std::string> listed;
    for (const auto& e : fs::directory_iterator(dir.path())) listed.push_back(PathUtf8(e.path().filename()));
    EXPECT_EQ(listed, std::vector<std::string>{name});
    EXPECT_EQ(PathUtf8(PathFromUtf8(name)), name);
  }
  // Windows has no name for bytes that are not UTF-8, and a name it lists may
  // hold a lone surrogate (where the library's own conversion throws): both
  // read as U+FFFD.
  if constexpr (std::is_same_v<fs::path::value_type, wchar_t>) {
    EXPECT_EQ(PathUtf8(PathFromUtf8("a\xFF.ppf")), "a\xEF\xBF\xBD.ppf");
    EXPECT_EQ(PathUtf8(fs::path(std::wstring{L'a', wchar_t(0xD800), L'.', L'p'})), "a\xEF\xBF\xBD.p");
  }
}

}  // namespace
}  // namespace inkhaven::common
