// Code-point operations on texts and their quoted display forms.
#include "pycompat/pycompat.hpp"
#include "common/ascii.hpp"
#include "pycompat/unicode_tables.hpp"

namespace inkhaven::pycompat {
namespace {

constexpr Rune kCapitalSigma = 0x03A3;
constexpr Rune kSmallSigma = 0x03C3;
constexpr Rune kFinalSigma = 0x03C2;

// An empty text counts as ASCII.
bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<uint8_t>(c) >= 0x80) return false;
  }
  return true;
}

// A code point without an entry, or a negative one, goes to AppendRune as it is. One entry may
// yield several code points.
void AppendMapped(std::string& out, std::span<const unicode::CaseMapping> map, Rune cp) {
  const unicode::CaseMapping* m = cp >= 0 ? unicode::FindMapping(map, static_cast<char32_t>(cp)) : nullptr;
  if (!m) {
    AppendRune(out, cp);
    return;
  }
  for (char32_t to : m->to) {
    // Zero pads the unused places of an entry, so the first one ends the mapping.
    if (to == 0) break;
    AppendRune(out, static_cast<Rune>(to));
  }
}

// Capital sigma at runes[i] lowers to the final form when a cased letter
// precedes it and none follows it, case-ignorable code points skipped both
// ways.
bool IsFinalSigma(const std::vector<Rune>& runes, size_t i) {
  size_t j = i;
  while (j > 0 && IsCaseIgnorable(runes[j - 1])) --j;
  // A sigma with no cased letter before it, such as one standing alone, keeps the ordinary small
  // form.
  if (j == 0 || !IsCased(runes[j - 1])) return false;
  size_t k = i + 1;
  while (k < runes.size() && IsCaseIgnorable(runes[k])) ++k;
  return k == runes.size() || !IsCased(runes[k]);
}

// Double quotes are chosen only when they save escaping: it's is shown as "it's". A text holding
// both kinds gets apostrophes outside, and the apostrophes inside are escaped by the caller.
char ChooseQuote(std::string_view text) {
  const bool has_apostrophe = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  return has_apostrophe && !has_double ? '"' : '\'';
}

// The width is a minimum, filled with zeros: letter x, value 0x1B and width 2 give \x1b.
void AppendHex(std::string& out, char letter, uint32_t value, int width) {
  out += fmt::format("\\{}{:0{}x}", letter, value, width);
}

}  // namespace

size_t Len(std::string_view text) {
  size_t n = 0;
  // A malformed byte counts as one code point, in step with Runes.
  for (size_t i = 0; i < text.size(); ++n) i += DecodeRune(text, i).len;
  return n;
}

// Positions count code points, and negative ones count from the end. With five code points, (-3,
// -1) becomes 2 and 4 and takes the third and fourth. Positions out of range are clamped, and a
// start at or past the end gives an empty text.
std::string Slice(std::string_view text, int64_t start, int64_t end) {
  const std::vector<Rune> runes = Runes(text);
  const auto len = static_cast<int64_t>(runes.size());
  auto clamp = [&](int64_t i) {
    if (i < 0) i += len;
    if (i < 0) i = 0;
    if (i > len) i = len;
    return i;
  };
  const int64_t a = clamp(start), b = clamp(end);
  std::string out;
  for (int64_t i = a; i < b; ++i) AppendRune(out, runes[static_cast<size_t>(i)]);
  return out;
}

std::string Lower(std::string_view text) {
  std::string out;
  if (IsAscii(text)) {
    return common::AsciiLower(text);
  }
  // The whole text is decoded first because the sigma rule looks both ways from its position.
  const std::vector<Rune> runes = Runes(text);
  out.reserve(text.size());
  for (size_t i = 0; i < runes.size(); ++i) {
    if (runes[i] == kCapitalSigma) {
      AppendRune(out, IsFinalSigma(runes, i) ? kFinalSigma : kSmallSigma);
    } else {
      AppendMapped(out, unicode::kLowerMap, runes[i]);
    }
  }
  return out;
}

