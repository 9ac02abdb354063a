/*
 * Finds the browser runtime folder beside the program and judges whether a version text suits a
 * runtime family. Locate checks its arguments before it touches the disk, then returns the folder
 * once both needed files prove usable. ValidateVersion works on text alone: it splits, parses the
 * parts and compares the major number. The two share no state and neither calls the other, so a
 * caller that wants both checks calls both.
 */
#include "webruntime/webruntime.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <vector>

#include "common/text.hpp"
#include "common/utf16.hpp"

namespace inkhaven::webruntime {
namespace fs = std::filesystem;

namespace {

// The first major version of each family's runtime that the program accepts.
constexpr uint32_t kWin7Major = 109;  // the last build that runs on Windows 7
// A lower bound, while kWin7Major must match exactly.
constexpr uint32_t kModernMinMajor = 120;

bool IsKnownArchitecture(std::string_view a) { return a == "x64" || a == "x86" || a == "arm64"; }

bool IsKnownFamily(std::string_view f) { return f == kFamilyWin7 || f == kFamilyModern; }

// Present, a regular file (after links) and not empty.
bool IsUsableFile(const fs::path& p) {
  // With an error_code the filesystem calls report failure here instead of throwing, so an
  // unreadable path counts as not usable.
  std::error_code ec;
  if (!fs::is_regular_file(p, ec) || ec) return false;
  auto size = fs::file_size(p, ec);
  return !ec && size > 0;
}

// An unsigned decimal number of at least one digit that fits 32 bits; no sign.
bool ParseUint32(std::string_view s, uint32_t& out) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  // Overflow is an error too: 4294967295 passes, 4294967296 does not.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// Keeps empty parts, so "1..2" gives "1", "" and "2", and an empty text gives one empty part. The
// parts are views into s and last no longer than its characters.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

}  // namespace

common::Result<fs::path> Locate(const fs::path& programPath, std::string_view architecture, std::string_view family) {
  if (!programPath.is_absolute()) return common::Failf("the program path must be absolute");
  if (!IsKnownArchitecture(architecture)) {
    return common::Failf("unsupported browser architecture {}", common::Quote(architecture));
  }
  if (!IsKnownFamily(family)) return common::Failf("unsupported browser family {}", common::Quote(family));

  fs::path folder = programPath.parent_path() / common::PathFromUtf8(kRuntimeFolder) / common::PathFromUtf8(family);
  // Checked in this order; the message names the first that is not usable.
  const std::array<fs::path, 2> required = {
      fs::path("msedgewebview2.exe"),
      fs::path("EBWebView") / common::PathFromUtf8(architecture) / "EmbeddedBrowserWebView.dll",
  };
  for (const auto& rel : required) {
    if (!IsUsableFile(folder / rel)) {
      return common::Failf(
          "the bundled browser is missing or incomplete ({}). Extract the whole ZIP to a local folder. "
          "Keep {} next to the program",
          common::PathUtf8(rel), kRuntimeFolder);
    }
  }
  return folder;
}

common::Result<void> ValidateVersion(std::string_view family, std::string_view version) {
  auto parts = Split(version, '.');
  std::array<uint32_t, 4> numbers{};
  bool valid = parts.size() == numbers.size();
  // Testing valid first keeps numbers[i] in bounds: with five parts the loop body never runs.
  for (size_t i = 0; valid && i < parts.size(); ++i) valid = ParseUint32(parts[i], numbers[i]);
  if (!valid) return common::Failf("invalid bundled browser version {}", common::Quote(version));

  uint32_t major = numbers[0];
  // A family that is neither of the two fails here as well, with the mismatch message.
  bool suits = (family == kFamilyWin7 && major == kWin7Major) || (family == kFamilyModern && major >= kModernMinMajor);
  if (!suits) {
    return common::Failf(
        "the bundled browser version {} does not match this Windows version. Extract the whole ZIP again",
        common::Quote(version));
  }
  return common::Ok();
}

}  // namespace inkhaven::webruntime
