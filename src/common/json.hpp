// JSON helpers over nlohmann::ordered_json (keys stay in insertion order).
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.hpp"

namespace inkhaven::common {

using Json = nlohmann::ordered_json;

// A number for JSON: integral values become integers, so 5.0 is written "5".
Json JsonNumber(double v);

// Parses text; the error text names what went wrong and where.
[[nodiscard]] Result<Json> ParseJson(std::string_view text);

// Writes `j` with `indent` spaces per level (-1: compact), no trailing newline.
// Non-ASCII text is written as UTF-8; invalid UTF-8 is replaced, never thrown.
std::string DumpJson(const Json& j, int indent = -1);

// Member `key` of object `j` when present and not null; nullptr otherwise.
// Readers use it so that a null list or object reads as an empty one.
const Json* Member(const Json& j, std::string_view key);

// Sets `key` only when `value` is not empty (an "omitted when empty" field).
template <typename T>
void SetIfNotEmpty(Json& obj, const char* key, const T& value) {
  if (!value.empty()) obj[key] = value;
}

}  // namespace inkhaven::common
