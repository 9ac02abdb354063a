// Integer and float parsing, truncation and the "%g" format.
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

#include "common/text.hpp"
#include "pycompat/numbers_detail.hpp"
#include "pycompat/pycompat.hpp"

namespace inkhaven::pycompat {
namespace detail {

double StrtodC(const std::string& ascii) {
  // The C locale, so that the decimal point never becomes a comma when the
  // program runs under a locale that uses one.
#ifdef _WIN32
  static _locale_t c_locale = _create_locale(LC_NUMERIC, "C");
  return _strtod_l(ascii.c_str(), nullptr, c_locale);
#else
  // Created on first use and kept for the life of the process; the initialisation of a local
  // static is thread-safe.
  static locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  // With a null end pointer, text after the number would be ignored silently, so ParseFloatText
  // checks the whole text before calling.
  return strtod_l(ascii.c_str(), nullptr, c_locale);
#endif
}

}  // namespace detail

namespace {

// Counts digits only: underscores and the sign are left out, leading zeros are included.
constexpr size_t kMaxIntDigits = 4300;

// Rewrites non-ASCII code points so that only ASCII parsing is needed: Unicode
// white space becomes a space, Unicode digits their ASCII digit, anything else
// "?" (which no literal accepts).
std::string Fold(std::string_view text) {
  // Each code point yields exactly one byte. Fullwidth "１２" becomes "12", U+00A0 a space, and a
  // broken UTF-8 byte, read as U+FFFD, becomes "?".
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const uint8_t b = static_cast<uint8_t>(text[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    const DecodedRune r = DecodeRune(text, i);
    i += r.len;
    if (IsSpace(r.cp)) {
      out.push_back(' ');
    } else if (int d = DecimalValue(r.cp); d >= 0) {
      out.push_back(static_cast<char>('0' + d));
    } else {
      out.push_back('?');
    }
  }
  return out;
}

// Narrower than IsSpace: 0x1C..0x1F are missing here and Fold passes them unchanged, so ParseInt
// rejects them.
bool IsIntSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

Error InvalidLiteral(std::string_view text) {
  std::string repr = StrRepr(text);
  // The cut counts code points of the quoted form, so a long text keeps its opening quote and
  // loses the closing one.
  if (Len(repr) > 200) repr = Slice(repr, 0, 200);
  return NewError(kValueError, "invalid literal for int() with base 10: " + repr);
}

// The digits (ASCII, no sign) as an unbounded integer, 18 digits at a time.
BigInt DigitsValue(std::string_view digits) {
  BigInt value = 0;
  size_t i = 0;
  while (i < digits.size()) {
    const size_t take = std::min<size_t>(18, digits.size() - i);
    // Eighteen digits keep `chunk` below 10^18 and `scale` at most 10^18, both within 64 bits.
    // `scale` is built per chunk because the last may be shorter: 20 digits are read as 18, then
    // as 2 with a scale of 100.
    uint64_t chunk = 0, scale = 1;
    for (size_t k = 0; k < take; ++k) {
      chunk = chunk * 10 + static_cast<uint64_t>(digits[i + k] - '0');
      scale *= 10;
    }
    value = value * scale + chunk;
    i += take;
  }
  return value;
}

const BigInt& Two64() {
  static const BigInt v = BigInt(1) << 64;
  return v;
}

}  // namespace

Result<BigInt> ParseInt(std::string_view text) {
  const std::string s = Fold(text);
  const size_t n = s.size();
  size_t i = 0;
  while (i < n && IsIntSpace(s[i])) ++i;
  bool negative = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  // The loop below catches only doubled and trailing underscores, so a leading one, as in "_1" or
  // "+_1", must be refused here.
  if (i < n && s[i] == '_') return Fail(InvalidLiteral(text));
  std::string digits;
  bool after_underscore = false;
  for (; i < n; ++i) {
    const char c = s[i];
    if (IsDigit(c)) {
      digits.push_back(c);
      after_underscore = false;
    } else if (c == '_') {
      if (after_underscore) return Fail(InvalidLiteral(text));
      after_underscore = true;
    } else {
      break;
    }
  }
  if (digits.empty() || after_underscore) return Fail(InvalidLiteral(text));
  // Tested before the rest of the text is looked at: 5000 digits followed by "x" give the limit
  // message, not the invalid-literal one.
  if (digits.size() > kMaxIntDigits) {
    return Fail(NewErrorf(kValueError,
                          "Exceeds the limit ({} digits) for integer string conversion: value has {} digits; "
                          "use sys.set_int_max_str_digits() to increase the limit",
                          kMaxIntDigits, digits.size()));
  }
  while (i < n && IsIntSpace(s[i])) ++i;
  // Anything left after the trailing white space is an error; "12 3" stops at the "3".
  if (i != n) return Fail(InvalidLiteral(text));
  BigInt value = DigitsValue(digits);
  if (negative) value = -value;
  return value;
}

Result<double> ParseFloatText(std::string_view text) {
  const std::string s = Fold(text);
  const size_t n = s.size();
  size_t i = 0;
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  size_t int_digits = 0, frac_digits = 0;
  while (i < n && IsDigit(s[i])) ++i, ++int_digits;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && IsDigit(s[i])) ++i, ++frac_digits;
  }
  // One digit on either side of the point is enough: "1." and ".5" pass, "." does not. White
  // space, "nan", "inf" and hexadecimal forms fail here, although strtod would take them.
  bool ok = int_digits + frac_digits > 0;
  if (ok && i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < n && IsDigit(s[i])) ++i, ++exp_digits;
    ok = exp_digits > 0;
  }
  if (!ok || i != n) {
    return Fail(common::Error("pycompat.ParseFloatText: not a decimal literal: " + common::Quote(text)));
  }
  return detail::StrtodC(s);
}

