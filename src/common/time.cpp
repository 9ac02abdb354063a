/*
 * Turns moments into civil fields and RFC 3339 text, and reads such text back. Both formatters go
 * through Civil(), which shifts the UTC moment by its stored offset, and then append that offset;
 * ParseRFC3339 goes the other way and subtracts the written offset. No state is kept between
 * calls.
 */
#include "common/time.hpp"

#include <fmt/format.h>

#include "common/text.hpp"

namespace inkhaven::common {
namespace {

using std::chrono::days;
using std::chrono::nanoseconds;
using std::chrono::seconds;

std::string OffsetText(int32_t off) {
  if (off == 0) return "Z";
  char sign = off < 0 ? '-' : '+';
  // Works on the magnitude so that the minus sign appears once: -12600 gives 12600, then "-03:30".
  int a = off < 0 ? -off : off;
  return fmt::format("{}{:02d}:{:02d}", sign, a / 3600, (a / 60) % 60);
}

std::string DateTimeText(const CivilTime& c) {
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

}  // namespace

Time InLocal(TimePoint at) { return Time{at, LocalOffsetSeconds(at)}; }

Time Now() { return InLocal(std::chrono::time_point_cast<nanoseconds>(Clock::now())); }

CivilTime Civil(const Time& t) {
  auto local = t.at + seconds(t.offsetSeconds);
  // Rounding down keeps the time of day non-negative before 1970: one second before the epoch is
  // 1969-12-31 with 86399 s gone, 23:59:59.
  auto day = std::chrono::floor<days>(local);
  std::chrono::year_month_day ymd{day};
  auto in_day = local - day;
  int64_t ns = in_day.count();
  int64_t s = ns / 1000000000;
  return CivilTime{static_cast<int>(ymd.year()),
                   static_cast<int>(static_cast<unsigned>(ymd.month())),
                   static_cast<int>(static_cast<unsigned>(ymd.day())),
                   static_cast<int>(s / 3600),
                   static_cast<int>((s / 60) % 60),
                   static_cast<int>(s % 60),
                   ns % 1000000000};
}

std::string FormatRFC3339(const Time& t) {
  CivilTime c = Civil(t);
  std::string out = DateTimeText(c);
  if (c.nanos != 0) {
    // Padding to nine digits keeps leading zeros: 5000000 ns is "005000000", trimmed to "005".
    std::string frac = fmt::format("{:09d}", c.nanos);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  return out + OffsetText(t.offsetSeconds);
}

std::string FormatRFC3339Millis(const Time& t) {
  CivilTime c = Civil(t);
  return DateTimeText(c) + fmt::format(".{:03d}", c.nanos / 1000000) + OffsetText(t.offsetSeconds);
}

Result<Time> ParseRFC3339(std::string_view s) {
  auto bad = [&] { return Failf("cannot parse {} as an RFC 3339 time", Quote(s)); };
  auto num = [&](size_t pos, size_t len, int& out) {
    if (pos + len > s.size()) return false;
    int v = 0;
    for (size_t i = pos; i < pos + len; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
  };
  int Y, M, D, h, m, sec;
  // The length test comes first because the separators are indexed directly; 20 is 19 characters
  // of date and time plus at least one of zone.
  if (s.size() < 20 || !num(0, 4, Y) || s[4] != '-' || !num(5, 2, M) || s[7] != '-' || !num(8, 2, D) ||
      (s[10] != 'T' && s[10] != 't') || !num(11, 2, h) || s[13] != ':' || !num(14, 2, m) || s[16] != ':' ||
      !num(17, 2, sec)) {
    return bad();
  }
  // Second 60 is accepted and carries in the sum below: 23:59:60 becomes 00:00:00 of the next day.
  if (M < 1 || M > 12 || D < 1 || D > 31 || h > 23 || m > 59 || sec > 60) return bad();
  size_t pos = 19;
  int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    int digits = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits after the ninth are read but dropped, so the fraction is cut, not rounded.
      if (digits < 9) {
        nanos = nanos * 10 + (s[pos] - '0');
        ++digits;
      }
      ++pos;
    }
    if (digits == 0) return bad();
    // Scales to nanoseconds: ".41" leaves 41 after two digits, and seven more steps make
    // 410000000.
    for (int i = digits; i < 9; ++i) nanos *= 10;
  }
  int32_t off = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!num(pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !num(pos + 4, 2, om)) {
      return bad();
    }
    off = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad();
  }
  if (pos != s.size()) return bad();
  std::chrono::year_month_day ymd{std::chrono::year(Y), std::chrono::month(static_cast<unsigned>(M)),
                                  std::chrono::day(static_cast<unsigned>(D))};
  // Catches days that the range test lets through, such as February 30.
  if (!ymd.ok()) return bad();
  TimePoint at = std::chrono::sys_days(ymd) + std::chrono::hours(h) + std::chrono::minutes(m) + seconds(sec) +
                 nanoseconds(nanos) - seconds(off);
  return Time{at, off};
}

}  // namespace inkhaven::common
