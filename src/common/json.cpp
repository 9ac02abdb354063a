/*
 * Wraps the JSON library so that parse exceptions become Results and lookups become plain
 * pointers.
 */
#include "common/json.hpp"

#include <limits>

namespace inkhaven::common {

Json JsonNumber(double v) {
  // Below 2^53 a double holds each integer exactly, so the cast loses nothing. 2^53 itself,
  // fractions, infinities and NaN stay doubles; -0.0 becomes 0.
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9.007199254740992e15) {
    return Json(static_cast<int64_t>(v));
  }
  return Json(v);
}

Result<Json> ParseJson(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return Fail(Error(e.what()));
  }
}

std::string DumpJson(const Json& j, int indent) {
  return j.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

const Json* Member(const Json& j, std::string_view key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace inkhaven::common