Result<BigInt> Trunc(double x) {
  if (std::isnan(x)) return Fail(NewError(kValueError, "cannot convert float NaN to integer"));
  if (std::isinf(x)) return Fail(NewError(kOverflowError, "cannot convert float infinity to integer"));
  const double t = std::trunc(x);
  // Below 2^53 the truncated value fits int64_t exactly, and -0.5 gives plain 0.
  if (std::fabs(t) < 9007199254740992.0) return BigInt(static_cast<int64_t>(t));
  // |t| >= 2^53: t = mantissa * 2^(exp - 53) with a 53-bit integer mantissa
  // and a non-negative shift, so the value is exact.
  int exp = 0;
  const double frac = std::frexp(std::fabs(t), &exp);
  // frexp returns a fraction in [0.5, 1), so scaling by 2^53 yields a whole number without
  // rounding. For 2^53 itself the fraction is 0.5 and exp 54: mantissa 2^52, shifted left by 1.
  const auto mantissa = static_cast<int64_t>(std::ldexp(frac, 53));
  BigInt value = BigInt(mantissa) << (exp - 53);
  if (t < 0) value = -value;
  return value;
}

Result<int64_t> TruncInt64(double x) {
  INK_ASSIGN_OR_RETURN(auto v, Trunc(x));
  // The range is tested on the big integer because converting an out-of-range double straight to
  // int64_t is undefined. -2^63 passes, 2^63 fails.
  if (v < std::numeric_limits<int64_t>::min() || v > std::numeric_limits<int64_t>::max()) {
    return Fail(NewError(kOverflowError, "integer result is outside the signed 64-bit range"));
  }
  return static_cast<int64_t>(v);
}

int64_t BigLow64(const BigInt& n) {
  BigInt r = n % Two64();
  // The remainder takes the sign of `n`, so negatives are moved into 0..2^64-1. For -1 this gives
  // 2^64 - 1, which the casts through uint64_t turn back into -1.
  if (r < 0) r += Two64();
  return static_cast<int64_t>(static_cast<uint64_t>(r));
}

int64_t BigClampInt64(const BigInt& n) {
  if (n < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  if (n > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(n);
}

std::string FormatG(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  char buf[64];
  // General format with precision 6 drops trailing zeros as "%g" does and ignores the locale. The
  // longest result, such as "-1.23457e-308", is far shorter than the buffer.
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 6);
  // to_chars writes no terminating zero, so the length must come from res.ptr.
  return std::string(buf, res.ptr);
}

}  // namespace inkhaven::pycompat
