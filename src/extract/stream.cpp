#include "extract/stream.hpp"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "extract/errors.hpp"

namespace inkhaven::extract {
namespace {

// The bytes from the read position, at most n. A position before the start
// can only come from a wrapped white-space count; nothing legacy-defined
// happens there, so the run ends as an internal failure.
std::string_view Window(const ppfStream& s, int64_t n) {
  if (s.pos < 0) throw std::runtime_error(fmt::format("read position {} before the start of the data", s.pos));
  const auto size = static_cast<int64_t>(s.data.size());
  if (s.pos >= size || n <= 0) return {};
  return s.data.substr(static_cast<size_t>(s.pos), static_cast<size_t>(std::min(n, size - s.pos)));
}

}  // namespace

ppfStream newStream(std::string_view data) {
  ppfStream s;
  s.data = data;
  s.lfMode = data.substr(0, static_cast<size_t>(kCrWindow)).find('\n') != std::string_view::npos;
  return s;
}

Line readline(ppfStream& s) {
  Line line;
  if (s.lfMode) {
    if (s.pos >= static_cast<int64_t>(s.data.size())) {
      line.end = true;
      return line;
    }
    std::string_view w = Window(s, kLfWindow);
    size_t lf = w.find('\n');
    if (lf != std::string_view::npos) w = w.substr(0, lf + 1);
    line.text.assign(w);
    s.pos += static_cast<int64_t>(w.size());
    line.got = true;
    return line;
  }
  std::string_view w = Window(s, kCrWindow);
  size_t cr = w.find('\r');
  if (cr == std::string_view::npos) {
    detail::RaiseUnsupported("CR-only PPF line without CR within 255 bytes: FUN_0040d760 would use stale buffer bytes");
  }
  line.text.assign(w.substr(0, cr));
  line.text.push_back('\n');
  s.pos += static_cast<int64_t>(cr) + 1;
  line.got = true;
  line.end = static_cast<int64_t>(w.size()) < kCrWindow;
  return line;
}

std::string_view read(ppfStream& s, int64_t n) {
  // A position before the start (after a wrapped white-space count) reads
  // nothing, as a failed seek left the legacy program without data.
  if (s.pos < 0) return {};
  std::string_view w = Window(s, n);
  s.pos += static_cast<int64_t>(w.size());
  return w;
}

}  // namespace inkhaven::extract
