// Wall-clock times with their UTC offset, and their RFC 3339 texts.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace inkhaven::common {

using Clock = std::chrono::system_clock;
using TimePoint = std::chrono::time_point<Clock, std::chrono::nanoseconds>;

// A moment and the UTC offset it is shown in (the local offset for times the
// program makes, the written offset for times it reads back).
struct Time {
  TimePoint at{};
  int32_t offsetSeconds = 0;

  bool IsZero() const { return at.time_since_epoch().count() == 0 && offsetSeconds == 0; }
  int64_t UnixNanos() const { return at.time_since_epoch().count(); }
  friend bool operator==(const Time& a, const Time& b) { return a.at == b.at; }
  friend auto operator<=>(const Time& a, const Time& b) { return a.at <=> b.at; }
};

// Now, in the local offset.
Time Now();
// The moment in the local offset of that moment.
Time InLocal(TimePoint at);
// The local UTC offset at a moment, in seconds east of UTC.
int32_t LocalOffsetSeconds(TimePoint at);

// "2026-03-01T14:03:07.41+01:00": fraction trimmed of trailing zeros (none when
// zero), "Z" for a zero offset.
std::string FormatRFC3339(const Time& t);
// "2026-03-01T14:03:07.410+01:00": always three fraction digits.
std::string FormatRFC3339Millis(const Time& t);
// Reads either form (any number of fraction digits, "Z" or ±hh:mm).
[[nodiscard]] Result<Time> ParseRFC3339(std::string_view text);

// Broken-down local or offset time, for file names and log lines.
struct CivilTime {
  int year, month, day, hour, minute, second;
  int64_t nanos;
};
CivilTime Civil(const Time& t);

}  // namespace inkhaven::common
