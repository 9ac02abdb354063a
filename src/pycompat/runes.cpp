// Code points: UTF-8 with lone surrogates, and the character classes.
#include <algorithm>

#include "pycompat/pycompat.hpp"
#include "pycompat/unicode_tables.hpp"

namespace inkhaven::pycompat {
namespace unicode {

// Binary search, so the table must be ascending and its ranges must not overlap. With
// kSpaceRanges, 0x0086 lands on the 0x00A0 range, whose lower end is above it, and the answer is
// false. An empty table gives false.
bool InRanges(std::span<const Range> ranges, char32_t cp) {
  // First range whose upper end is not below cp, then its lower end.
  auto it = std::lower_bound(ranges.begin(), ranges.end(), cp, [](const Range& r, char32_t c) { return r.hi < c; });
  return it != ranges.end() && it->lo <= cp;
}

// The map must be sorted by `from`. The result points into the caller's table, so it lasts as long
// as that table does; null means there is no entry for cp.
const CaseMapping* FindMapping(std::span<const CaseMapping> map, char32_t cp) {
  auto it = std::lower_bound(map.begin(), map.end(), cp, [](const CaseMapping& m, char32_t c) { return m.from < c; });
  if (it == map.end() || it->from != cp) return nullptr;
  return &*it;
}

}  // namespace unicode

namespace {

constexpr Rune kReplacement = 0xFFFD;

// Keep these ascending: InRanges searches them by halves.
constexpr unicode::Range kSpaceRanges[] = {
    {0x0009, 0x000D}, {0x001C, 0x0020}, {0x0085, 0x0085}, {0x00A0, 0x00A0}, {0x1680, 0x1680},
    {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
};

bool Valid(Rune cp) { return cp >= 0 && cp <= 0x10FFFF; }

}  // namespace

// Needs pos < text.size(), since the lead byte is read unchecked. Malformed input gives U+FFFD
// with length 1, so a caller's loop advances at every step and tries again at the next byte.
DecodedRune DecodeRune(std::string_view text, size_t pos) {
  auto byte = [&](size_t k) -> uint32_t { return static_cast<uint8_t>(text[pos + k]); };
  const size_t left = text.size() - pos;
  const uint32_t b0 = byte(0);
  if (b0 < 0x80) return {static_cast<Rune>(b0), 1};
  auto cont = [](uint32_t b) { return b >= 0x80 && b <= 0xBF; };
  // C0 and C1 are left out because they could only spell values below 0x80 in two bytes. C3 A9
  // gives 3 << 6 | 0x29 = 0xE9.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (left >= 2 && cont(byte(1))) return {static_cast<Rune>((b0 & 0x1F) << 6 | (byte(1) & 0x3F)), 2};
    return {kReplacement, 1};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left < 3) return {kReplacement, 1};
    const uint32_t b1 = byte(1), b2 = byte(2);
    // ED A0..BF is a surrogate, which standard UTF-8 forbids but texts here
    // carry through unchanged.
    uint32_t lo = b0 == 0xE0 ? 0xA0 : 0x80;
    // After E0 the second byte starts at A0; anything lower would be a value below 0x800, which
    // belongs in two bytes.
    if (!(b1 >= lo && b1 <= 0xBF) || !cont(b2)) return {kReplacement, 1};
    return {static_cast<Rune>((b0 & 0x0F) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F)), 3};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 4) return {kReplacement, 1};
    const uint32_t b1 = byte(1), b2 = byte(2), b3 = byte(3);
    uint32_t lo = b0 == 0xF0 ? 0x90 : 0x80;
    // F0 with a second byte below 90 would stay under 0x10000, and F4 with one above 8F would pass
    // 0x10FFFF, the last code point.
    uint32_t hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (!(b1 >= lo && b1 <= hi) || !cont(b2) || !cont(b3)) return {kReplacement, 1};
    return {static_cast<Rune>((b0 & 0x07) << 18 | (b1 & 0x3F) << 12 | (b2 & 0x3F) << 6 | (b3 & 0x3F)), 4};
  }
  return {kReplacement, 1};
}

std::vector<Rune> Runes(std::string_view text) {
  std::vector<Rune> out;
  // Each code point takes at least one byte, so the byte count is enough room.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    DecodedRune r = DecodeRune(text, i);
    out.push_back(r.cp);
    i += r.len;
  }
  return out;
}

void AppendRune(std::string& out, Rune cp) {
  if (!Valid(cp)) cp = kReplacement;
  auto put = [&](uint32_t b) { out.push_back(static_cast<char>(b)); };
  const uint32_t c = static_cast<uint32_t>(cp);
  if (c < 0x80) {
    put(c);
  } else if (c < 0x800) {
    // The reverse of DecodeRune: 0xE9 becomes C3 A9.
    put(0xC0 | c >> 6);
    put(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // Surrogates take the same three-byte form.
    put(0xE0 | c >> 12);
    put(0x80 | (c >> 6 & 0x3F));
    put(0x80 | (c & 0x3F));
  } else {
    put(0xF0 | c >> 18);
    put(0x80 | (c >> 12 & 0x3F));
    put(0x80 | (c >> 6 & 0x3F));
    put(0x80 | (c & 0x3F));
  }
}

int DecimalValue(Rune cp) {
  if (cp >= '0' && cp <= '9') return cp - '0';
  // Also catches negative values before the cast to an unsigned type below.
  if (cp < 0x80 || !Valid(cp)) return -1;
  const auto& starts = unicode::kDigitRunStarts;
  const char32_t c = static_cast<char32_t>(cp);
  // Finds the last run start not above c. With a run starting at 0x0660, 0x0663 gives 3, while
  // 0x066A is 10 away and gives -1.
  auto it = std::upper_bound(starts.begin(), starts.end(), c);
  if (it == starts.begin()) return -1;
  --it;
  return c - *it < 10 ? static_cast<int>(c - *it) : -1;
}

bool IsSpace(Rune cp) { return Valid(cp) && unicode::InRanges(kSpaceRanges, static_cast<char32_t>(cp)); }

// Narrower than IsSpace: tab, 0x1F and the plain space are spaces but do not end a line.
bool IsLineBreak(Rune cp) {
  switch (cp) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x85:
    case 0x2028:
    case 0x2029:
      return true;
    default:
      return false;
  }
}

bool IsPrintable(Rune cp) { return Valid(cp) && unicode::InRanges(unicode::kPrintable, static_cast<char32_t>(cp)); }
bool IsCased(Rune cp) { return Valid(cp) && unicode::InRanges(unicode::kCased, static_cast<char32_t>(cp)); }
bool IsCaseIgnorable(Rune cp) {
  return Valid(cp) && unicode::InRanges(unicode::kCaseIgnorable, static_cast<char32_t>(cp));
}

}  // namespace inkhaven::pycompat
