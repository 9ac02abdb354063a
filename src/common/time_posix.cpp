/*
 * Takes the offset from the system's time zone rules, with the moment rounded down to whole
 * seconds.
 */
#include <ctime>

#include "common/time.hpp"

namespace inkhaven::common {

using std::chrono::seconds;

int32_t LocalOffsetSeconds(TimePoint at) {
  time_t secs = std::chrono::floor<seconds>(at).time_since_epoch().count();
  struct tm tm {};
  localtime_r(&secs, &tm);
  return static_cast<int32_t>(tm.tm_gmtoff);
}

}  // namespace inkhaven::common
