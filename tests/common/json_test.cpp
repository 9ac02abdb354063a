#include "common/json_long.hpp"

#include <string>

#include <gtest/gtest.h>

namespace inkhaven::common {
namespace {

// Long string values are cut out before parsing and put back after: the
// value and what is refused must be those of ParseJson.
TEST(JsonTest, LongStringsParseAsTheyWouldAnyway) {
  const std::string base64(200 * 1024, 'A');
  const std::string other(70 * 1024, 'z');
  const std::string cases[] = {
      R"({"op":"PreparePPFData","args":["job.ppf",")" + base64 + R"("]})",
      R"({"args": [ ")" + base64 + R"(" , {"x": [")" + other + R"(", "short"]}], "op": "Two"})",
      // Not cut: a key, escapes, text beyond ASCII, a string too short.
      R"({")" + other + R"(": 1, "pad": ")" + base64 + R"("})",
      R"(["a\"b)" + base64 + R"(", "\\)" + other + R"("])",
      R"([")" + other + "\xC3\xA9" + R"("])",
      "[\"short\", \"" + base64 + "\"]",
      // A text that spells a stand-in itself.
      R"(["\u00000", ")" + base64 + R"("])",
      // Refused: broken around a long string, a control character in one, unterminated.
      R"({"args": [")" + base64 + R"("] )",
      "[\"" + base64 + "\n\"]",
      "[\"" + base64,
      "[\"" + base64 + "\" \"x\"]",
  };
  for (const auto& text : cases) {
    auto want = ParseJson(text);
    auto got = ParseJsonWithLongStrings(text);
    ASSERT_EQ(got.has_value(), want.has_value()) << text.substr(0, 60);
    if (want) EXPECT_TRUE(*got == *want) << text.substr(0, 60);
  }
  auto sent = ParseJsonWithLongStrings(cases[0]);
  ASSERT_TRUE(sent);
  EXPECT_EQ((*sent)["args"][1].get_ref<const std::string&>().size(), base64.size());
}

}  // namespace
}  // namespace inkhaven::common
