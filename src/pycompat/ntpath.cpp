// Windows path splitting and joining, with "\" and "/" both as separators.
#include "pycompat/pycompat.hpp"

namespace inkhaven::pycompat {
namespace {

bool IsSep(char c) { return c == '\\' || c == '/'; }

size_t FindSep(std::string_view p, size_t from) {
  for (size_t i = from; i < p.size(); ++i) {
    if (IsSep(p[i])) return i;
  }
  return std::string_view::npos;
}

// "\\?\UNC\" in any case and with either separator.
bool HasUncPrefix(std::string_view p) {
  std::string head = Upper(Slice(p, 0, 8));
  for (char& c : head) {
    if (c == '/') c = '\\';
  }
  return head == "\\\\?\\UNC\\";
}

}  // namespace

NTRootParts NTSplitRoot(std::string_view p) {
  if (!p.empty() && IsSep(p[0])) {
    if (p.size() >= 2 && IsSep(p[1])) {
      // UNC or device path: the drive runs to the separator after the share.
      // The prefix, when it matches, is eight ASCII characters, so byte and
      // character positions agree.
      const size_t start = HasUncPrefix(p) ? 8 : 2;
      const size_t i1 = FindSep(p, start);
      if (i1 == std::string_view::npos) return {std::string(p), "", ""};
      const size_t i2 = FindSep(p, i1 + 1);
      if (i2 == std::string_view::npos) return {std::string(p), "", ""};
      return {std::string(p.substr(0, i2)), std::string(p.substr(i2, 1)), std::string(p.substr(i2 + 1))};
    }
    return {"", std::string(p.substr(0, 1)), std::string(p.substr(1))};
  }
  if (!p.empty()) {
    // The drive letter position counts in characters.
    const size_t first = DecodeRune(p, 0).len;
    if (first < p.size() && p[first] == ':') {
      const size_t drive_end = first + 1;
      if (drive_end < p.size() && IsSep(p[drive_end])) {
        return {std::string(p.substr(0, drive_end)), std::string(p.substr(drive_end, 1)),
                std::string(p.substr(drive_end + 1))};
      }
      return {std::string(p.substr(0, drive_end)), "", std::string(p.substr(drive_end))};
    }
  }
  return {"", "", std::string(p)};
}

NTHeadName NTSplit(std::string_view p) {
  NTRootParts parts = NTSplitRoot(p);
  std::string_view tail = parts.tail;
  size_t i = tail.size();
  while (i > 0 && !IsSep(tail[i - 1])) --i;
  std::string_view head = tail.substr(0, i);
  while (!head.empty() && IsSep(head.back())) head.remove_suffix(1);
  return {parts.drive + parts.root + std::string(head), std::string(tail.substr(i))};
}

namespace {

template <typename Range>
std::string JoinImpl(std::string_view path, const Range& others) {
  NTRootParts result = NTSplitRoot(path);
  for (const auto& other : others) {
    NTRootParts q = NTSplitRoot(other);
    if (!q.root.empty()) {
      // An absolute component restarts the path, keeping the drive when it
      // names none.
      if (!q.drive.empty() || result.drive.empty()) result.drive = q.drive;
      result.root = q.root;
      result.tail = q.tail;
      continue;
    }
    if (!q.drive.empty() && q.drive != result.drive) {
      if (Lower(q.drive) != Lower(result.drive)) {
        result = std::move(q);
        continue;
      }
      result.drive = q.drive;  // same drive in another case
    }
    if (!result.tail.empty() && !IsSep(result.tail.back())) result.tail += '\\';
    result.tail += q.tail;
  }
  if (!result.tail.empty() && result.root.empty() && !result.drive.empty() && result.drive.back() != ':' &&
      !IsSep(result.drive.back())) {
    return result.drive + "\\" + result.tail;
  }
  return result.drive + result.root + result.tail;
}

}  // namespace

std::string NTJoin(std::string_view path, std::initializer_list<std::string_view> others) {
  return JoinImpl(path, others);
}

std::string NTJoin(std::string_view path, const std::vector<std::string>& others) { return JoinImpl(path, others); }

}  // namespace inkhaven::pycompat
