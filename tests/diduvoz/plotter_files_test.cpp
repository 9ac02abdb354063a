/*
 * Tests the files and command lines made for the ink-duct program, and how its configuration is
 * read back. The first fixture parses the press configuration, assigns separations and compares
 * the generated cmnd.cfg and cmnd.hw with stored references, then checks commands, output paths
 * and log lines. The second starts from the decoded text of the stored cmnd.cfg, replaces one
 * piece of it per test and checks the values read or the reason for refusal.
 */
#include "diduvoz/plotter_files.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coverage/refused.hpp"
#include "coverage/settings.hpp"
#include "support/test_support.hpp"
#include "diduvoz/internal.hpp"

namespace inkhaven::diduvoz {

using internal::scanCfg;

namespace {

using Lines = std::vector<std::string>;

constexpr std::string_view kHome = "C:\\Raz Azovuz Avudar-CIP4(PPF)";
const std::vector<std::string> kCMYK = {"Cyan:F:0", "Magenta:F:0", "Yellow:F:0", "Black:F:0"};

std::string CarriedFile(std::string_view path) {
  return test::Slurp(std::string(INKHAVEN_SOURCE_DIR) + "/config/" + std::string(path));
}

class PlotterFilesTest : public ::testing::Test {
 protected:
  // A constructor cannot use ASSERT, so a failed parse is recorded and globals_ stays at its
  // defaults.
  PlotterFilesTest() {
    auto g = ParsePressCfg(CarriedFile("Presses/Ryobi/RyobiPress520.cfg"), kHome);
    EXPECT_TRUE(g.has_value());
    if (g) globals_ = *g;
  }
  Assignment Assign(const std::vector<std::string>& descriptors) {
    auto a = AssignSeparations(descriptors, globals_);
    EXPECT_TRUE(a.has_value()) << (a ? "" : a.error().message());
    return a ? *a : Assignment{};
  }
  // The value of every line with `key`, in order.
  static Lines Values(const std::vector<KeyValue>& lines, std::string_view key) {
    Lines out;
    for (const KeyValue& kv : lines) {
      if (kv.Key == key) out.push_back(kv.Value);
    }
    return out;
  }
  PressGlobals globals_;
};

TEST_F(PlotterFilesTest, CmndCfgEqualsTheCarriedReference) {
  const Assignment a = Assign(kCMYK);
  auto lines = CmndCfgLines(globals_, kCMYK, a);
  ASSERT_TRUE(lines.has_value()) << lines.error().message();
  EXPECT_EQ(lines->size(), 43u);
  auto bytes = BuildCmndCfg(globals_, kCMYK, a);
  ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
  const std::string reference = CarriedFile("cmnd.cfg");
  // Makes sure the comparison below is not made against an empty reference.
  ASSERT_FALSE(reference.empty());
  EXPECT_EQ(*bytes, reference);
}

TEST_F(PlotterFilesTest, CmndHwEqualsTheCarriedReference) {
  auto bytes = BuildCmndHw(CarriedFile("ryobi52x.hw"), kHome);
  ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
  const std::string reference = CarriedFile("cmnd.hw");
  ASSERT_FALSE(reference.empty());
  EXPECT_EQ(*bytes, reference);
}

// The other options of the input, -rotate and -flip, are not carried over. The output is UTF-16
// text that starts with the FF FE byte order mark.
TEST_F(PlotterFilesTest, CmndHwWithoutZorevarOptionKeepsOnlyTheNewOne) {
  auto bytes = BuildCmndHw("-rotate 90\r\n-flip\r\n", "C:\\H");
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(*coverage::ReadUTF16Text(*bytes), "-zorevar \"C:\\H\\cmnd.cfg\"");
  EXPECT_TRUE(bytes->starts_with("\xFF\xFE"));
}

TEST_F(PlotterFilesTest, BlackOnly) {
  const std::vector<std::string> black = {"Black:F:0"};
  auto lines = CmndCfgLines(globals_, black, Assign(black));
  ASSERT_TRUE(lines.has_value());
  EXPECT_EQ(Values(*lines, "IMAGE_SEP_COLOUR"), Lines{"K:1"});
  EXPECT_EQ(Values(*lines, "PRESS_UNIT_COLOUR"), Lines{"1:1"});
  EXPECT_EQ(Values(*lines, "NUMBER_OF_PRESS_UNITS"), Lines{"4"});  // the configuration's count
  EXPECT_EQ(Values(*lines, "NUMBER_OF_SEPS_IN_FILE_SET"), Lines{"1"});
}

// The assignment is Cyan and Black with units 2 and 1 and indices 0 and 1. Unit lines come from
// the assignment and are right for black, while the colour lines read descriptors 0 and 1. A
// change that makes both use one list would alter the output.
TEST_F(PlotterFilesTest, ColourLinesIndexTheDescriptorsAsGiven) {
  // The repeated cyan is dropped from the assignment, but the colour lines
  // still look up index 1 in the descriptor list: cyan again, not black.
  const std::vector<std::string> d = {"Cyan:F:0", "cyan:F:0", "Black:F:0"};
  auto lines = CmndCfgLines(globals_, d, Assign(d));
  ASSERT_TRUE(lines.has_value());
  EXPECT_EQ(Values(*lines, "IMAGE_SEP_COLOUR"), (Lines{"C:2", "C:2"}));
  EXPECT_EQ(Values(*lines, "PRESS_UNIT_COLOUR"), (Lines{"2:2", "1:1"}));
}

TEST_F(PlotterFilesTest, CmndCfgFailures) {
  // Index 1 points past a list of one descriptor. Units and ColourIDs have two entries, so the
  // descriptor list is the one that runs short.
  Assignment a;
  a.CfgIndices = {1};
  a.Units = {1, 1};
  a.ColourIDs = {1, 1};
  auto short_list = CmndCfgLines(globals_, {"Black:F:0"}, a);
  ASSERT_FALSE(short_list.has_value());
  EXPECT_EQ(short_list.error().className(), "IndexError");
  EXPECT_EQ(short_list.error().message(), "list index out of range");

  // Index 0 is valid, so the lookup now gets as far as the colour name and refuses Orange.
  a.CfgIndices = {0};
  auto special = CmndCfgLines(globals_, {"Orange:F:0"}, a);
  ASSERT_FALSE(special.has_value());
  EXPECT_EQ(special.error().className(), "UnsupportedJob");
  EXPECT_EQ(special.error().message(), "special IMAGE_SEP_COLOUR '%ld:%ld' path");
}

// One command per TIF. The first spells the program ZorEvar.EXE and the later ones ZOREVAR.EXE, so
// the spelling has to be kept per position.
TEST_F(PlotterFilesTest, ZorevarCommandLines) {
  auto cmds = ZorevarCommands(kHome, {"c:\\x\\FJOBC00.TIF", "c:\\x\\FJOBM00.TIF", "c:\\x\\FJOBY00.TIF"});
  ASSERT_EQ(cmds.size(), 3u);
  EXPECT_EQ(cmds[0],
            "C:\\Raz Azovuz Avudar-CIP4(PPF)\\ZorEvar.EXE -id 15 -pid 10 -silent -fl "
            "\"c:\\x\\FJOBC00.TIF\" -pr \"C:\\Raz Azovuz Avudar-CIP4(PPF)\\cmnd.hw\"");
  EXPECT_TRUE(cmds[1].starts_with("C:\\Raz Azovuz Avudar-CIP4(PPF)\\ZOREVAR.EXE -id"));
  EXPECT_TRUE(cmds[2].starts_with("C:\\Raz Azovuz Avudar-CIP4(PPF)\\ZOREVAR.EXE -id"));
}

TEST_F(PlotterFilesTest, DemOutputPath) {
  EXPECT_EQ(*DemOutputPath(globals_, "JOB", "F"), "D:\\JOB\\JOB-Front.dem");
  // The side is compared with its letter case: a small "f" is not the front and gets the -Back
  // name.
  EXPECT_EQ(*DemOutputPath(globals_, "JOB", "f"), "D:\\JOB\\JOB-Back.dem");
  // Each copy changes one of the two settings, which shows that either one is enough to refuse the
  // job.
  PressGlobals number = globals_;
  number.FilenameMode = 1;
  PressGlobals single = globals_;
  single.Strings["SEPARATE_SURFACE_OUTPUT"] = "FALSE";
  for (const PressGlobals& g : {number, single}) {
    auto path = DemOutputPath(g, "JOB", "F");
    ASSERT_FALSE(path.has_value());
    EXPECT_EQ(path.error().className(), "UnsupportedJob");
    EXPECT_EQ(path.error().message(), "only IDG_FILENAME JOB + SEPARATE_SURFACE_OUTPUT TRUE modelled");
  }
}

// Surfaces are listed by rising unit, not in descriptor order, and a surface without separations
// gets no line. The arrow entry has no line end, so the text of the first surface continues on the
// same line of the log.
TEST_F(PlotterFilesTest, LogLines) {
  EXPECT_EQ(SpoolLogLines("D:\\PPF\\job.ppf", globals_, Assign(kCMYK)),
            (Lines{"Processing D:\\PPF\\job.ppf\r\n", "D:\\PPF\\job.ppf ---------> D:\\JOB\\job.DEM ",
                   "\tFront Surface >> (1:Black,2:Cyan,3:Magenta,4:Yellow)\r\n", "Completed D:\\PPF\\job.ppf\r\n"}));
  EXPECT_EQ(SurfaceLogLines(Assign({"Black:F:0", "Cyan:B:0", "Yellow:B:0"})),
            (Lines{"\tFront Surface >> (1:Black)\r\n", "\tBack Surface >> (2:Cyan,4:Yellow)\r\n"}));
  EXPECT_EQ(SurfaceLogLines(Assign({"Cyan:B:0"})), (Lines{"\tBack Surface >> (2:Cyan)\r\n"}));
}

// The ink-duct program's reading of cmnd.cfg.
class ZorevarOutputConfigTest : public ::testing::Test {
 protected:
  ZorevarOutputConfigTest() : text_(*coverage::ReadUTF16Text(CarriedFile("cmnd.cfg"))) {}
  // Changes just the first occurrence, so `from` must hold enough of the line to single it out.
  // The check stops a test from running on unchanged text when the reference no longer contains
  // it.
  void Replace(std::string_view from, std::string_view to) {
    const size_t at = text_.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text_.replace(at, from.size(), to);
  }
  common::Error Refusal() {
    auto c = ZorevarOutputConfig(text_);
    EXPECT_FALSE(c.has_value());
    // Returns an ordinary error when the read succeeds, so the caller's message check fails
    // instead of reaching for an error that is not there.
    if (c) return common::Error("read succeeded");
    EXPECT_TRUE(coverage::IsRefused(c.error()));
    return c.error();
  }
  std::string text_;
};

TEST_F(ZorevarOutputConfigTest, CarriedCmndCfg) {
  ASSERT_FALSE(text_.empty());
  auto c = ZorevarOutputConfig(text_);
  ASSERT_TRUE(c.has_value()) << c.error().message();
  EXPECT_EQ(c->Units, 4);
  EXPECT_EQ(c->SepsInSet, 4);
  EXPECT_EQ(c->UnitColour, (std::map<int64_t, int64_t>{{1, 1}, {2, 2}, {3, 3}, {4, 4}}));
  EXPECT_EQ(c->UnitLetter, (std::map<int64_t, std::string>{{1, "K"}, {2, "C"}, {3, "M"}, {4, "Y"}}));
  EXPECT_EQ(c->FileSetsMask, "01>011.TIF");
  EXPECT_EQ(c->SepIDMask, "0>100.TIF");
  EXPECT_EQ(c->OutputDirectory, "D:\\JOB");
  EXPECT_EQ(c->FilenameMode, 0);
  EXPECT_FALSE(c->Autosend);
  EXPECT_TRUE(c->PreviewRequired);
  EXPECT_EQ(c->MaximumPixels, 300);
  EXPECT_EQ(c->NumberOfBits, 8);
  EXPECT_TRUE(c->FrontFirst);
  EXPECT_TRUE(c->SeparateSurfaceOutput);
}

// The format name and the colour letter may be in lower case. Unit count and identifiers are cut
// to 16 bits, so 65537 becomes 1 in both places, while a pixel maximum too large for int64_t is
// held at INT64_MAX. The remaining values are the defaults for absent keys.
TEST_F(ZorevarOutputConfigTest, MinimalFileTakesDefaultsAndSixteenBitUnits) {
  text_ =
      "IDG_OUTPUT_FORMAT\tryobi\r\n"
      "NUMBER_OF_SEPS_IN_FILE_SET\t1\r\n"
      "FILE_SETS_USE_MASK\ta\r\n"
      "SEP_ID_USE_MASK\tb\r\n"
      "NUMBER_OF_PRESS_UNITS\t65537\r\n"
      "PRESS_UNIT_COLOUR\t1:65537\r\n"
      "IMAGE_SEP_COLOUR\tk:1\r\n"
      "MAXIMUM_PIXELS\t99999999999999999999\r\n";
  auto c = ZorevarOutputConfig(text_);
  ASSERT_TRUE(c.has_value()) << c.error().message();
  EXPECT_EQ(c->Units, 1);
  EXPECT_EQ(c->UnitColour, (std::map<int64_t, int64_t>{{1, 1}}));
  EXPECT_EQ(c->UnitLetter, (std::map<int64_t, std::string>{{1, "K"}}));
  EXPECT_EQ(c->OutputDirectory, "Default");
  EXPECT_EQ(c->FilenameMode, 1);
  EXPECT_TRUE(c->Autosend);
  EXPECT_FALSE(c->PreviewRequired);
  EXPECT_EQ(c->MaximumPixels, INT64_MAX);
  EXPECT_EQ(c->NumberOfBits, 24);
  EXPECT_TRUE(c->FrontFirst);
  EXPECT_FALSE(c->SeparateSurfaceOutput);
}

// Identifier 9 is above the unit count of 4, so the line is skipped without an error and unit 2
// ends up without a letter.
TEST_F(ZorevarOutputConfigTest, IdentifierAboveTheUnitCountIsPassedOver) {
  Replace("IMAGE_SEP_COLOUR\tC:2", "IMAGE_SEP_COLOUR\tC:9");
  auto c = ZorevarOutputConfig(text_);
  ASSERT_TRUE(c.has_value()) << c.error().message();
  EXPECT_EQ(c->UnitLetter, (std::map<int64_t, std::string>{{1, "K"}, {3, "M"}, {4, "Y"}}));
}

TEST_F(ZorevarOutputConfigTest, OutputFormatMustBeRyobi) {
  Replace("RYOBI", "PRINT");
  EXPECT_EQ(Refusal().message(), "IDG_OUTPUT_FORMAT 'PRINT': only RYOBI is modelled");
}

TEST_F(ZorevarOutputConfigTest, MissingMask) {
  Replace("FILE_SETS_USE_MASK", "FILE_SETS_MASK");
  EXPECT_EQ(Refusal().message(), "cmnd.cfg has no FILE_SETS_USE_MASK; ZorEvar reports an error");
}

// A line counts only with its line end. The same text as a last line without one is treated as if
// the key were absent.
TEST_F(ZorevarOutputConfigTest, UnitCountWithoutLineEndIsMissing) {
  Replace("NUMBER_OF_PRESS_UNITS\t4\r\n", "");
  text_ += "NUMBER_OF_PRESS_UNITS\t4";
  EXPECT_EQ(Refusal().message(), "cmnd.cfg has no NUMBER_OF_PRESS_UNITS; ZorEvar reports an error");
}

TEST_F(ZorevarOutputConfigTest, ThirteenUnits) {
  Replace("NUMBER_OF_PRESS_UNITS\t4", "NUMBER_OF_PRESS_UNITS\t13");
  EXPECT_EQ(Refusal().message(), "NUMBER_OF_PRESS_UNITS 13 is outside 1..12 (12 DEM slots)");
}

// The count of units read from the file is the upper limit here, so unit 5 is refused with four
// units even though there are 12 slots.
TEST_F(ZorevarOutputConfigTest, UnitLineOutsideTheUnits) {
  Replace("PRESS_UNIT_COLOUR\t4:4", "PRESS_UNIT_COLOUR\t5:4");
  EXPECT_EQ(Refusal().message(), "PRESS_UNIT_COLOUR '5:4': unit outside 1..4 (ZorEvar error)");
}

TEST_F(ZorevarOutputConfigTest, UnitLineWithoutColon) {
  Replace("PRESS_UNIT_COLOUR\t3:3", "PRESS_UNIT_COLOUR\t3");
  EXPECT_EQ(Refusal().message(), "PRESS_UNIT_COLOUR '3' has no \":\"");
}

TEST_F(ZorevarOutputConfigTest, ColourLineWithoutColon) {
  Replace("IMAGE_SEP_COLOUR\tM:3", "IMAGE_SEP_COLOUR\tM3");
  EXPECT_EQ(Refusal().message(), "IMAGE_SEP_COLOUR 'M3' has no \":\"");
}

// Identifier 3 lies within the unit count, so the line is not passed over as in the case of 9.
// After the change no unit line carries 3, and that is an error.
TEST_F(ZorevarOutputConfigTest, ColourWithoutUnit) {
  Replace("PRESS_UNIT_COLOUR\t3:3", "PRESS_UNIT_COLOUR\t3:7");
  EXPECT_EQ(Refusal().message(), "IMAGE_SEP_COLOUR 'M:3' has no PRESS_UNIT_COLOUR unit (ZorEvar error 0x42a801)");
}

// The second value is the index after the line found, which a caller can pass back in to reach the
// next line with the same key: start 1 skips B, finds "3" at index 2 and returns 3. The bare "A"
// at the end has no value and no line end and does not match, so the scan ends with no value and
// the list size, 4.
TEST(ScanCfgTest, WalksFromTheStartIndex) {
  const Lines lines = {"A\t1\r\n", "B\t2\r\n", "A\t3\r\n", "A"};
  EXPECT_EQ(scanCfg(lines, "A", 0), (std::pair<std::optional<std::string>, size_t>{"1", 1}));
  EXPECT_EQ(scanCfg(lines, "A", 1), (std::pair<std::optional<std::string>, size_t>{"3", 3}));
  EXPECT_EQ(scanCfg(lines, "A", 3), (std::pair<std::optional<std::string>, size_t>{std::nullopt, 4}));
  EXPECT_EQ(scanCfg(lines, "C", 0), (std::pair<std::optional<std::string>, size_t>{std::nullopt, 4}));
}

}  // namespace
}  // namespace inkhaven::diduvoz
