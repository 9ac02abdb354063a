// Helpers shared by the plotter stage's source files and tested on their own;
// not part of the module's interface.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace inkhaven::diduvoz::internal {

// True when `list` holds `name`, ignoring ASCII case.
bool containsFold(const std::vector<std::string>& list, std::string_view name);

// The value of the first line from index `start` on that begins with `key`
// (nullopt when that line has no line end), and the index after that line;
// (nullopt, lines.size()) when there is none.
std::pair<std::optional<std::string>, size_t> scanCfg(const std::vector<std::string>& lines, std::string_view key,
                                                      size_t start);

// Words of `text` split at runs of white space (pycompat::IsSpace).
std::vector<std::string> splitWhitespace(std::string_view text);

}  // namespace inkhaven::diduvoz::internal
