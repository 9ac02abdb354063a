/*
 * Guards the Unicode tables behind the character functions: their sizes, their order, the lookup
 * over them and their source text. Lookup is a binary search, which gives wrong answers on
 * unsorted entries, so order is tested apart from the lookup itself. The last test runs the
 * generator again and compares its output with the committed file, so a hand edit of the table
 * shows up as a difference.
 */
#include "pycompat/unicode_tables.hpp"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "pycompat/pycompat.hpp"
#include "support/test_support.hpp"

namespace inkhaven::pycompat::unicode {
namespace {

// Requires a gap of at least one code point between ranges: after 5..7 the next may start at 9,
// but not at 8.
void ExpectSortedDisjoint(std::span<const Range> ranges, const char* name) {
  for (size_t i = 0; i < ranges.size(); ++i) {
    EXPECT_LE(ranges[i].lo, ranges[i].hi) << name << " " << i;
    // Adjacent ranges would have been merged by the generator.
    if (i > 0) {
      EXPECT_GT(ranges[i].lo, ranges[i - 1].hi + 1) << name << " " << i;
    }
  }
}

// The strict comparison also rules out two entries for the same source code point.
void ExpectSorted(std::span<const CaseMapping> map, const char* name) {
  for (size_t i = 1; i < map.size(); ++i) EXPECT_LT(map[i - 1].from, map[i].from) << name << " " << i;
}

// Counts the mappings to more than one code point; a zero in to[1] means there is no second one.
size_t MultiCount(std::span<const CaseMapping> map) {
  size_t n = 0;
  for (const auto& m : map) n += m.to[1] != 0;
  return n;
}

TEST(UnicodeTables, CountsOfUnicode16) {
  // Each start stands for ten digits in a row, so 76 starts cover 760 code points.
  EXPECT_EQ(kDigitRunStarts.size(), 76u);
  EXPECT_EQ(kPrintable.size(), 736u);
  // Cased is 159 ranges in the Unicode 16.0 data once adjacent runs are merged.
  EXPECT_EQ(kCased.size(), 159u);
  EXPECT_EQ(kCaseIgnorable.size(), 452u);
  EXPECT_EQ(kLowerMap.size(), 1460u);
  EXPECT_EQ(kUpperMap.size(), 1552u);
  EXPECT_EQ(MultiCount(kUpperMap), 102u);
  EXPECT_EQ(MultiCount(kLowerMap), 1u);  // U+0130 only
}

TEST(UnicodeTables, SortedForBinarySearch) {
  ExpectSortedDisjoint(kPrintable, "printable");
  ExpectSortedDisjoint(kCased, "cased");
  ExpectSortedDisjoint(kCaseIgnorable, "case-ignorable");
  ExpectSorted(kLowerMap, "lower");
  ExpectSorted(kUpperMap, "upper");
  // A distance of exactly 10 is allowed, because one run may begin right after another.
  for (size_t i = 1; i < kDigitRunStarts.size(); ++i) EXPECT_GE(kDigitRunStarts[i], kDigitRunStarts[i - 1] + 10);
}

TEST(UnicodeTables, BinarySearchAgreesWithLinearScan) {
  // The linear scan does not depend on the order of the ranges, which makes it a fair reference
  // for the binary search.
  auto linear = [](std::span<const Range> ranges, char32_t cp) {
    for (const auto& r : ranges) {
      if (r.lo <= cp && cp <= r.hi) return true;
    }
    return false;
  };
  for (const auto* table : {&kPrintable, &kCased, &kCaseIgnorable}) {
    for (const auto& r : *table) {
      // Off-by-one errors show at the edges, so each range is probed just below, at both ends and
      // just above.
      for (char32_t cp : {char32_t(r.lo - 1), r.lo, r.hi, char32_t(r.hi + 1)}) {
        ASSERT_EQ(InRanges(*table, cp), linear(*table, cp)) << std::hex << uint32_t(cp);
      }
    }
  }
}

TEST(UnicodeTables, EveryDigitRunParsesAsItsValue) {
  for (char32_t start : kDigitRunStarts) {
    std::string text;
    // Writes the ten digits 0 to 9 of one script as a single number; the leading zero adds
    // nothing, which leaves 123456789. A digit with the wrong value would change the sum.
    for (int d = 0; d < 10; ++d) AppendRune(text, static_cast<Rune>(start + d));
    auto got = ParseInt(text);
    ASSERT_TRUE(got) << std::hex << uint32_t(start) << ": " << got.error().message();
    EXPECT_EQ(*got, 123456789) << std::hex << uint32_t(start);
  }
}

// The committed tables must be exactly what the generator writes from the
// pinned package. Needs node and `npm ci` in tools/unicode.
TEST(UnicodeTables, RegeneratingGivesTheSameBytes) {
  namespace fs = std::filesystem;
  const fs::path tool = fs::path(INKHAVEN_SOURCE_DIR) / "tools" / "unicode";
  if (!fs::exists(tool / "node_modules" / "@unicode" / "unicode-16.0.0") ||
      std::system("node --version >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "node or tools/unicode/node_modules missing";
  }
  test::TempDir dir;
  const fs::path out = dir / "unicode_tables.cpp";
  const std::string cmd = "node '" + (tool / "generate.mjs").string() + "' '" + out.string() + "' >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string committed = test::Slurp(fs::path(INKHAVEN_SOURCE_DIR) / "src" / "pycompat" / "unicode_tables.cpp");
  // Two empty strings would compare equal, and the test would then pass without comparing any
  // table.
  ASSERT_FALSE(committed.empty());
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both whole files, as EXPECT_EQ
  // would.
  EXPECT_TRUE(test::Slurp(out) == committed) << "src/pycompat/unicode_tables.cpp is stale; regenerate it";
}

}  // namespace
}  // namespace inkhaven::pycompat::unicode
