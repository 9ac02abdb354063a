// The extractor's view of the PPF bytes: a read position and the legacy line
// reader with its fixed-size windows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace inkhaven::extract {

// A line is at most this long in LF mode (the legacy 255-byte read buffer
// kept one byte for its terminator).
inline constexpr int64_t kLfWindow = 254;
// The window searched for a CR in CR mode, and the window in which the first
// LF decides the mode.
inline constexpr int64_t kCrWindow = 255;

struct ppfStream {
  std::string_view data;  // not owned; must outlive the stream
  int64_t pos = 0;
  bool lfMode = false;  // an LF among the first 255 bytes
};

ppfStream newStream(std::string_view data);

struct Line {
  std::string text;
  bool got = false;  // a line was read
  bool end = false;  // reading ends after this line
};

// The next line. LF mode: up to and including the first LF within the next
// 254 bytes, else those bytes; at the end of the data no line and `end`.
// CR mode: the bytes before the first CR of the next 255 bytes, with an LF
// for the CR; `end` when fewer than 255 bytes were left. A CR-mode window
// without a CR raises the unsupported-input error. A position before the
// start throws std::runtime_error (an internal failure of the run).
Line readline(ppfStream& s);

// The next n bytes (fewer at the end, none for negative n or a position
// before the start), moving past them.
std::string_view read(ppfStream& s, int64_t n);

}  // namespace inkhaven::extract
