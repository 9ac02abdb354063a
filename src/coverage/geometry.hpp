// Where the separation image lies on the plate and which ink keys it covers.
//
// Every value here feeds the key bytes of the DEM file, so each computation
// keeps the ink-duct program's order of floating-point operations, its
// 32-bit float rounding and its 32-bit integer wrap-around. Errors carry the
// legacy class names ("ValueError", "ZeroDivisionError", "OverflowError").
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "common/error.hpp"
#include "coverage/settings.hpp"
#include "pycompat/pycompat.hpp"

namespace inkhaven::coverage {

// A resolution: Num / Den pixels per inch.
struct Rational {
  int64_t Num = 0;
  int64_t Den = 0;
  bool operator==(const Rational&) const = default;
};

// The image on the plate. Lengths in millimetres, pixel values as integers.
struct Layout {
  double ExtH = 0;  // image extent along the key axis
  double ExtV = 0;  // image extent across the key axis
  double X0mm = 0;  // start of the image on the key axis, from the plate edge
  double ClipL = 0, ClipR = 0, ClipT = 0, ClipB = 0;
  int64_t PxClipL = 0, PxClipR = 0, PxClipT = 0, PxClipB = 0;
  std::array<int64_t, 4> Rect{};  // image rectangle on the plate, pixels
  int64_t KeyPxFirst = 0, KeyPxNormal = 0, KeyPxLast = 0;
  int64_t DivFirst = 0, DivLast = 0;
  int64_t PlatePx = 0;  // plate length along the key axis
  int64_t KeysPx = 0;   // width of all keys
  int64_t PrintPx = 0;  // print-area height across the key axis
  bool operator==(const Layout&) const = default;
};

// The keys the image covers, in walking order.
struct KeyRange {
  BigInt Start, End;
  int Step = 1;             // +1 or -1
  BigInt RowStart, RowEnd;  // pixel offsets inside the first and the last key
};

// ---------------------------------------------------------------------------
// Arithmetic primitives

// Millimetres to pixels at `res`: truncate(mm * n / (25.4 * d) + 0.5) with n
// and d the low 32 bits of the resolution read unsigned, reduced to a signed
// 32-bit value. A zero d fails with "ZeroDivisionError".
[[nodiscard]] common::Result<int64_t> MmToPx(double mm, const Rational& res);

// `x` rounded to the nearest 32-bit float and widened again. Infinities and
// NaN pass; a finite magnitude of 2^128 - 2^103 or more fails with
// "OverflowError".
[[nodiscard]] common::Result<double> F32(double x);

// Both values truncated toward zero.
[[nodiscard]] common::Result<std::pair<BigInt, BigInt>> ftol2(double a, double b);
// Remainder with the sign of `a` and quotient truncated toward zero; a zero
// `b` fails with "ZeroDivisionError".
[[nodiscard]] common::Result<BigInt> cmodBig(const BigInt& a, const BigInt& b);
[[nodiscard]] common::Result<BigInt> cdivBig(const BigInt& a, const BigInt& b);
// cmodBig of both values truncated.
[[nodiscard]] common::Result<BigInt> cmodF(double a, double b);

// ---------------------------------------------------------------------------
// Layout and key range

// Places a width x height image with the given resolutions on the plate.
// Fails with "ValueError" for zero resolution divisors or a negative print
// area, "ZeroDivisionError" for a zero divisor, and the errors of Trunc.
[[nodiscard]] common::Result<Layout> ComputeLayout(const HwOptions& hw, const PressSettings& press, int64_t width,
                                                   int64_t height, const Rational& xres, const Rational& yres);

// The keys covered by the laid-out image for rotation code `rotation`.
[[nodiscard]] common::Result<KeyRange> ComputeKeyRange(const Layout& layout, const PressSettings& press,
                                                       const HwOptions& hw, int rotation);

namespace detail {
// The image rectangle in 32-bit arithmetic; flags bit 0 centre across, bit 1
// centre along, bit 2 gap from the right, bit 3 gap from the bottom.
std::array<int64_t, 4> imageRect(int rotation, int64_t width, int64_t height, unsigned flags, bool flip, bool mirror,
                                 int64_t jy, int64_t kx, int64_t g1, int64_t g0);
}  // namespace detail

}  // namespace inkhaven::coverage
