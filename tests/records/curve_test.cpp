/*
 * Tests the tone curves: six points at DEM 5, 20, 40, 60, 80 and 99, joined by straight lines.
 * Value gives the exact point on the curve and Whole turns it into an integer from 0 to 99.
 * Validate reports faulty points by their DEM, and the JSON form is a plain list of the six
 * numbers.
 */
#include "records/curve.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace inkhaven::records {
namespace {

TEST(CurveTest, ValueOfDefaultBlack) {
  const Curve& bk = DefaultCurves().at("Bk");
  struct Case {
    int dem;
    double value;
    int whole;
  };
  // Below DEM 5 the line starts from 0, so DEM 1 gives 7.5 / 5 = 1.5. DEM 12 lies 7 of 15 steps
  // from 7.5 to 18.5, about 12.63. Negative DEM gives 0, and beyond 99 the last point holds.
  const Case cases[] = {
      {0, 0, 0},    {-3, 0, 0},   {1, 1.5, 2},   {5, 7.5, 8},    {12, 7.5 + 11 * 7.0 / 15, 13},
      {50, 34, 34}, {99, 51, 51}, {150, 51, 51}, {20, 18.5, 19}, {90, 44.5 + 6.5 * 10 / 19, 48},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(bk.Value(c.dem), c.value) << "DEM " << c.dem;
    EXPECT_EQ(Whole(bk.Value(c.dem)), c.whole) << "DEM " << c.dem;
  }
  EXPECT_NEAR(bk.Value(12), 12.63, 0.005);
}

TEST(CurveTest, Whole) {
  struct Case {
    double x;
    int want;
  };
  // Halves round up, and the result is held within 0..99, so 99.6 gives 99 and not 100. 1e300 does
  // not fit an int, so it has to be limited before conversion; NaN gives 0.
  const Case cases[] = {{12.5, 13},
                        {-0.4, 0},
                        {99.6, 99},
                        {2.49, 2},
                        {-7, 0},
                        {1e300, 99},
                        {std::numeric_limits<double>::quiet_NaN(), 0}};
  for (const auto& c : cases) EXPECT_EQ(Whole(c.x), c.want) << c.x;
}

TEST(CurveTest, Validate) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Curve curve;
    const char* want;  // "" when valid
  };
  // Points are checked from the lowest DEM up and the first fault is the one reported. Equal
  // neighbours are valid; only a drop is refused.
  const Case cases[] = {
      {{{7.5, 18.5, 18.5, 38, 44.5, 51}}, ""},
      {{{0, 0, 0, 0, 0, 0}}, ""},
      {{{7.5, 18.5, 17, 38, 44.5, 51}}, "curve point at DEM 40 (17) is lower than the point before it (18.5)"},
      {{{7.5, 18.5, 30, 38, 44.5, 120}}, "curve point at DEM 99 is 120; it must be 0..99"},
      {{{-1, 18.5, 30, 38, 44.5, 51}}, "curve point at DEM 5 is -1; it must be 0..99"},
      {{{0.25, 0.125, 30, 38, 44.5, 51}}, "curve point at DEM 20 (0.125) is lower than the point before it (0.25)"},
      {{{7.5, 1e21, 30, 38, 44.5, 51}}, "curve point at DEM 20 is 1e+21; it must be 0..99"},
      {{{7.5, 18.5, nan, 38, 44.5, 51}}, "curve point at DEM 40 is NaN; it must be 0..99"},
      // the range fault of a point is found before the order fault of a later one
      {{{7.5, 200, 3, 38, 44.5, 51}}, "curve point at DEM 20 is 200; it must be 0..99"},
  };
  for (const auto& c : cases) {
    auto r = c.curve.Validate();
    if (*c.want == '\0') {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a valid result.
      EXPECT_TRUE(r) << r.error().message();
    } else {
      ASSERT_FALSE(r) << c.want;
      EXPECT_EQ(r.error().message(), c.want);
    }
  }
}

TEST(CurveTest, DefaultsAreValidAndCoverTheProcessColours) {
  // Comparing as vectors fixes the order of the colours as well as their names.
  ASSERT_EQ(std::vector<std::string>(ProcessColours.begin(), ProcessColours.end()),
            (std::vector<std::string>{"Bk", "C", "M", "Y"}));
  for (std::string_view name : ProcessColours) {
    std::string colour(name);
    ASSERT_TRUE(DefaultCurves().contains(colour)) << colour;
    EXPECT_TRUE(DefaultCurves().at(colour).Validate()) << colour;
  }
  EXPECT_EQ(DefaultCurves().at("M"), (Curve{{7.5, 17.5, 28.5, 38.5, 50, 59}}));
  EXPECT_EQ(DefaultCurves().at("Y").Value(99), 57);
}

TEST(CurveTest, JsonRoundTripWritesIntegralPointsPlainly) {
  const Curve& c = DefaultCurves().at("Bk");
  EXPECT_EQ(common::DumpJson(ToJson(c)), "[7.5,18.5,30,38,44.5,51]");
  auto back = CurveFromJson(ToJson(c));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, c);
  // Each text is valid JSON, so the refusal has to come from CurveFromJson: a wrong count, a
  // string among the numbers, or no list at all.
  for (const char* bad : {"[1,2,3,4,5]", "[1,2,3,4,5,6,7]", "[1,2,\"3\",4,5,6]", "{}", "null"}) {
    EXPECT_FALSE(CurveFromJson(*common::ParseJson(bad))) << bad;
  }
}

}  // namespace
}  // namespace inkhaven::records
