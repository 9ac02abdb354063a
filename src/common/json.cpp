#include "common/json.hpp"
#include "common/json_long.hpp"

#include <limits>

namespace inkhaven::common {

Json JsonNumber(double v) {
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

namespace {

constexpr size_t kLongString = 64 * 1024;

// Puts the cut strings back in place of their stand-ins ("\0" and the index).
void PutBack(Json& j, std::vector<std::string>& cut) {
  if (j.is_string()) {
    const auto& s = j.get_ref<const std::string&>();
    if (s.size() > 1 && s[0] == '\0') j = std::move(cut[std::stoul(s.substr(1))]);
  } else if (j.is_structured()) {
    for (auto& item : j) PutBack(item, cut);
  }
}

}  // namespace

Result<Json> ParseJsonWithLongStrings(std::string_view text) {
  // A text that may spell a stand-in itself goes the usual way.
  if (text.size() < kLongString || text.find("\\u0000") != std::string_view::npos) return ParseJson(text);
  std::string skeleton;
  std::vector<std::string> cut;
  size_t copied = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '"') continue;
    // A string literal from i: find its end, and whether it is plain.
    size_t end = i + 1;
    bool plain = true;
    while (end < text.size() && text[end] != '"') {
      const auto c = static_cast<unsigned char>(text[end]);
      if (c == '\\') {
        plain = false;
        ++end;  // the escaped character cannot end the string
      } else if (c < 0x20 || c > 0x7E) {
        plain = false;
      }
      ++end;
    }
    if (end >= text.size()) break;  // unterminated: the parser says so
    size_t after = end + 1;
    while (after < text.size() && (text[after] == ' ' || text[after] == '\t' || text[after] == '\n' || text[after] == '\r')) {
      ++after;
    }
    const bool key = after < text.size() && text[after] == ':';
    if (plain && !key && end - i - 1 >= kLongString) {
      skeleton.append(text.substr(copied, i - copied));
      skeleton += "\"\\u0000" + std::to_string(cut.size()) + "\"";
      cut.emplace_back(text.substr(i + 1, end - i - 1));
      copied = end + 1;
    }
    i = end;
  }
  if (cut.empty()) return ParseJson(text);
  skeleton.append(text.substr(copied));
  INK_ASSIGN_OR_RETURN(Json j, ParseJson(skeleton));
  PutBack(j, cut);
  return j;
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
