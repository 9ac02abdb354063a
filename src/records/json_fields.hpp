// Typed reading of JSON values into the program's records.
//
// Readers are tolerant where the files allow it (a missing or null member
// leaves the target as it was, so null reads as an empty list or object) and
// strict where a wrong type would hide damage: a text where a number belongs
// is an error naming the member.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"
#include "common/time.hpp"
#include "records/send_status.hpp"

namespace inkhaven::records {

using common::Json;
using common::Result;

// Value readers; each fails when `v` has another JSON type. Integers must be
// written as integers (5, not 5.0) and fit the target.
[[nodiscard]] Result<void> Decode(const Json& v, bool& out);
[[nodiscard]] Result<void> Decode(const Json& v, int& out);
[[nodiscard]] Result<void> Decode(const Json& v, int64_t& out);
[[nodiscard]] Result<void> Decode(const Json& v, double& out);
[[nodiscard]] Result<void> Decode(const Json& v, std::string& out);
// An RFC 3339 text.
[[nodiscard]] Result<void> Decode(const Json& v, common::Time& out);
// Any text; one this version does not know is kept as it is.
[[nodiscard]] Result<void> Decode(const Json& v, JobStatus& out);

// A list; null gives an empty list.
template <typename T>
[[nodiscard]] Result<void> Decode(const Json& v, std::vector<T>& out) {
  if (v.is_null()) {
    out.clear();
    return common::Ok();
  }
  if (!v.is_array()) return common::Failf("want a list, got {}", v.type_name());
  std::vector<T> items(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    if (auto r = Decode(v[i], items[i]); !r) {
      return common::Failf("item {}: {}", i, r.error().message());
    }
  }
  out = std::move(items);
  return common::Ok();
}

// An optional value; null gives none.
template <typename T>
[[nodiscard]] Result<void> Decode(const Json& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return common::Ok();
  }
  T value{};
  if (auto r = Decode(v, value); !r) return r;
  out = std::move(value);
  return common::Ok();
}

// Reads member `key` of the object `obj` into `out` when it is present and not
// null; otherwise `out` keeps its value. The error names the member.
template <typename T>
[[nodiscard]] Result<void> ReadField(const Json& obj, std::string_view key, T& out) {
  const Json* m = common::Member(obj, key);
  if (m == nullptr) return common::Ok();
  if (auto r = Decode(*m, out); !r) {
    return common::Failf("\"{}\": {}", key, r.error().message());
  }
  return common::Ok();
}

// Fails unless `v` is an object (null is refused too: a record must be there).
[[nodiscard]] Result<void> RequireObject(const Json& v);

// A list of numbers, integral values written without ".0".
Json NumberList(const std::vector<double>& values);

// A time as the records write it: RFC 3339 with fractional seconds and the
// local UTC offset.
Json TimeJson(const common::Time& t);

}  // namespace inkhaven::records
