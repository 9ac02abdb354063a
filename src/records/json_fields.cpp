/*
 * Converts single JSON values to C++ ones, testing the JSON type before each conversion so that a
 * wrong type becomes an error text. Both integer readers go through Integer and differ only in the
 * range they accept. A reader assigns its target last, so a failed read leaves it unchanged.
 */
#include "records/json_fields.hpp"

#include <limits>

namespace inkhaven::records {
namespace {

// The unsigned test must come first: the library's is_number_integer is also true for unsigned
// values, and 9223372036854775808 would then be converted without the range check. A number such
// as 5.0 is stored as floating point and is refused with its text in the message.
Result<int64_t> Integer(const Json& v) {
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return common::Failf("number {} is too large", u);
    }
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number()) return common::Failf("want an integer, got {}", common::DumpJson(v));
  return common::Failf("want an integer, got {}", v.type_name());
}

}  // namespace

Result<void> Decode(const Json& v, bool& out) {
  if (!v.is_boolean()) return common::Failf("want true or false, got {}", v.type_name());
  out = v.get<bool>();
  return common::Ok();
}

Result<void> Decode(const Json& v, int& out) {
  INK_ASSIGN_OR_RETURN(auto n, Integer(v));
  // Compared while still 64 bits wide, since the cast could change the value unnoticed.
  if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) {
    return common::Failf("number {} is out of range", n);
  }
  out = static_cast<int>(n);
  return common::Ok();
}

Result<void> Decode(const Json& v, int64_t& out) {
  INK_ASSIGN_OR_RETURN(auto n, Integer(v));
  out = n;
  return common::Ok();
}

Result<void> Decode(const Json& v, double& out) {
  // Integers are accepted here too, so 5 reads as 5.0.
  if (!v.is_number()) return common::Failf("want a number, got {}", v.type_name());
  out = v.get<double>();
  return common::Ok();
}

Result<void> Decode(const Json& v, std::string& out) {
  if (!v.is_string()) return common::Failf("want a text, got {}", v.type_name());
  out = v.get<std::string>();
  return common::Ok();
}

Result<void> Decode(const Json& v, JobStatus& out) {
  std::string text;
  // Only a value that is not a text fails; FromText takes every text.
  INK_RETURN_IF_ERROR(Decode(v, text));
  out = JobStatus::FromText(text);
  return common::Ok();
}

Result<void> Decode(const Json& v, common::Time& out) {
  if (!v.is_string()) return common::Failf("want a time text, got {}", v.type_name());
  INK_ASSIGN_OR_RETURN(auto t, common::ParseRFC3339(v.get<std::string>()));
  out = t;
  return common::Ok();
}

Result<void> RequireObject(const Json& v) {
  if (!v.is_object()) return common::Failf("want an object, got {}", v.type_name());
  return common::Ok();
}

Json NumberList(const std::vector<double>& values) {
  Json out = Json::array();
  for (double v : values) out.push_back(common::JsonNumber(v));
  return out;
}

Json TimeJson(const common::Time& t) { return common::FormatRFC3339(t); }

}  // namespace inkhaven::records
