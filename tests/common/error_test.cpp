#include "common/error.hpp"

#include <gtest/gtest.h>

namespace inkhaven::common {
namespace {

const Error kClosed("port closed");

TEST(Error, WrappedFixedErrorKeepsIdentity) {
  Error wrapped = Wrapf(kClosed, "write COM5: result uncertain; no retry; {}", kClosed);
  Error twice = Error::Wrap("send: " + wrapped.message(), wrapped);
  EXPECT_EQ(twice.message(), "send: write COM5: result uncertain; no retry; port closed");
  EXPECT_TRUE(Is(twice, kClosed));
  EXPECT_FALSE(Is(Error("port closed"), kClosed)) << "same text is not the same error";
}

TEST(Error, JoinReadsAsLinesAndMatchesEachPart) {
  Error other("other");
  Error joined = Error::Join({kClosed, other});
  EXPECT_EQ(joined.message(), "port closed\nother");
  EXPECT_TRUE(Is(joined, kClosed));
  EXPECT_TRUE(Is(joined, other));
}

TEST(Error, ClassNameTravelsThroughWrap) {
  Error v("ValueError", "bad number");
  Error w = Error::Wrap("reading: bad number", v);
  EXPECT_EQ(w.class_name(), "ValueError");
  EXPECT_EQ(fmt::format("{}", w), "reading: bad number");
}

}  // namespace
}  // namespace inkhaven::common
