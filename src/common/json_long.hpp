// Parsing the calls of the page, whose arguments may hold a whole file.
#pragma once

#include <string_view>

#include "common/json.hpp"

namespace inkhaven::common {

// The same value and the same acceptance as ParseJson, faster for a text that
// carries a long string value: string values of 64 KiB and more made only of
// printable ASCII (a dropped file's Base64) are cut out before parsing and put
// back after, so that the parser does not copy them character by character.
[[nodiscard]] Result<Json> ParseJsonWithLongStrings(std::string_view text);

}  // namespace inkhaven::common
