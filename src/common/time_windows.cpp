#include <ctime>

#include "common/time.hpp"

namespace inkhaven::common {

using std::chrono::seconds;

// The C runtime has no tm_gmtoff: the offset is the local calendar time read
// back as if it were UTC, minus the instant.
int32_t LocalOffsetSeconds(TimePoint at) {
  __time64_t secs = std::chrono::floor<seconds>(at).time_since_epoch().count();
  struct tm tm {};
  if (_localtime64_s(&tm, &secs) != 0) return 0;
  __time64_t as_utc = _mkgmtime64(&tm);
  if (as_utc == -1) return 0;
  return static_cast<int32_t>(as_utc - secs);
}

}  // namespace inkhaven::common
