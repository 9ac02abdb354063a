/*
 * Evaluates tone curves, checks them and converts them to and from JSON. ReadCurves merges entries
 * into the caller's map through CurveFromJson, which checks only shape and number type; range and
 * rising order are tested only by Validate. Value interpolates without validating or rounding, and
 * Whole turns a fractional opening into an integer.
 */
#include "records/curve.hpp"

#include <cmath>

#include "common/text.hpp"

namespace inkhaven::records {

common::Result<void> Curve::Validate() const {
  double prev = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    double v = points[i];
    // NaN compares false with both bounds, so isfinite has to catch it.
    if (!std::isfinite(v) || v < 0 || v > kMaxKey) {
      return common::Failf("curve point at DEM {} is {}; it must be 0..{}", Anchors[i], common::FormatFloat(v), kMaxKey);
    }
    if (v < prev) {
      return common::Failf("curve point at DEM {} ({}) is lower than the point before it ({})", Anchors[i],
                           common::FormatFloat(v), common::FormatFloat(prev));
    }
    prev = v;
  }
  return common::Ok();
}

double Curve::Value(int dem) const {
  if (dem < 1) return 0;
  // The last anchor is also 99, so after this clamp the loop always finds a segment.
  if (dem > kMaxKey) dem = kMaxKey;
  double prev = 0;
  int prev_dem = 0;
  for (size_t i = 0; i < Anchors.size(); ++i) {
    int a = Anchors[i];
    if (a >= dem) {
      // For C at DEM 30, between anchors 20 and 40: 18.5 + (29.5 - 18.5) * 10 / 20 = 24.
      return prev + (points[i] - prev) * static_cast<double>(dem - prev_dem) / static_cast<double>(a - prev_dem);
    }
    prev = points[i];
    prev_dem = a;
  }
  return points.back();
}

const Curves& DefaultCurves() {
  static const Curves curves = {
      {"Bk", Curve{{7.5, 18.5, 30, 38, 44.5, 51}}},
      {"C", Curve{{8.5, 18.5, 29.5, 36.5, 44.5, 52}}},
      {"M", Curve{{7.5, 17.5, 28.5, 38.5, 50, 59}}},
      {"Y", Curve{{5.5, 17.5, 28.5, 39, 48, 57}}},
  };
  return curves;
}

int Whole(double x) {
  double r = std::floor(x + 0.5);
  if (!(r >= 0)) return 0;  // also not-a-number
  // Clamp before the cast, since converting infinity or a value beyond int is undefined.
  if (r > kMaxKey) return kMaxKey;
  return static_cast<int>(r);
}

common::Json ToJson(const Curve& c) {
  common::Json j = common::Json::array();
  for (double v : c.points) j.push_back(common::JsonNumber(v));
  return j;
}

common::Result<void> ReadCurves(const common::Json& j, Curves& curves) {
  const common::Json* member = common::Member(j, "curves");
  if (!member) return common::Ok();
  if (!member->is_object()) return common::Failf("\"curves\": want an object, got {}", member->type_name());
  for (const auto& [colour, value] : member->items()) {
    if (value.is_null()) continue;
    auto c = CurveFromJson(value);
    if (!c) return common::Failf("\"curves\": {}: {}", colour, c.error());
    // Colours stored before a faulty entry stay replaced when the error returns.
    curves[colour] = *c;
  }
  return common::Ok();
}

common::Result<Curve> CurveFromJson(const common::Json& j) {
  // The size must be settled first, because the loop indexes the array without a bounds check.
  if (!j.is_array() || j.size() != 6) {
    std::string got = j.is_array() ? fmt::format("{} items", j.size()) : std::string(j.type_name());
    return common::Failf("a curve must be a list of 6 numbers, got {}", got);
  }
  Curve c;
  for (size_t i = 0; i < 6; ++i) {
    if (!j[i].is_number()) return common::Failf("curve point {} is not a number", i + 1);
    c.points[i] = j[i].get<double>();
  }
  return c;
}

}  // namespace inkhaven::records
