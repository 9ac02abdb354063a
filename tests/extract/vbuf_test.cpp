/*
 * Checks vbuf, a byte buffer whose logical length can exceed the bytes it really holds, and
 * snapshot, a separate copy of its front. Reads in the absent part give zero, and writes there
 * first fill the gap with zeros. Indexes are judged against the logical length, not against the
 * bytes present.
 */
#include "extract/vbuf.hpp"

#include <gtest/gtest.h>

#include "extract_test_util.hpp"

namespace inkhaven::extract {
namespace {

using test::Raises;

TEST(VbufTest, BytesBeyondThePhysicalDataReadAsZero) {
  vbuf b("AB", 5);
  EXPECT_EQ(b.len(), 5);
  EXPECT_EQ(b.at(1), 'B');
  EXPECT_EQ(b.at(4), 0);
  EXPECT_EQ(b.slice(1, 100), std::string("B\0\0\0", 4));
  // -2 counts back from the logical length of 5, so this is bytes 3 and 4, both absent.
  EXPECT_EQ(b.slice(-2, 5), std::string(2, '\0'));
  EXPECT_EQ(b.slice(3, 1), "");
}

TEST(VbufTest, SetItemExtendsThePhysicalBytesWithZeros) {
  vbuf b("A", 6);
  b.setItem(3, 'x');
  EXPECT_EQ(b.physical(), std::string("A\0\0x", 4));
  b.setItem(-1, 'z');  // counts from the logical end
  EXPECT_EQ(b.at(5), 'z');
  EXPECT_EQ(b.len(), 6);
}

// For length 3 the valid indexes are -3 to 2; 3 and -4 are the first ones outside on either side.
TEST(VbufTest, SetItemOutsideTheLogicalLengthIsAnIndexError) {
  vbuf b("A", 3);
  for (int64_t i : {3, 100, -4}) {
    auto err = Raises([&] { b.setItem(i, 1); });
    ASSERT_TRUE(err) << i;
    EXPECT_EQ(err->message(), "IndexError: bytearray index out of range");
    EXPECT_EQ(ModelErrorKind(*err), "IndexError");
  }
}

TEST(VbufTest, AssignOfTheSameLengthWritesInPlace) {
  vbuf b("ABCDEF", 8);
  b.assign(1, 3, "xy");
  EXPECT_EQ(b.physical(), "AxyDEF");
  EXPECT_EQ(b.len(), 8);
  b.assign(6, 8, "zz");  // beyond the physical bytes
  EXPECT_EQ(b.physical(), "AxyDEFzz");
}

TEST(VbufTest, AssignOfAnotherLengthReplacesTheRangeAndMovesTheLength) {
  vbuf grow("ABCD", 4);
  // Lengths are compared after clamping. 3 to 7 would match four bytes, but 3 to 4 is one byte, so
  // the length becomes 4 - 1 + 4 = 7.
  grow.assign(3, 7, "wxyz");  // the range is clamped to 3..4
  EXPECT_EQ(grow.physical(), "ABCwxyz");
  EXPECT_EQ(grow.len(), 7);

  vbuf shrink("ABCDEF", 10);
  // Three bytes give way to one, so the logical length is 10 - 3 + 1 = 8, with four bytes present.
  shrink.assign(1, 4, "x");
  EXPECT_EQ(shrink.physical(), "AxEF");
  EXPECT_EQ(shrink.len(), 8);

  vbuf past("AB", 6);  // X placed after zeros the buffer never had
  // An empty range inserts: the length grows by one to 7.
  past.assign(4, 4, "Z");
  EXPECT_EQ(past.physical(), std::string("AB\0\0Z", 5));
  EXPECT_EQ(past.len(), 7);
}

TEST(VbufTest, GrowStopsAtTheLogicalLength) {
  vbuf b("A", 3);
  b.grow(10);
  EXPECT_EQ(b.physical(), std::string("A\0\0", 3));
}

TEST(SnapshotTest, CopiesTheFrontAndRefusesReadsPastItsLength) {
  vbuf b("ABCDEF", 10);
  snapshot view(b, 4);
  EXPECT_EQ(view.len(), 4);
  EXPECT_EQ(view[3], 'D');
  b.setItem(0, 'z');  // the copy does not follow the buffer
  EXPECT_EQ(view[0], 'A');
  auto err = Raises([&] { (void)view[4]; });
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "IndexError: index out of range");

  snapshot padded(vbuf("AB", 2), 100, 8);  // length min(S, L) plus 8 zero bytes
  EXPECT_EQ(padded.len(), 10);
  EXPECT_EQ(padded[9], 0);
}

// MARK at 2 ends exactly at 6. The view of 5 bytes lacks the K, although the buffer behind it has
// one.
TEST(SnapshotTest, HasAtNeedsTheWholeTextInsideTheView) {
  vbuf b("xxMARK", 6);
  snapshot view(b, 6);
  EXPECT_TRUE(view.hasAt(2, "MARK"));
  EXPECT_FALSE(view.hasAt(3, "MARK"));
  EXPECT_FALSE(snapshot(b, 5).hasAt(2, "MARK"));
}

}  // namespace
}  // namespace inkhaven::extract
