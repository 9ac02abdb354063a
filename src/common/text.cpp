/*
 * Turns bytes, numbers and text into readable strings and trims white space. Quote and TrimSpace
 * both walk their input with DecodeUtf8, which reports a length of at least 1 even for bad bytes,
 * so scans always move on and malformed input is never an error. FormatFloat gets its digits from
 * the standard library and only places the point and exponent itself. The functions share no
 * state.
 */
#include "common/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace inkhaven::common {
namespace {

// Decodes one UTF-8 sequence at s[i]; returns the code point and its length,
// or -1 with length 1 for an invalid byte.
std::pair<int32_t, size_t> DecodeUtf8(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t c = b(i);
  if (c < 0x80) return {c, 1};
  size_t n;
  int32_t cp;
  int32_t min;
  if ((c & 0xE0) == 0xC0) {
    n = 2;
    cp = c & 0x1F;
    // The smallest code point that needs this length. C0 80 decodes to 0, below 0x80, and is
    // refused as an overlong form.
    min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    cp = c & 0x0F;
    min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    cp = c & 0x07;
    min = 0x10000;
  } else
    return {-1, 1};
  // A sequence cut off by the end of the text counts as an invalid byte and is not read past the
  // end.
  if (i + n > s.size()) return {-1, 1};
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return {-1, 1};
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Surrogates and values above 0x10FFFF are not valid in UTF-8 either.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {-1, 1};
  return {cp, n};
}

// Printable outside ASCII: everything but the C1 controls, the soft hyphen,
// format and separator characters that commonly show up, and non-characters.
bool PrintableNonAscii(int32_t r) {
  if (r >= 0x80 && r <= 0xA0) return false;  // C1 controls and no-break space
  if (r == 0xAD) return false;
  if (r >= 0x2000 && r <= 0x200F) return false;  // spaces and direction marks
  if (r >= 0x2028 && r <= 0x202F) return false;
  if (r >= 0x205F && r <= 0x206F) return false;
  if (r == 0x3000 || r == 0xFEFF) return false;
  // Matches the last two code points of each plane, such as 0xFFFF and 0x1FFFE.
  if ((r & 0xFFFE) == 0xFFFE) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;  // private use
  if (r >= 0xFFF0 && r <= 0xFFFB) return false;
  return true;
}

// `digits` must hold 16 characters, as each half of a byte is an index into it: 0xAF takes entries
// 10 and 15.
std::string Hex(const uint8_t* p, size_t n, const char* digits) {
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    auto [r, n] = DecodeUtf8(s, i);
    if (r < 0) {
      // Only one byte is consumed, so a valid character right after a bad byte is still decoded.
      out += fmt::format("\\x{:02x}", static_cast<uint8_t>(s[i]));
      i += 1;
      continue;
    }
    switch (r) {
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      default:
        if (r < 0x20 || r == 0x7F) {
          out += fmt::format("\\x{:02x}", r);
        } else if (r < 0x80 || PrintableNonAscii(r)) {
          out.append(s.substr(i, n));
        } else if (r < 0x10000) {
          out += fmt::format("\\u{:04x}", r);
        } else {
          out += fmt::format("\\U{:08x}", r);
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

// Writes the shortest digits that read back as the same double, in plain notation for decimal
// exponents from -4 to 20 and with an exponent of at least two digits otherwise: 1e21 gives
// "1e+21" and 0.00001 gives "1e-05".
std::string FormatFloat(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // Zero is handled apart to keep its sign.
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  // sci is like "-1.2345e+05": split into sign, digits and exponent.
  std::string sign;
  size_t pos = 0;
  if (sci[0] == '-') {
    sign = "-";
    pos = 1;
  }
  size_t e = sci.find('e');
  std::string digits;
  for (size_t i = pos; i < e; ++i) {
    if (sci[i] != '.') digits += sci[i];
  }
  int exp = std::atoi(sci.c_str() + e + 1);
  if (exp < -4 || exp >= 21) {
    std::string out = sign + digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exp < 0 ? "e-" : "e+";
    int a = std::abs(exp);
    if (a < 10) out += '0';
    out += std::to_string(a);
    return out;
  }
  std::string out = sign;
  if (exp < 0) {
    // 0.00123 has digits "123" and exponent -3, so two zeros follow the point.
    out += "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  } else if (static_cast<size_t>(exp) + 1 >= digits.size()) {
    // 1500 has digits "15" and exponent 3: four places are needed, so two zeros are added.
    out += digits + std::string(static_cast<size_t>(exp) + 1 - digits.size(), '0');
  } else {
    // 123.45 has digits "12345" and exponent 2, so the point goes after the third digit.
    out += digits.substr(0, static_cast<size_t>(exp) + 1) + "." + digits.substr(static_cast<size_t>(exp) + 1);
  }
  return out;
}

std::string HexUpper(std::span<const uint8_t> b) { return Hex(b.data(), b.size(), "0123456789ABCDEF"); }
std::string HexLower(std::span<const uint8_t> b) { return Hex(b.data(), b.size(), "0123456789abcdef"); }
std::string HexUpper(std::string_view b) {
  return Hex(reinterpret_cast<const uint8_t*>(b.data()), b.size(), "0123456789ABCDEF");
}
std::string HexLower(std::string_view b) {
  return Hex(reinterpret_cast<const uint8_t*>(b.data()), b.size(), "0123456789abcdef");
}

std::string TrimSpace(std::string_view s) {
  auto is_space_at = [&](size_t i, size_t& len) {
    auto [r, n] = DecodeUtf8(s, i);
    len = n;
    switch (r) {
      case ' ':
      case '\t':
      case '\n':
      case '\v':
      case '\f':
      case '\r':
      case 0x85:
      case 0xA0:
      case 0x1680:
      case 0x2028:
      case 0x2029:
      case 0x202F:
      case 0x205F:
      case 0x3000:
        return true;
      default:
        // An invalid byte arrives as -1 and fails this range, so it is kept as text.
        return r >= 0x2000 && r <= 0x200A;
    }
  };
  size_t start = 0;
  while (start < s.size()) {
    size_t n;
    if (!is_space_at(start, n)) break;
    start += n;
  }
  size_t end = s.size();
  while (end > start) {
    // step back to the start of the previous code point
    size_t k = end - 1;
    while (k > start && (static_cast<uint8_t>(s[k]) & 0xC0) == 0x80) --k;
    size_t n;
    // The character found must reach exactly to `end`. In "a" + space + 0x80 the step back lands
    // on the space, but its length 1 stops short of the stray byte, so both are kept.
    if (!is_space_at(k, n) || k + n != end) break;
    end = k;
  }
  return std::string(s.substr(start, end - start));
}

}  // namespace inkhaven::common
