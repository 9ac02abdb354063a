// The program's log: every line starts with the local date and the time with
// microseconds ("2026/03/01 14:03:07.412345 text"). Until a file is set, lines
// go to standard error.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace inkhaven::common {

// Sends all later log lines to this already-open file descriptor's path
// (appended). Returns false when the file cannot be opened; lines then keep
// going to standard error.
bool SetLogFile(const std::filesystem::path& path);
// The current log file's path, empty when logging to standard error.
std::filesystem::path LogFilePath();
// Writes one line (a trailing newline is added when missing).
void LogLine(std::string_view text);

template <typename... Args>
void Logf(fmt::format_string<Args...> f, Args&&... args) {
  LogLine(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace inkhaven::common
