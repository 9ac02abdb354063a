#include "extract/legacy_crt.hpp"

#include <charconv>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "pycompat/pycompat.hpp"

namespace inkhaven::extract {
namespace {

// Spelled out so that the answer does not depend on the locale; bytes above 0x7F are no spaces
// whether char is signed or not.
bool IsCrtSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

common::Error UnsupportedInputError(std::string msg) { return common::Error(kUnsupportedInputClass, std::move(msg)); }

bool IsUnsupportedInput(const common::Error& err) {
  if (err.hasClass(kUnsupportedInputClass)) return true;
  for (const common::Error& c : err.causes()) {
    if (IsUnsupportedInput(c)) return true;
  }
  return false;
}

common::Result<int64_t> atol(std::string_view token) {
  // The length counts white space and the sign too, so 20 blanks fail although they hold no digit.
  if (token.size() >= 20) {
    return common::Fail(UnsupportedInputError(fmt::format(
        "numeric token of {} chars overflows the 20-byte conversion buffer of FUN_004255ef", token.size())));
  }
  size_t i = 0;
  while (i < token.size() && IsCrtSpace(token[i])) ++i;
  bool negative = false;
  // One sign is taken; in "+-5" the minus then stops the digit loop and the result is 0.
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) {
    negative = token[i] == '-';
    ++i;
  }
  uint32_t value = 0;  // the legacy accumulator is 32 bits and wraps
  for (; i < token.size() && IsDigit(token[i]); ++i) {
    value = value * 10u + static_cast<uint32_t>(token[i] - '0');
  }
  // Negating modulo 2^32 keeps the lowest value intact: "-2147483648" accumulates 0x80000000,
  // which negates to itself and casts to -2147483648.
  if (negative) value = 0u - value;
  return static_cast<int64_t>(static_cast<int32_t>(value));
}

double wcstod(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsCrtSpace(text[i])) ++i;
  const size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    size_t frac = 0;
    size_t j = i + 1;
    while (j < text.size() && IsDigit(text[j])) ++j, ++frac;
    // A point counts when digits stand before or after it.
    if (digits + frac > 0) {
      i = j;
      digits += frac;
    }
  }
  if (digits == 0) return 0.0;
  std::string taken(text.substr(start, i - start));
  // The exponent joins only when a digit follows: "2d3" is taken as "2e3" and gives 2000, while
  // "2e+" stays 2.
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E' || text[i] == 'd' || text[i] == 'D')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    const size_t exp_start = j;
    while (j < text.size() && IsDigit(text[j])) ++j;
    if (j > exp_start) {
      taken += 'e';
      taken.append(text.substr(i + 1, j - i - 1));
    }
  }
  // The taken text is a plain decimal literal by construction.
  auto value = pycompat::ParseFloatText(taken);
  return value ? *value : 0.0;
}

int64_t ftol(double x) {
  // NaN has to leave here, since it would pass both range comparisons below and reach an undefined
  // cast.
  if (!std::isfinite(x)) return 0;
  const double t = std::trunc(x);
  // Doubles in [-2^63, 2^63) convert exactly; the rest gives 0.
  if (t < -9223372036854775808.0 || t >= 9223372036854775808.0) return 0;
  const auto wide = static_cast<int64_t>(t);
  return static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(wide))));
}

std::string pyFloatF(double x, int digits) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  if (digits < 0) digits = 0;
  // Up to 309 integer digits, the sign, the point and the fraction.
  std::string buf(static_cast<size_t>(digits) + 320, '\0');
  // to_chars writes no terminating zero, so the text is cut at res.ptr.
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed, digits);
  buf.resize(static_cast<size_t>(res.ptr - buf.data()));
  return buf;
}

namespace {

// The map x -> Mul*x + Add of the generator's state, mod 2^32.
struct affineStep {
  // The defaults form the identity map, from which Steps starts.
  uint32_t Mul = 1;
  uint32_t Add = 0;
  // `this` after `first`.
  constexpr affineStep After(affineStep first) const { return {Mul * first.Mul, Mul * first.Add + Add}; }
};

// Square and multiply: `power` is the map of 1, 2, 4, ... steps. For n = 5 (binary 101) the result
// combines the 1-step and the 4-step map.
constexpr affineStep Steps(uint64_t n) {
  affineStep result;
  affineStep power{MsvcRand::kMultiplier, MsvcRand::kIncrement};
  for (; n != 0; n >>= 1) {
    if (n & 1) result = power.After(result);
    power = power.After(power);
  }
  return result;
}

constexpr size_t kLanes = 8;
constexpr affineStep kLaneStride = Steps(kLanes);
constexpr size_t kWideLanes = 32;
constexpr affineStep kWideStride = Steps(kWideLanes);

}  // namespace

