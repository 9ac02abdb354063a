#include "extract/specials.hpp"

#include <string>
#include <vector>

#include "extract/legacy_crt.hpp"

namespace inkhaven::extract {
namespace {

// Lines with their ends kept: a line ends after LF, VT, FF, 1C, 1D, 1E, 85,
// after CR, or after CR LF. A last line without an end counts.
std::vector<std::string_view> SplitLinesKeepEnds(std::string_view data) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    bool ends = c == '\n' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E || c == 0x85 || c == '\r';
    if (!ends) continue;
    if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
    lines.push_back(data.substr(start, i + 1 - start));
    start = i + 1;
  }
  if (start < data.size()) lines.push_back(data.substr(start));
  return lines;
}

bool IsKeyBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool IsValueSeparator(char c) { return c == ' ' || c == ':' || c == '\t' || c == '\n'; }

// The entry number 1..8 of a key "SPn" in any case, else 0.
int EntryOfKey(std::string_view key) {
  if (key.size() != 3) return 0;
  if ((key[0] != 's' && key[0] != 'S') || (key[1] != 'p' && key[1] != 'P')) return 0;
  if (key[2] < '1' || key[2] > '8') return 0;
  return key[2] - '0';
}

}  // namespace

common::Result<Specials> ParseSpecialsCfg(std::string_view data) {
  Specials table = kDefaultSpecials;
  for (std::string_view line : SplitLinesKeepEnds(data)) {
    size_t i = 0;
    while (i < line.size() && IsKeyBlank(line[i])) ++i;
    size_t key_start = i;
    while (i < line.size() && !IsKeyBlank(line[i])) ++i;
    int entry = EntryOfKey(line.substr(key_start, i - key_start));
    if (entry == 0) continue;
    while (i < line.size() && IsKeyBlank(line[i])) ++i;

    // Up to three tokens, like strtok over the value; CR is no separator, so
    // the last token may carry it (atol stops at it).
    int64_t values[3] = {-1, -1, -1};
    for (int t = 0; t < 3; ++t) {
      while (i < line.size() && IsValueSeparator(line[i])) ++i;
      if (i >= line.size()) break;
      size_t tok_start = i;
      while (i < line.size() && !IsValueSeparator(line[i])) ++i;
      INK_ASSIGN_OR_RETURN(values[t], atol(line.substr(tok_start, i - tok_start)));
    }
    bool in_range = true;
    for (int64_t v : values) in_range = in_range && v >= 0 && v <= 255;
    if (!in_range) continue;
    for (int k = 0; k < 3; ++k) table[entry - 1][k] = static_cast<uint8_t>(255 - values[k]);
  }
  return table;
}

}  // namespace inkhaven::extract
