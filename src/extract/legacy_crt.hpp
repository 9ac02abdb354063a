// Run-time library routines of the legacy extractor, reproduced bit for bit:
// its integer and float token conversions, its float-to-integer cast, the
// fixed-point float text and its random number generator.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace inkhaven::extract {

// Class name of the error that marks an input on which the legacy extractor
// would misbehave (read stale memory, loop forever, crash). Its text is the
// message alone.
inline constexpr common::ErrorClass kUnsupportedInputClass{"UnsupportedInput"};
// An unsupported-input error with this message.
common::Error UnsupportedInputError(std::string msg);
// True when `err` is, or wraps, an unsupported-input error.
bool IsUnsupportedInput(const common::Error& err);

// A token as the extractor's atol read it from its 20-byte buffer: leading
// white space (09..0D, space), one sign, ASCII digits accumulated with 32-bit
// wrap-around, sign-extended. No digit gives 0. A token of 20 or more bytes
// fails with the unsupported-input error "numeric token of N chars overflows
// the 20-byte conversion buffer of FUN_004255ef"; nothing else fails.
common::Result<int64_t> atol(std::string_view token);

// The longest float prefix of `text` (leading white space, sign, digits with
// optional point, exponent letter e/E/d/D with at least one digit) converted
// to the nearest double, ties to even; no number gives 0, overflow an
// infinity of the sign. The rest of the text is ignored.
double wcstod(std::string_view text);

// The float-to-integer cast of the extractor: NaN, infinities and values
// outside the signed 64-bit range give 0; otherwise the low 32 bits of the
// value truncated toward zero, sign-extended (2^32 + 7 -> 7, 2^31 -> -2^31).
int64_t ftol(double x);

// `x` in fixed notation with exactly `digits` digits after the point,
// correctly rounded from the exact binary value ("50.8000" for 50.8, 4);
// "nan", "inf", "-inf" for the special values. `digits` >= 0.
std::string pyFloatF(double x, int digits);

// The C run-time rand() of the legacy extractor: a linear congruential
// generator whose whole state is `State` (the seed at the start of a run).
struct MsvcRand {
  static constexpr uint32_t kMultiplier = 214013u;
  static constexpr uint32_t kIncrement = 2531011u;

  uint32_t State = 0;

  // Advances State and returns the next number, 0..32767.
  int Rand() {
    State = State * kMultiplier + kIncrement;
    return static_cast<int>((State >> 16) & 0x7FFF);
  }

  // Advances State past the next `n` numbers without producing them, in
  // O(log n) steps: n steps of x -> a*x + c compose to x -> A*x + C.
  void Discard(uint64_t n);

  // The next `n` numbers into `out` (which holds at least n), State advanced
  // past them: the same as n calls of Rand, several numbers at a time.
  void Fill(uint16_t* out, size_t n);
};

}  // namespace inkhaven::extract