void MsvcRand::Discard(uint64_t n) {
  const affineStep s = Steps(n);
  State = s.Mul * State + s.Add;
}

void MsvcRand::Fill(uint16_t* out, size_t n) {
#if defined(__SSE2__)
  // Eight registers of four lanes, each stepping kWideLanes numbers at a
  // time; with as many independent chains the multiplies overlap. SSE2 has no
  // 32-bit multiply keeping the low halves: it is made of two 32 x 32 -> 64.
  if (n >= kWideLanes) {
    alignas(16) uint32_t first[kWideLanes];
    uint32_t x = State;
    // Rand steps before it outputs, so the first lane already holds the state after one step.
    for (auto& f : first) f = x = x * kMultiplier + kIncrement;
    __m128i v[kWideLanes / 4];
    for (size_t r = 0; r < kWideLanes / 4; ++r) v[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(first + 4 * r));
    const __m128i mul = _mm_set1_epi32(static_cast<int32_t>(kWideStride.Mul));
    const __m128i add = _mm_set1_epi32(static_cast<int32_t>(kWideStride.Add));
    const __m128i low15 = _mm_set1_epi32(0x7FFF);
    __m128i previous = v[kWideLanes / 4 - 1];
    size_t i = 0;
    for (; i + kWideLanes <= n; i += kWideLanes) {
      for (size_t r = 0; r < kWideLanes / 4; r += 2) {
        // The mask keeps values within 0..32767, so the signed saturation of the pack never alters
        // one.
        const __m128i numbers = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(v[r], 16), low15),
                                                _mm_and_si128(_mm_srli_epi32(v[r + 1], 16), low15));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4 * r), numbers);
      }
      // Saved before the step, because after the loop v already holds the states of the next
      // group.
      previous = v[kWideLanes / 4 - 1];
      for (auto& lanes : v) {
        // Multiplies lanes 0 and 2, then 1 and 3; the shuffles gather the low halves and the
        // unpack restores the order 0, 1, 2, 3.
        const __m128i even = _mm_mul_epu32(lanes, mul);
        const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(lanes, 32), mul);
        lanes = _mm_add_epi32(_mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                                                 _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0))),
                              add);
      }
    }
    // The top lane is the state of the last number written, so Rand can supply the tail: n = 70
    // gives 64 numbers above and 6 below.
    State = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(previous, _MM_SHUFFLE(3, 3, 3, 3))));
    for (; i < n; ++i) out[i] = static_cast<uint16_t>(Rand());
    return;
  }
#endif
  if (n < 2 * kLanes) {
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint16_t>(Rand());
    return;
  }
  // Lane j holds the state of number i + j; each lane steps kLanes numbers at
  // a time, so the lanes do not wait for one another.
  uint32_t lane[kLanes];
  uint32_t x = State;
  for (size_t j = 0; j < kLanes; ++j) lane[j] = x = x * kMultiplier + kIncrement;
  size_t i = 0;
  uint32_t last = State;
  for (; i + kLanes <= n; i += kLanes) {
    for (size_t j = 0; j < kLanes; ++j) {
      out[i + j] = static_cast<uint16_t>((lane[j] >> 16) & 0x7FFF);
    }
    last = lane[kLanes - 1];
    for (size_t j = 0; j < kLanes; ++j) lane[j] = lane[j] * kLaneStride.Mul + kLaneStride.Add;
  }
  const size_t rest = n - i;
  for (size_t j = 0; j < rest; ++j) out[i + j] = static_cast<uint16_t>((lane[j] >> 16) & 0x7FFF);
  // State must be that of the last number written. For n = 20, two groups give 16 and lane[3]
  // belongs to the twentieth; without a rest it is the saved `last`.
  State = rest == 0 ? last : lane[rest - 1];
}

}  // namespace inkhaven::extract