// No mapping here depends on its neighbours, so one pass without a rune list is enough. The
// reserve is only a first guess, as a mapping can lengthen the text.
std::string Upper(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const DecodedRune r = DecodeRune(text, i);
    i += r.len;
    AppendMapped(out, unicode::kUpperMap, r.cp);
  }
  return out;
}

// The kept part is encoded anew, so a malformed byte inside it comes out as U+FFFD.
std::string Strip(std::string_view text) {
  const std::vector<Rune> runes = Runes(text);
  size_t a = 0, b = runes.size();
  while (a < b && IsSpace(runes[a])) ++a;
  while (b > a && IsSpace(runes[b - 1])) --b;
  std::string out;
  for (size_t i = a; i < b; ++i) AppendRune(out, runes[i]);
  return out;
}

// Breaks are dropped and end a line rather than separate two: "a\n" gives one line, "a\n\nb" gives
// three with an empty one between, and an empty text gives none.
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string line;
  bool open = false;  // text seen since the last break
  for (size_t i = 0; i < text.size();) {
    const DecodedRune r = DecodeRune(text, i);
    i += r.len;
    if (IsLineBreak(r.cp)) {
      // CR LF is one break. Comparing the raw byte is enough, since a line feed is a single byte
      // in UTF-8.
      if (r.cp == '\r' && i < text.size() && text[i] == '\n') ++i;
      lines.push_back(std::move(line));
      // Puts the moved-from string back into a known empty state before the next line is built.
      line.clear();
      open = false;
    } else {
      AppendRune(line, r.cp);
      open = true;
    }
  }
  if (open) lines.push_back(std::move(line));
  return lines;
}

// The order of the tests matters: quote and backslash come before the plain ASCII case, and the
// named escapes before the general control case, which would otherwise write a tab as \x09.
std::string StrRepr(std::string_view text) {
  const char quote = ChooseQuote(text);
  std::string out(1, quote);
  out.reserve(text.size() + 2);
  for (size_t i = 0; i < text.size();) {
    const DecodedRune r = DecodeRune(text, i);
    i += r.len;
    const Rune cp = r.cp;
    if (cp == quote || cp == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(cp));
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp < 0x20 || cp == 0x7F) {
      AppendHex(out, 'x', static_cast<uint32_t>(cp), 2);
    } else if (cp < 0x7F) {
      out.push_back(static_cast<char>(cp));
    } else if (IsPrintable(cp)) {
      AppendRune(out, cp);
    } else if (cp <= 0xFF) {
      AppendHex(out, 'x', static_cast<uint32_t>(cp), 2);
    } else if (cp <= 0xFFFF) {
      AppendHex(out, 'u', static_cast<uint32_t>(cp), 4);
    } else {
      AppendHex(out, 'U', static_cast<uint32_t>(cp), 8);
    }
  }
  out.push_back(quote);
  return out;
}

// Works on single bytes without decoding, so everything outside 0x20..0x7E that has no named
// escape is written in hex: C3 A9 becomes \xc3\xa9.
std::string BytesRepr(std::string_view bytes) {
  const char quote = ChooseQuote(bytes);
  std::string out = "b";
  out.push_back(quote);
  for (char c : bytes) {
    const uint8_t b = static_cast<uint8_t>(c);
    if (b == static_cast<uint8_t>(quote) || b == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (b == '\t') {
      out += "\\t";
    } else if (b == '\n') {
      out += "\\n";
    } else if (b == '\r') {
      out += "\\r";
    } else if (b >= 0x20 && b <= 0x7E) {
      out.push_back(c);
    } else {
      AppendHex(out, 'x', b, 2);
    }
  }
  out.push_back(quote);
  return out;
}

}  // namespace inkhaven::pycompat
