/*
 * Works out where the image lies on the plate, which parts of it the margins and the key bank cut
 * off, and which keys it then covers. ComputeLayout comes first: it settles positions and clips in
 * millimetres, converts them to pixels and fills a Layout. ComputeKeyRange reads that Layout,
 * finds the key and row offset at both ends of the kept image and derives the walking direction.
 * Pixel sums wrap at 32 bits, while key numbers and rows are BigInt because the truncated
 * quotients behind them have no fixed bound.
 */
#include "coverage/geometry.hpp"

#include <cmath>

namespace inkhaven::coverage {

using common::Fail;
using pycompat::NewError;

namespace {

common::Error ZeroDivision() { return NewError(pycompat::kZeroDivisionError, "division by zero"); }

// a / b for doubles, failing like the ink-duct program's checked division.
common::Result<double> Div(double a, double b) {
  if (b == 0) return Fail(ZeroDivision());
  return a / b;
}

int32_t Low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
int32_t Low32(const BigInt& v) { return Low32(pycompat::BigLow64(v)); }

// Adds as unsigned, since signed overflow is undefined in C++: 2147483647 + 1 wraps to
// -2147483648. Sub32, Mul32 and Neg32 work the same way.
int32_t Add32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t Sub32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
int32_t Mul32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
int32_t Neg32(int32_t a) { return static_cast<int32_t>(0u - static_cast<uint32_t>(a)); }
// Truncating division by 2 cannot overflow.
int32_t Half32(int32_t a) { return a / 2; }

// Half the span of the normal keys as the key axis computes it.
double HalfOfNormalKeys(const PressSettings& p) {
  // With 24 keys there are 22 normal ones, so half is 11 widths. With 23 keys the halved 21 is cut
  // to 10, and the extra half width makes 10.5.
  const int64_t keys = p.TotalKeys;
  double half = static_cast<double>((keys - 2) / 2) * p.NormalKeyWidth;
  if (keys % 2 == 1) half = half + p.NormalKeyWidth * 0.5;
  return half;
}

// Clips along the key axis.
void layoutKeyAxis(Layout& l, const HwOptions& hw, const PressSettings& p, double j) {
  double a = hw.Gap[1];
  // Centring halves the room left after the gap: plate 1000, gap 20 and extent 800 give 20 + 90 =
  // 110. The result is kept in X0mm, from which startKey and endKey measure.
  if (hw.CentreH) a = a + ((j - a) - l.ExtH) * 0.5;
  l.X0mm = a;
  const double b = p.LeftMargin;
  const double c = p.RightMargin;
  // Here a counts from the right plate edge, so the right margin is compared with it directly and
  // the left one with the far end of the image.
  if (hw.GapFromRight) {
    if (c > a) l.ClipR = c - a;
    if (l.ExtH + a > j - b) l.ClipL = (l.ExtH + a) - (j - b);
    return;
  }
  if (b > a) l.ClipL = b - a;
  const double d = l.ExtH + a;
  if (d > j - c) l.ClipR = d - (j - c);

  const double half = HalfOfNormalKeys(p);
  // m is where the key bank, centred on the plate, begins. With plate 1000, leftmost key 30 and
  // half 420, m is 50; an image at 20 with a clip of 10 starts at 30, so the clip grows by 20 to
  // bring the start to 50.
  const double m = 0.5 * j - (p.LeftmostKeyWidth + half);
  const double e = l.ClipL;
  if (a + e < m) l.ClipL = (m - (a + e)) + l.ClipL;
  if (m < 0 && std::fabs(l.ClipL) > std::fabs(m)) {
    const double v = l.ClipL + m;
    l.ClipL = v < 0 ? 0 : v;
  }
  const double r = (j - d) + l.ClipR;
  const double s = (p.RightmostKeyWidth + half) + 0.5 * j;
  // j - r is the last kept position and s the end of the key bank. If the image reaches 970 and
  // the bank ends at 950, the clip grows by 20.
  if (j - r > s) l.ClipR = ((j - r) - s) + l.ClipR;
  // The legacy test compares the magnitude of ClipL again, not of ClipR.
  if (m < 0 && std::fabs(l.ClipL) > std::fabs(m)) {
    const double v = m + l.ClipR;
    l.ClipR = v < 0 ? 0 : v;
  }
}

// Clips across the key axis.
void layoutCrossAxis(Layout& l, const HwOptions& hw, const PressSettings& p, double k) {
  double a = hw.Gap[0];
  if (hw.CentreV) a = a + ((k - a) - l.ExtV) * 0.5;
  const double b = p.LeadingEdge;
  const double c = p.TrailingEdge;
  const double d = l.ExtV + a;
  if (hw.GapFromBottom) {
    if (c > a) l.ClipB = c - a;
    if (d > k - b) l.ClipT = d - (k - b);
  } else {
    if (b > a) l.ClipT = b - a;
    if (d > k - c) l.ClipB = d - (k - c);
  }
}

}  // namespace

common::Result<int64_t> MmToPx(double mm, const Rational& res) {
  const double n = static_cast<double>(static_cast<uint32_t>(res.Num));
  const double d = static_cast<double>(static_cast<uint32_t>(res.Den));
  const double denom = 25.4 * d;
  const double num = mm * n;
  INK_ASSIGN_OR_RETURN(auto q, Div(num, denom));
  // At 2540 pixels per inch, 10 mm become 1000 pixels. Adding 0.5 before truncating rounds
  // positive values to the nearest pixel, while -1.2 becomes -0.7 and then 0.
  INK_ASSIGN_OR_RETURN(auto t, pycompat::Trunc(q + 0.5));
  return static_cast<int64_t>(Low32(t));
}

common::Result<double> F32(double x) {
  if (std::isinf(x) || std::isnan(x)) return x;
  if (std::fabs(x) >= pycompat::kFloat32Limit) {
    return Fail(NewError(pycompat::kOverflowError, "float too large to pack with f format"));
  }
  return static_cast<double>(static_cast<float>(x));
}

common::Result<std::pair<BigInt, BigInt>> ftol2(double a, double b) {
  INK_ASSIGN_OR_RETURN(auto ta, pycompat::Trunc(a));
  INK_ASSIGN_OR_RETURN(auto tb, pycompat::Trunc(b));
  return std::pair<BigInt, BigInt>{std::move(ta), std::move(tb)};
}

common::Result<BigInt> cmodBig(const BigInt& a, const BigInt& b) {
  if (b == 0) return Fail(ZeroDivision());
  return BigInt(a % b);  // cpp_int's % truncates like C
}

common::Result<BigInt> cdivBig(const BigInt& a, const BigInt& b) {
  if (b == 0) return Fail(ZeroDivision());
  return BigInt(a / b);
}

// Both operands lose their fractions before the remainder is taken: 7.9 and 3.9 give 7 % 3 = 1. A
// divisor smaller than 1 in size becomes 0 and fails.
common::Result<BigInt> cmodF(double a, double b) {
  INK_ASSIGN_OR_RETURN(auto t, ftol2(a, b));
  return cmodBig(t.first, t.second);
}

namespace detail {

std::array<int64_t, 4> imageRect(int rotation, int64_t width, int64_t height, unsigned flags, bool flip, bool mirror,
                                 int64_t jy, int64_t kx, int64_t g1, int64_t g0) {
  const bool swap = rotation == 2 || rotation == 4;
  const int32_t a = Low32(swap ? width : height);
  const int32_t b = Low32(swap ? height : width);
  const int32_t e_len = Low32(jy), f_len = Low32(kx);
  const int32_t gap1 = Low32(g1), gap0 = Low32(g0);

  int32_t c, e;
  // c to e spans the key axis, d to f the other one. With plate 1000, gap 20 and image length 800,
  // the first pair is 20 and 820, or 180 and 980 when the gap counts from the right, or 110 and
  // 910 when centred.
  if (flags & 2u) {
    c = Half32(Sub32(Add32((flags & 4u) ? Neg32(gap1) : gap1, e_len), b));
    e = Add32(b, c);
  } else if (flags & 4u) {
    e = Sub32(e_len, gap1);
    c = Sub32(e, b);
  } else {
    c = gap1;
    e = Add32(c, b);
  }
  int32_t d, f;
  if (flags & 1u) {
    d = Half32(Sub32(Add32((flags & 8u) ? Neg32(gap0) : gap0, f_len), a));
    f = Add32(a, d);
  } else if (flags & 8u) {
    f = Sub32(f_len, gap0);
    d = Sub32(f, a);
  } else {
    d = gap0;
    f = Add32(d, a);
  }
  // Swapping c and e is how a reversed key axis is passed on: startKey and endKey compare entries
  // 0 and 2 to choose the side they measure from.
  if ((rotation == 3 && flip) || (rotation == 1 && !flip) || (rotation == 4 && mirror)) {
    return {e, d, c, f};
  }
  return {c, d, e, f};
}

}  // namespace detail

common::Result<Layout> ComputeLayout(const HwOptions& hw, const PressSettings& p, int64_t width, int64_t height,
                                     const Rational& x, const Rational& y) {
  if (static_cast<uint32_t>(x.Den) == 0 || static_cast<uint32_t>(y.Den) == 0) {
    return Fail(NewError(pycompat::kValueError, "Resolution divisors are set to zero."));
  }
  const int rot = hw.Rotation;
  Layout l;
  INK_ASSIGN_OR_RETURN(
      auto wl, Div((static_cast<double>(width) * static_cast<double>(x.Den)) * 25.4, static_cast<double>(x.Num)));
  INK_ASSIGN_OR_RETURN(
      auto hl, Div((static_cast<double>(height) * static_cast<double>(y.Den)) * 25.4, static_cast<double>(y.Num)));
  if (rot == 1 || rot == 3) {
    l.ExtH = wl;
    l.ExtV = hl;
  } else {
    l.ExtH = hl;
    l.ExtV = wl;
  }
  const double j = hw.PlateSize[1];
  const double k = hw.PlateSize[0];
  layoutKeyAxis(l, hw, p, j);
  layoutCrossAxis(l, hw, p, k);

  // Every conversion below can only fail through Trunc or a zero divisor;
  // the first failure ends the layout.
  common::Error failure("");
  bool failed = false;
  auto px = [&](double mm, const Rational& res) -> int64_t {
    // After a failure the remaining conversions are skipped, so the first error is the one
    // returned. The pixel values mean nothing until `failed` has been tested.
    if (failed) return 0;
    auto v = MmToPx(mm, res);
    if (!v) {
      failed = true;
      failure = v.error();
      return 0;
    }
    return *v;
  };

  l.PxClipL = px(l.ClipL, x);
  l.PxClipR = px(l.ClipR, x);
  l.PxClipT = px(l.ClipT, x);
  l.PxClipB = px(l.ClipB, x);

  const int64_t kx = px(k, x);
  const int64_t jy = px(j, y);
  const int64_t g0 = px(hw.Gap[0], x);
  const int64_t g1 = px(hw.Gap[1], y);
  px(0, x);
  px(0, y);

  const Rational& r1 = (rot == 1 || rot == 3) ? x : y;
  const Rational& r2 = (rot == 1 || rot == 3) ? y : x;
  l.DivFirst = px(p.LeftmostKeyWidth, r1);
  l.DivLast = px(p.RightmostKeyWidth, r1);
  const int64_t lead_px = px(p.LeftMargin + p.LeftVoidArea, r1);
  const int64_t trail_px = px(p.RightMargin + p.RightVoidArea, r1);
  l.PlatePx = px(j, r1);
  l.KeyPxNormal = px(p.NormalKeyWidth, r1);
  l.KeyPxFirst = px(p.LeftmostKeyWidth, r1);
  l.KeyPxLast = px(p.RightmostKeyWidth, r1);
  if (failed) return Fail(failure);

  const double h = (k - p.LeadingEdge) - p.TrailingEdge;
  // A height of exactly zero passes here, but a PrintPx of 0 makes WalkKeys fail with a division
  // error.
  if (h < 0) return Fail(NewError(pycompat::kValueError, "Print area height is less than zero."));
  l.PrintPx = px(h, r2);
  if (failed) return Fail(failure);

  const int code = OutputFormatCode(p.OutputFormat).value_or(kFormatPrint);
  if (code == kFormatKomori) {
    l.KeysPx = Sub32(Sub32(Low32(l.PlatePx), Low32(trail_px)), Low32(lead_px));
  } else {
    l.KeysPx = Add32(Add32(Mul32(static_cast<int32_t>(p.TotalKeys) - 2, Low32(l.KeyPxNormal)), Low32(l.KeyPxLast)),
                     Low32(l.KeyPxFirst));
  }

  const unsigned flags =
      (hw.CentreV ? 1u : 0u) | (hw.CentreH ? 2u : 0u) | (hw.GapFromRight ? 4u : 0u) | (hw.GapFromBottom ? 8u : 0u);
  l.Rect = detail::imageRect(rot, width, height, flags, hw.Flip, hw.Mirror, jy, kx, g1, g0);
  return l;
}

namespace {

// Working values of the key-range computation.
struct keyGeom {
  const Layout& L;
  int64_t keys;
  double plateKey, normal, leftmost, rightmost;
  double pxPerMm;
  int64_t rectA, rectC;
  double halfSpan;
};

using KeyAndRow = std::pair<BigInt, BigInt>;

common::Result<KeyAndRow> startKey(const keyGeom& g) {
  const double x0 = g.L.X0mm, cl = g.L.ClipL, cr = g.L.ClipR;
  if (g.rectA < g.rectC) {
    INK_ASSIGN_OR_RETURN(auto t, Div(static_cast<double>(Sub32(Low32(g.rectC), Low32(g.rectA))), g.pxPerMm));
    // f is the distance from the far plate edge to the end of the kept image, gg that to the key
    // bank. With plate 1000, halfSpan 420, 30 mm keys and 10 pixels per mm, gg is 50; f = 145 lies
    // 95 into the bank and 65 past key 1, so the start is key 2 + 2 = 4 at row 650 % 300 = 50.
    double f = g.plateKey - ((t + x0) - cr);
    const double gg = 0.5 * g.plateKey - (g.halfSpan + g.rightmost);
    if (!(f > gg)) return KeyAndRow{1, 0};
    f = f - gg;
    if (g.rightmost > f) {
      INK_ASSIGN_OR_RETURN(auto row, cmodF(f * g.pxPerMm, g.rightmost * g.pxPerMm));
      return KeyAndRow{1, std::move(row)};
    }
    INK_ASSIGN_OR_RETURN(auto q, Div(f - g.rightmost, g.normal));
    INK_ASSIGN_OR_RETURN(auto tq, pycompat::Trunc(q));
    INK_ASSIGN_OR_RETURN(auto row, cmodF((f - g.rightmost) * g.pxPerMm, g.normal * g.pxPerMm));
    return KeyAndRow{tq + 2, std::move(row)};
  }
  const double q = g.plateKey * 0.5 - (g.halfSpan + g.leftmost);
  double e = x0 + cl;
  if (q > e) return KeyAndRow{g.keys, g.L.KeyPxFirst};
  e = e - q;
  if (g.leftmost > e) {
    INK_ASSIGN_OR_RETURN(auto m, cmodF(e * g.pxPerMm, g.leftmost * g.pxPerMm));
    return KeyAndRow{g.keys, Low32(BigInt(g.L.KeyPxFirst - m))};
  }
  INK_ASSIGN_OR_RETURN(auto qq, Div(e - g.leftmost, g.normal));
  INK_ASSIGN_OR_RETURN(auto tq, pycompat::Trunc(qq));
  // From this side key numbers fall, and the row is the pixels still left in the key. With the
  // same sizes and 30 keys, an image start at 145 gives key 30 - 2 - 1 = 27 and row 300 - 50 =
  // 250.
  BigInt start = BigInt(g.keys) - tq - 1;
  INK_ASSIGN_OR_RETURN(auto m, cmodF((e - g.leftmost) * g.pxPerMm, g.normal * g.pxPerMm));
  const int32_t d = Low32(BigInt(g.L.KeyPxNormal - m));
  return KeyAndRow{std::move(start), d < 1 ? BigInt(g.L.KeyPxNormal) : BigInt(d)};
}

common::Result<KeyAndRow> endKey(const keyGeom& g) {
  const double x0 = g.L.X0mm, cl = g.L.ClipL, cr = g.L.ClipR;
  const double h2 = 0.5 * g.plateKey;
  if (g.rectA < g.rectC) {
    const double d = (g.plateKey - cl) - x0;
    const double f = g.halfSpan + g.leftmost;
    if (!(f + h2 > d)) return KeyAndRow{g.keys, g.L.KeyPxLast};
    if (g.leftmost > (f + h2) - d) {
      INK_ASSIGN_OR_RETURN(auto t, pycompat::Trunc(((f + h2) - d) * g.pxPerMm));
      return KeyAndRow{g.keys, Low32(BigInt(g.L.KeyPxFirst - t))};
    }
    const double m = (d - (h2 - f)) - g.leftmost;
    INK_ASSIGN_OR_RETURN(auto q, Div(m, g.normal));
    INK_ASSIGN_OR_RETURN(auto tq, pycompat::Trunc(q));
    BigInt end = tq + 2;
    INK_ASSIGN_OR_RETURN(auto r, cmodF(m * g.pxPerMm, g.normal * g.pxPerMm));
    const int32_t a = Low32(BigInt(g.L.KeyPxLast - r));
    // An upward walk begins a new key at row 0, so an end row below 1 is replaced by the key
    // before it, read to its full width.
    if (a < 1) return KeyAndRow{end - 1, g.L.KeyPxNormal};
    return KeyAndRow{std::move(end), a};
  }
  INK_ASSIGN_OR_RETURN(auto t, Div(static_cast<double>(Sub32(Low32(g.rectA), Low32(g.rectC))), g.pxPerMm));
  double f = g.plateKey - ((t + x0) - cr);
  const double m = g.halfSpan + g.rightmost;
  if (f > m + h2) return KeyAndRow{1, 0};
  f = f - (h2 - m);
  if (g.rightmost > f) {
    // The legacy code divides by the leftmost width here.
    INK_ASSIGN_OR_RETURN(auto r, cmodF(f * g.pxPerMm, g.leftmost * g.pxPerMm));
    return KeyAndRow{1, std::move(r)};
  }
  f = f - g.leftmost;
  // startKey truncates the quotient, this the operands: 61.5 and 30.8 give 61 / 30 = 2, where the
  // quotient itself would truncate to 1.
  INK_ASSIGN_OR_RETURN(auto parts, ftol2(f, g.normal));
  INK_ASSIGN_OR_RETURN(auto q, cdivBig(parts.first, parts.second));
  INK_ASSIGN_OR_RETURN(auto r, cmodF(f * g.pxPerMm, g.normal * g.pxPerMm));
  return KeyAndRow{q + 2, std::move(r)};
}

}  // namespace

common::Result<KeyRange> ComputeKeyRange(const Layout& layout, const PressSettings& p, const HwOptions& hw,
                                         int rotation) {
  keyGeom g{layout,
            p.TotalKeys,
            hw.PlateSize[1],
            p.NormalKeyWidth,
            p.LeftmostKeyWidth,
            p.RightmostKeyWidth,
            0,
            layout.Rect[0],
            layout.Rect[2],
            0};
  INK_ASSIGN_OR_RETURN(auto ppm, Div(static_cast<double>(layout.PlatePx), g.plateKey));
  g.pxPerMm = ppm;
  if (g.keys % 2 == 1) {
    g.halfSpan = static_cast<double>((g.keys - 2) / 2) * g.normal + 0.5 * g.normal;
  } else {
    g.halfSpan = (static_cast<double>(g.keys - 2) * g.normal) * 0.5;
  }

  INK_ASSIGN_OR_RETURN(auto s, startKey(g));
  INK_ASSIGN_OR_RETURN(auto e, endKey(g));
  KeyRange kr;
  kr.Start = std::move(s.first);
  kr.RowStart = std::move(s.second);
  kr.End = std::move(e.first);
  kr.RowEnd = std::move(e.second);
  const BigInt keys = g.keys;

  if (rotation == 2) {
    // Rotation 2 counts keys from the other side, so with 30 keys, 27 becomes 4, and a row of 50
    // in a 300-pixel key becomes 250. This has to precede the choice of Step, because the order of
    // the two ends flips too.
    kr.Start = (keys - kr.Start) + 1;
    kr.End = (keys - kr.End) + 1;
    // The legacy code tests the start key, not the end key, for the second
    // choice of the end width.
    const int64_t w_end = kr.End == 1 ? layout.KeyPxLast : kr.Start == keys ? layout.KeyPxFirst : layout.KeyPxNormal;
    kr.RowEnd = Low32(BigInt(w_end - kr.RowEnd));
    const int64_t w_start = kr.Start == 1      ? layout.KeyPxLast
                            : kr.Start == keys ? layout.KeyPxFirst
                                               : layout.KeyPxNormal;
    kr.RowStart = Low32(BigInt(w_start - kr.RowStart));
  }
  // Only the upper end is limited. A low end below 1 is left to the walk, which stores no value
  // for such keys.
  if (kr.End > kr.Start && kr.End > keys) {
    kr.End = keys;
    kr.RowEnd = layout.KeyPxFirst;
  }
  if (kr.Start > kr.End && kr.Start > keys) {
    kr.Start = keys;
    kr.RowStart = layout.KeyPxLast;
  }
  // A range of one key gets -1, so that key is walked from RowStart downward.
  kr.Step = kr.Start < kr.End ? 1 : -1;
  return kr;
}

}  // namespace inkhaven::coverage
