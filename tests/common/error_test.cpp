/*
 * Checks that errors keep their identity, class and text while they are wrapped, joined, mapped
 * and passed up by the INK_ macros. The tests compare against one fixed error, kClosed, by
 * identity and not by text. Counted feeds the two small functions built on the macros, and its
 * call count shows whether an early return really skipped the rest.
 */
#include "common/error.hpp"

#include <memory>

#include <gtest/gtest.h>

namespace inkhaven::common {
namespace {

const Error kClosed("port closed");

TEST(Error, WrappedFixedErrorKeepsIdentity) {
  Error wrapped = Wrapf(kClosed, "write COM5: result uncertain; no retry; {}", kClosed);
  // Wrap takes the message as the whole text and adds nothing of the cause, so the earlier message
  // is repeated by hand. Is must then look through two levels to find kClosed.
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
  EXPECT_EQ(w.className(), "ValueError");
  EXPECT_EQ(fmt::format("{}", w), "reading: bad number");
}

TEST(Error, WrapContextPutsTheContextInFrontOfTheCause) {
  constexpr ErrorClass kValueError{"ValueError"};
  Error cause(kValueError, "bad number");
  Error w = WrapContext(cause, "job {}", 7);
  EXPECT_EQ(w.message(), "job 7: bad number");
  EXPECT_TRUE(Is(w, cause));
  EXPECT_TRUE(w.hasClass(kValueError));
  EXPECT_FALSE(w.hasClass(ErrorClass("OSError")));
}

TEST(Error, WithContextAndMapErrorTouchOnlyAFailure) {
  const Error cause("bad number");
  Result<int> failed = Fail(cause);

  auto wrapped = WithContext(failed, "curve {}", "C");
  ASSERT_FALSE(wrapped);
  EXPECT_EQ(wrapped.error().message(), "curve C: bad number");
  EXPECT_TRUE(Is(wrapped.error(), cause));
  EXPECT_EQ(WithContext(Result<int>(4), "curve {}", "C").value_or(0), 4);
  EXPECT_TRUE(WithContext(Result<void>(), "curve {}", "C"));

  auto renamed = [](const Error& e) { return Error("refused: " + e.message()); };
  // The text expected below has no "curve C", so WithContext must have left failed unchanged.
  auto mapped = MapError(failed, renamed);
  ASSERT_FALSE(mapped);
  EXPECT_EQ(mapped.error().message(), "refused: bad number");
  EXPECT_EQ(MapError(Result<int>(5), renamed).value_or(0), 5);
}

// A source of results that counts how often it is asked.
struct Counted {
  int calls = 0;
  Result<std::unique_ptr<int>> Next(bool fail) {
    ++calls;
    if (fail) return Fail(kClosed);
    // The value is the number of the call, so AddTwo gives 1 + 2 = 3. A unique_ptr cannot be
    // copied, so the macro has to move it out of the result.
    return std::make_unique<int>(calls);
  }
};

Result<int> AddTwo(Counted& c, bool fail_second) {
  INK_ASSIGN_OR_RETURN(auto first, c.Next(false));
  INK_ASSIGN_OR_RETURN(std::unique_ptr<int> second, c.Next(fail_second));
  return *first + *second;
}

Result<void> CheckBoth(Counted& c, bool fail_first) {
  // The value is dropped here; just a failure matters.
  INK_RETURN_IF_ERROR(c.Next(fail_first));
  INK_RETURN_IF_ERROR(c.Next(false));
  return Ok();
}

TEST(Error, AssignOrReturnTakesTheValueOrPassesTheErrorUp) {
  Counted ok;
  EXPECT_EQ(AddTwo(ok, false).value_or(0), 3);
  EXPECT_EQ(ok.calls, 2) << "each expression is evaluated once";

  Counted failing;
  auto r = AddTwo(failing, true);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().same(kClosed)) << "the error goes up unchanged";
}

TEST(Error, ReturnIfErrorStopsAtTheFirstError) {
  Counted failing;
  auto r = CheckBoth(failing, true);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().same(kClosed));
  // One call means that the second Next was not reached.
  EXPECT_EQ(failing.calls, 1);

  Counted ok;
  EXPECT_TRUE(CheckBoth(ok, false));
  EXPECT_EQ(ok.calls, 2);
}

}  // namespace
}  // namespace inkhaven::common
