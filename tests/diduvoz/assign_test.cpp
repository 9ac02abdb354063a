/*
 * Tests how a job's separations are named and assigned to press units. A colour name is turned
 * into an identifier by the image colour lines, and that into a unit by the press unit lines;
 * AssignSeparations does this for a whole list of "name:side:number" descriptors and also drops
 * repeats and picks index lists. Some tests read the press configuration from the source tree,
 * others build small colour lists so that a single rule decides the result.
 */
#include "diduvoz/assign.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace inkhaven::diduvoz {
namespace {

using Names = std::vector<std::string>;
using Ints = std::vector<int64_t>;

constexpr std::string_view kHome = "C:\\Raz Azovuz Avudar-CIP4(PPF)";

PressGlobals CarriedGlobals() {
  const std::string bytes = test::Slurp(std::string(INKHAVEN_SOURCE_DIR) + "/config/Presses/Ryobi/RyobiPress520.cfg");
  auto g = ParsePressCfg(bytes, kHome);
  // If parsing fails, the test is marked as failed and continues with empty globals, because a
  // function that returns a value cannot use ASSERT.
  EXPECT_TRUE(g.has_value()) << (g ? "" : g.error().message());
  return g ? *g : PressGlobals{};
}

// Sets just the two colour lists: "letter:identifier" for the image colours and "unit:identifier"
// for the press units.
PressGlobals Globals(Names image_sep, Names press_unit) {
  PressGlobals g;
  g.ImageSepColour = std::move(image_sep);
  g.PressUnitColour = std::move(press_unit);
  return g;
}

// Only the last extension is cut, and dots left in the name become underscores: "x.y.z" gives
// "x_y". A name that is nothing but ".ppf" keeps its text and becomes "_ppf". Dots in folder names
// have no effect.
TEST(JobBaseNameTest, ExtensionCutAndDotsReplaced) {
  struct Case {
    const char* path;
    const char* want;
  };
  for (const Case& c : {Case{"D:\\PPF\\My.Job.ppf", "My_Job"}, Case{"D:\\PPF\\.ppf", "_ppf"},
                        Case{"D:/PPF/job.ppf", "job"}, Case{"job", "job"}, Case{"C:\\a.b\\x.y.z", "x_y"}}) {
    EXPECT_EQ(JobBaseName(c.path), c.want) << c.path;
  }
}

// The name is side, job, colour letter and a two-digit number, so "F", "JOB", Cyan and 0 give
// FJOBC00.TIF. Letter case of the colour does not matter.
TEST(TifNameTest, LetterByColourName) {
  EXPECT_EQ(*TifName("JOB", "Cyan", "F", 0), "FJOBC00.TIF");
  EXPECT_EQ(*TifName("J", "BLACK", "B", 7), "BJK07.TIF");
  auto special = TifName("JOB", "PANTONE 185", "F", 0);
  ASSERT_FALSE(special.has_value());
  EXPECT_EQ(special.error().className(), "UnsupportedJob");
  EXPECT_EQ(special.error().message(), "special separation 'PANTONE 185'");
}

TEST(BitmapsDirTest, LowerCaseUnderTheFolder) {
  EXPECT_EQ(BitmapsDir(kHome), "c:\\raz azovuz avudar-cip4(ppf)\\plotdata\\bitmaps");
  EXPECT_EQ(BitmapsDir("D:\\X\\"), "d:\\x\\plotdata\\bitmaps");
}

TEST(LookupUnitTest, CarriedConfiguration) {
  const PressGlobals g = CarriedGlobals();
  struct Case {
    const char* name;
    int64_t unit;
  };
  for (const Case& c : {Case{"Black", 1}, Case{"Cyan", 2}, Case{"MAGENTA", 3}, Case{"yellow", 4}}) {
    auto u = lookupUnit(c.name, g);
    ASSERT_TRUE(u.has_value());
    EXPECT_TRUE(u->Found);
    EXPECT_EQ(u->Unit, c.unit) << c.name;
    EXPECT_EQ(u->ColourID, c.unit) << c.name;
  }
  // A colour name that is not known at all is an error, unlike a known colour without
  // configuration, which succeeds with Found false. The message shows the name in lower case.
  auto orange = lookupUnit("Orange", g);
  ASSERT_FALSE(orange.has_value());
  EXPECT_EQ(orange.error().className(), "KeyError");
  EXPECT_EQ(orange.error().message(), "'orange'");
}

TEST(LookupUnitTest, ColourListsDecide) {
  struct Case {
    const char* name;
    PressGlobals globals;
    UnitLookup want;
  };
  // In the first case cyan has identifier 7 and the line "5:7" puts it on unit 5, while ColourID
  // stays 2 because it comes from the name. Without a matching unit line the identifier itself is
  // the unit. Values are cut to 16 bits, so 65539 becomes 3 and 65538 becomes 2. A unit of 0
  // counts as not found and clears ColourID too.
  const Case cases[] = {
      {"remapped unit", Globals({"c:7"}, {"1:1", "5:7"}), {5, 2, true}},
      {"no unit line: the identifier", Globals({"C:3"}, {"1:1"}), {3, 2, true}},
      {"unit wraps to 16 bits", Globals({"C:2"}, {"65539:2"}), {3, 2, true}},
      {"identifier 65538 matches unit line 2", Globals({"C:65538"}, {"4:2"}), {4, 2, true}},
      {"no colour line", Globals({"K:1"}, {"1:1"}), {0, 0, false}},
      {"unit 0", Globals({"C:0"}, {}), {0, 0, false}},
  };
  for (const Case& c : cases) {
    auto u = lookupUnit("Cyan", c.globals);
    ASSERT_TRUE(u.has_value()) << c.name;
    EXPECT_EQ(u->Found, c.want.Found) << c.name;
    EXPECT_EQ(u->Unit, c.want.Unit) << c.name;
    EXPECT_EQ(u->ColourID, c.want.ColourID) << c.name;
  }
}

TEST(AssignSeparationsTest, CarriedCMYK) {
  auto a = AssignSeparations({"Cyan:F:0", "Magenta:F:0", "Yellow:F:0", "Black:F:0"}, CarriedGlobals());
  ASSERT_TRUE(a.has_value()) << a.error().message();
  EXPECT_EQ(a->Front, (Names{"Cyan", "Magenta", "Yellow", "Black"}));
  EXPECT_EQ(a->Back, Names{});
  EXPECT_EQ(a->Units, (Ints{2, 3, 4, 1}));
  EXPECT_EQ(a->ColourIDs, (Ints{2, 3, 4, 1}));
  EXPECT_EQ(a->CfgIndices, (Ints{0, 1, 2, 3}));
  EXPECT_EQ(a->RunIndices, (Ints{0, 1, 2, 3}));
  EXPECT_EQ(a->ExtraBack, 0);
  EXPECT_EQ(a->UnitCount, 4);
}

// Units holds the front names followed by the back names: 2 and 1, then 2 and 4. Only yellow
// brings a unit that the front does not use, so ExtraBack is 1.
TEST(AssignSeparationsTest, BackSeparationsShareFrontUnits) {
  auto a = AssignSeparations({"Cyan:F:0", "Black:F:0", "CYAN:F:0", "cyan:B:0", "Yellow:B:0"}, CarriedGlobals());
  ASSERT_TRUE(a.has_value()) << a.error().message();
  EXPECT_EQ(a->Front, (Names{"Cyan", "Black"}));  // the repeat is dropped
  EXPECT_EQ(a->Back, (Names{"cyan", "Yellow"}));
  EXPECT_EQ(a->Units, (Ints{2, 1, 2, 4}));
  EXPECT_EQ(a->ColourIDs, (Ints{2, 1, 2, 4}));
  EXPECT_EQ(a->CfgIndices, (Ints{0, 1, 3}));  // the back cyan shares unit 2
  EXPECT_EQ(a->RunIndices, (Ints{0, 1, 2, 3}));
  EXPECT_EQ(a->ExtraBack, 1);
}

TEST(AssignSeparationsTest, BackUnitRepeatsAreTestedOnlyInTheFirstPositions) {
  // Cyan and Magenta both print on unit 2. With one front name only the
  // first back unit is looked at, so the second unit 2 stays.
  const PressGlobals g = Globals({"K:1", "C:2", "M:3", "Y:4"}, {"1:1", "2:2", "2:3", "4:4"});
  auto a = AssignSeparations({"Black:F:0", "Yellow:B:0", "Cyan:B:0", "Magenta:B:0"}, g);
  ASSERT_TRUE(a.has_value()) << a.error().message();
  EXPECT_EQ(a->Units, (Ints{1, 4, 2, 2}));
  EXPECT_EQ(a->CfgIndices, (Ints{0, 1, 2, 3}));

  // With two front names the first two back units are looked at. Magenta repeats unit 2 of cyan,
  // so its unit becomes 0 and its index leaves RunIndices.
  auto two_front = AssignSeparations({"Black:F:0", "Yellow:F:0", "Cyan:B:0", "Magenta:B:0"}, g);
  ASSERT_TRUE(two_front.has_value());
  EXPECT_EQ(two_front->Units, (Ints{1, 4, 2, 0}));
  EXPECT_EQ(two_front->RunIndices, (Ints{0, 1, 2}));
}

TEST(AssignSeparationsTest, UnconfiguredColourGetsNoUnit) {
  const PressGlobals g = Globals({"K:1", "C:2"}, {"1:1", "2:2"});
  auto a = AssignSeparations({"Cyan:F:0", "Yellow:F:0", "Black:F:0"}, g);
  ASSERT_TRUE(a.has_value()) << a.error().message();
  // Yellow keeps its place with unit 0, so Units still lines up with the names; the index lists
  // skip position 1.
  EXPECT_EQ(a->Units, (Ints{2, 0, 1}));
  EXPECT_EQ(a->CfgIndices, (Ints{0, 2}));
  EXPECT_EQ(a->RunIndices, (Ints{0, 2}));
}

// One special separation fails the whole job. An empty colour name is reported as '_***_'.
TEST(AssignSeparationsTest, SpecialSeparationsFail) {
  struct Case {
    std::vector<std::string> descriptors;
    const char* message;
  };
  const Case cases[] = {
      {{"Cyan:F:0", "PANTONE 185:F:0"}, "special separation 'PANTONE 185' (0x439c38 path)"},
      {{"Cyan:F:0", ":B:0"}, "special separation '_***_' (0x439c38 path)"},
  };
  for (const Case& c : cases) {
    auto a = AssignSeparations(c.descriptors, CarriedGlobals());
    ASSERT_FALSE(a.has_value());
    EXPECT_EQ(a.error().className(), "UnsupportedJob");
    EXPECT_EQ(a.error().message(), c.message);
  }
}

}  // namespace
}  // namespace inkhaven::diduvoz
