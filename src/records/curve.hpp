// Six-point tone curves: the key opening (0..99) at six DEM coverage values,
// joined by straight lines, with the curve starting at 0 for DEM 0.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"

namespace inkhaven::records {

// Anchors and ProcessColours keep the names the records are described by
// (the learning view's "anchors", the settings checks' colour list), not the
// k prefix of the other constants.
// The DEM positions of the six curve points.
// NOLINTNEXTLINE(readability-identifier-naming)
inline constexpr std::array<int, 6> Anchors = {5, 20, 40, 60, 80, 99};
// The largest key opening.
inline constexpr int kMaxKey = 99;

// The process colours keys are planned for, in the order every list walks them.
// NOLINTNEXTLINE(readability-identifier-naming)
inline constexpr std::array<std::string_view, 4> ProcessColours = {"Bk", "C", "M", "Y"};

struct Curve {
  std::array<double, 6> points{};  // key opening at each of Anchors

  // Nothing when usable; otherwise the first fault from DEM 5 to DEM 99: a
  // point that is not a number in 0..99, or a point below the one before it
  // (the first is compared with 0; equal neighbours are fine).
  [[nodiscard]] common::Result<void> Validate() const;

  // The opening at an integer DEM value: 0 below 1, DEM above 99 taken as 99,
  // straight lines from (0, 0) through the six points.
  double Value(int dem) const;

  double& operator[](size_t i) { return points[i]; }
  double operator[](size_t i) const { return points[i]; }
  friend bool operator==(const Curve&, const Curve&) = default;
};

using Curves = std::map<std::string, Curve>;

// The built-in curve per process colour. Built once, never changed; take a
// copy to change it.
const Curves& DefaultCurves();

// x rounded half up (floor of x + 0.5), clamped to 0..99. Not-a-number gives 0.
int Whole(double x);

// A curve is a JSON array of six numbers (integral values without ".0").
common::Json ToJson(const Curve& c);
[[nodiscard]] common::Result<Curve> CurveFromJson(const common::Json& j);
// Reads the member "curves" of object `j` (colour -> curve) over `curves`:
// colours it names replace those in `curves`, null entries and a missing or
// null member change nothing.
[[nodiscard]] common::Result<void> ReadCurves(const common::Json& j, Curves& curves);

}  // namespace inkhaven::records
