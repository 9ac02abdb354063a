/*
 * Checks RFC 3339 formatting and parsing of a time that carries its own UTC offset, with the
 * moment given as Unix nanoseconds.
 */
#include "common/time.hpp"

#include <gtest/gtest.h>

namespace inkhaven::common {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// `offset` is in seconds east of UTC, so 3600 is +01:00.
Time At(int64_t unix_nanos, int32_t offset) { return Time{TimePoint(nanoseconds(unix_nanos)), offset}; }

TEST(Time, FormatsTrimmedAndMillis) {
  // 2026-03-01T13:03:07.41Z shown at +01:00
  Time t = At(1772370187410000000, 3600);
  EXPECT_EQ(FormatRFC3339(t), "2026-03-01T14:03:07.41+01:00");
  EXPECT_EQ(FormatRFC3339Millis(t), "2026-03-01T14:03:07.410+01:00");
  Time whole = At(1772370187000000000, 0);
  EXPECT_EQ(FormatRFC3339(whole), "2026-03-01T13:03:07Z");
  EXPECT_EQ(FormatRFC3339Millis(whole), "2026-03-01T13:03:07.000Z");
  // The offset is -19800 seconds, so 13:03:07Z shows as 07:33:07; a single nanosecond needs all
  // nine digits, as only trailing zeros are trimmed.
  Time west = At(1772370187000000001, -(5 * 3600 + 30 * 60));
  EXPECT_EQ(FormatRFC3339(west), "2026-03-01T07:33:07.000000001-05:30");
}

TEST(Time, ParseRoundTripsAndKeepsOffset) {
  for (const char* text : {"2026-03-01T14:03:07.41+01:00", "2026-03-01T13:03:07Z",
                           "1999-12-31T23:59:59.999999999-05:30", "2024-02-29T00:00:00+14:00"}) {
    auto t = ParseRFC3339(text);
    ASSERT_TRUE(t.has_value()) << text;
    EXPECT_EQ(FormatRFC3339(*t), text);
  }
  // FormatRFC3339 would trim the .000, so this text comes back only through the millisecond form.
  auto millis = ParseRFC3339("2024-02-29T00:00:00.000+14:00");
  ASSERT_TRUE(millis.has_value());
  EXPECT_EQ(FormatRFC3339Millis(*millis), "2024-02-29T00:00:00.000+14:00");
  auto a = ParseRFC3339("2026-03-01T14:03:07+01:00");
  auto b = ParseRFC3339("2026-03-01T13:03:07Z");
  EXPECT_EQ(*a, *b) << "the same moment in two offsets";
}

TEST(Time, ParseRejectsMalformed) {
  // Besides missing parts and trailing text, dates that no calendar has are refused: February 30
  // and month 13.
  for (const char* text : {"", "2026-03-01", "2026-03-01T14:03:07", "2026-02-30T00:00:00Z",
                           "2026-03-01T14:03:07.+01:00", "2026-03-01T14:03:07Zjunk", "2026-13-01T00:00:00Z"}) {
    EXPECT_FALSE(ParseRFC3339(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace inkhaven::common
