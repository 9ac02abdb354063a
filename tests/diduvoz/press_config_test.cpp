/*
 * Pins down how Diduvoz's settings files are read, layer by layer: bytes to lines, lines to keys
 * and values, and those to the maps and structs built from them. Text that starts with a
 * byte-order mark goes through the wide reader and other text through a single-byte one; the two
 * differ in where lines end and which limits apply, so cases are given with Wide() or as plain
 * bytes on purpose. Failures come back inside the result, as an error with a class name and a
 * message. Press values are checked both through ParsePressCfg and one at a time through
 * storePressValue.
 */
#include "diduvoz/press_config.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"
#include "diduvoz/internal.hpp"

namespace inkhaven::diduvoz {

using internal::splitWhitespace;

namespace {

using namespace std::string_literals;
using Lines = std::vector<std::string>;

// A wide-character file as the legacy programs wrote them: FF FE, UTF-16LE.
std::string Wide(std::string_view text) { return "\xFF\xFE" + pycompat::EncodeUTF16LE(text).value(); }

// Reads from the source tree, so an edit to diduvoz.dat, ryobi52x.hw or RyobiPress520.cfg under
// config can break the tests that quote their values.
std::string CarriedFile(std::string_view path) {
  return test::Slurp(std::string(INKHAVEN_SOURCE_DIR) + "/config/" + std::string(path));
}

TEST(CfgLines, WideFileGivesOneLinePerLineWithItsEnd) {
  auto lines = IterCfgLines(Wide("A\tB\r\nC\tD\r\nlast"));
  ASSERT_TRUE(lines.has_value());
  // The last line has no LF and is returned without one; the single-byte reader would add it.
  EXPECT_EQ(*lines, (Lines{"A\tB\r\n", "C\tD\r\n", "last"}));
  // FE FF starts the same little-endian reader.
  auto swapped = IterCfgLines(
      "\xFE\xFF"
      "A\0\r\0\n\0"s);
  // The s suffix above keeps the zero bytes in the string. The literal is split after \xFF because
  // the A would otherwise be read as one more hex digit.
  ASSERT_TRUE(swapped.has_value());
  EXPECT_EQ(*swapped, (Lines{"A\r\n"}));
}

TEST(CfgLines, WideReaderCutsLongLinesAndStopsAtAnyLfByte) {
  const std::string long_line(200, 'x');
  auto lines = IterCfgLines(Wide(long_line + "\r\n"));
  ASSERT_TRUE(lines.has_value());
  // A chunk holds at most 127 characters, so 200 give 127 and then 73 with the line end. A long
  // line therefore reaches the callers as several lines.
  EXPECT_EQ(*lines, (Lines{std::string(127, 'x'), std::string(73, 'x') + "\r\n"}));

  // U+010A has 0x0A as its low byte: the chunk ends there and the reader
  // loses step with the characters that follow.
  auto odd = IterCfgLines(Wide("\u010Ax\r\n"));
  ASSERT_TRUE(odd.has_value());
  // The bytes are 0A 01 78 00 0D 00 0A 00. The first 0A ends a chunk by itself; the rest then
  // pairs up as 01 78, 00 0D and 00 0A, which little-endian gives U+7801, U+0D00 and U+0A00. The
  // last zero byte has no partner and yields nothing.
  EXPECT_EQ(*odd, (Lines{"\n", "\u7801\u0D00\u0A00"}));
}

TEST(CfgLines, SingleByteFileSplitsAtEveryLf) {
  // The text is split at LF and every piece gets an LF back, even the empty piece after a final
  // LF. So "a\r\n" gives two lines and an empty file gives one. Byte 80 becomes the euro sign, as
  // in Windows-1252.
  struct Case {
    std::string bytes;
    Lines want;
  } cases[] = {
      {"a\nb", {"a\n", "b\n"}},
      {"a\r\n", {"a\r\n", "\n"}},
      {"", {"\n"}},
      {"\x80", {"\u20AC\n"}},
  };
  for (const auto& c : cases) {
    auto lines = IterCfgLines(c.bytes);
    ASSERT_TRUE(lines.has_value());
    EXPECT_EQ(*lines, c.want);
  }
  // Byte 81 has no character in that code page. One such byte fails the whole read; the good line
  // before it is not returned.
  auto bad = IterCfgLines("ok\n\x81");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().className(), "UnicodeDecodeError");
}

TEST(CfgTokens, KeyAndValueSplitLikeWcstok) {
  using Opt = std::optional<std::string>;
  // A space ends the key but not the value. The key takes one delimiter with it, so after "KEY
  // VALUE" the second space stays in the value, while in "KEY \tVALUE" the tab left over is
  // skipped. nullopt means that no token was found, which is not the same as an empty one.
  struct Case {
    std::string line;
    Opt key, value;
  } cases[] = {
      {"KEY\tVALUE\r\n", "KEY", "VALUE"},      {"  KEY\t\tVALUE WITH  SPACES\r\n", "KEY", "VALUE WITH  SPACES"},
      {"KEY  VALUE\r\n", "KEY", " VALUE"},     {"KEY \tVALUE", "KEY", "VALUE"},
      {"KEY\r\n", "KEY", std::nullopt},        {"KEY", "KEY", std::nullopt},
      {"\t \r\n", std::nullopt, std::nullopt}, {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto kv = WcstokKeyValue(c.line);
    EXPECT_EQ(kv.Key, c.key) << c.line;
    EXPECT_EQ(kv.Value, c.value) << c.line;
  }
}

TEST(CfgTokens, WtoiReadsTheLeadingNumber) {
  // Text without a leading number gives 0 and no error. The sign must touch the digits, so "- 5"
  // is 0, and decimal digits of other scripts count: the Arabic-Indic 3 and 4 give 34.
  struct Case {
    std::string text;
    int64_t want;
  } cases[] = {
      {"65540", 65540}, {" -1", -1}, {"abc", 0}, {"+7x", 7}, {"\t\n 12", 12}, {"- 5", 0}, {"\u0663\u0664", 34},
  };
  for (const auto& c : cases) {
    auto v = Wtoi(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_EQ(*v, c.want) << c.text;
  }
  EXPECT_EQ(Wtoi("99999999999999999999").value(), pycompat::BigInt("99999999999999999999"))
      << "unbounded; callers reduce it";
  // The value has no bound but the length of the text does, so callers must still handle a
  // failure.
  auto huge = Wtoi(std::string(4301, '7'));
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error().className(), "ValueError");
}

TEST(CfgTokens, CharacterPositionsCountCodePoints) {
  EXPECT_EQ(findCP("a\u00E9:b", ":"), 2);
  EXPECT_EQ(findCP("abc", "-zorevar"), -1);
  EXPECT_EQ(CsRight("h\u00E9llo", 4), "\u00E9llo");
  // Counts out of range are clamped: a negative one gives nothing, one past the length gives the
  // whole text.
  EXPECT_EQ(CsRight("abc", -1), "");
  EXPECT_EQ(CsRight("abc", 5), "abc");
  using Parts = std::pair<std::string, std::string>;
  EXPECT_EQ(SplitColon("K:1"), (Parts{"K", "1"}));
  // Without a colon the whole text lands in the second part and the first is empty. Only the first
  // colon splits.
  EXPECT_EQ(SplitColon("K"), (Parts{"", "K"}));
  EXPECT_EQ(SplitColon("\u00E9:\u00FC:x"), (Parts{"\u00E9", "\u00FC:x"}));
  EXPECT_EQ(SplitColon(":"), (Parts{"", ""}));
}

TEST(DiduvozDat, KeysAndValuesOfTabLines) {
  const std::string text =
      "# comment\tnot a key\r\nPLOTHOME\t C:\\Home \r\nno tab here\r\n\r\nKEY\tfirst\r\nKEY\tsecond\r\n"
      "EMPTY\t\r\n";
  // The # line is skipped although it holds a tab, and so are lines without a tab. Values lose
  // their outer spaces, the later of two equal keys wins, and a tab with nothing after it stores
  // an empty value.
  std::map<std::string, std::string> want = {{"PLOTHOME", "C:\\Home"}, {"KEY", "second"}, {"EMPTY", ""}};
  auto wide = ParseDiduvozDat(Wide(text));
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(*wide, want);
  auto narrow = ParseDiduvozDat(text);
  ASSERT_TRUE(narrow.has_value());
  EXPECT_EQ(*narrow, want);

  auto carried = ParseDiduvozDat(CarriedFile("diduvoz.dat"));
  ASSERT_TRUE(carried.has_value());
  EXPECT_EQ(carried->at("PLOTHOME"), "C:\\Raz Azovuz Avudar-CIP4(PPF)");
  EXPECT_EQ(carried->at("FOLDER_FILE_1"), "C:\\Raz Azovuz Avudar-CIP4(PPF)\\ryobi52x.hw");

  EXPECT_FALSE(ParseDiduvozDat("KEY\t\x8D").has_value());
  EXPECT_FALSE(ParseDiduvozDat("\xFF\xFE\x00\xDC"s).has_value()) << "lone low surrogate";
}

TEST(DiduvozDat, FolderSettingsTellMissingFromEmpty) {
  std::map<std::string, std::string> dat = {{"FOLDER_NAME_1", "D:\\PPF"},
                                            {"FOLDER_FILE_1", ""},
                                            {"DELETE_ON_COMPLETION_1", "yes"},
                                            {"FOLDER_MOVE_2", "D:\\JOB"}};
  // Only keys ending in the folder's own number are used, so FOLDER_MOVE_2 does not show up in
  // folder 1. An absent key gives nullopt, a present but empty one gives "".
  Folder one = FolderSettings(dat, 1);
  EXPECT_EQ(one.FolderName, "D:\\PPF");
  EXPECT_EQ(one.HwFile, "");
  EXPECT_EQ(one.MoveTo, std::nullopt);
  EXPECT_TRUE(one.DeleteOnCompletion);
  Folder two = FolderSettings(dat, 2);
  EXPECT_EQ(two.FolderName, std::nullopt);
  EXPECT_EQ(two.MoveTo, "D:\\JOB");
  EXPECT_FALSE(two.DeleteOnCompletion);
}

TEST(HwFile, HeadTextIsCutAtNulAndLimitedWhenWide) {
  EXPECT_EQ(hwHeadText(Wide("-rotate 90\r\n"s + '\0' + "hidden"), 400).value(), "-rotate 90\r\n");
  EXPECT_EQ(hwHeadText(Wide("abcdef"), 4).value(), "abcd");
  EXPECT_EQ(hwHeadText("abc\xE9"s + '\0' + "x", 2).value(), "abc\u00E9") << "no limit when narrow";
  // Only the first 1024 bytes count: 511 characters after the mark.
  EXPECT_EQ(hwHeadText(Wide(std::string(600, 'w')), 10000).value(), std::string(511, 'w'));
  // Without a mark all 1024 bytes are text, and the limit of 1 is ignored.
  EXPECT_EQ(hwHeadText(std::string(2000, 'n'), 1).value(), std::string(1024, 'n'));
}

TEST(HwFile, ZorevarPathOfTheCarriedFileAndOddCases) {
  EXPECT_EQ(ExtractZorevarPath(CarriedFile("ryobi52x.hw")).value(),
            "C:\\Raz Azovuz Avudar-CIP4(PPF)\\Presses\\Ryobi\\RyobiPress520.cfg");
  // Once the option is found after other text, the result is the first quoted string, or "" if the
  // quotes are missing or not closed. With no option, or with the option at the very start, the
  // whole text comes back, so a non-empty result need not be a path.
  struct Case {
    std::string text, want;
  } cases[] = {
      {"-rotate 90\r\n-zorevar C:\\x.cfg\r\n", ""},
      {"-rotate 90\r\n-zorevar \"C:\\x.cfg\r\n", ""},
      {"-rotate 90\r\n-zorevar \"C:\\x.cfg\" \"C:\\y.cfg\"", "C:\\x.cfg"},
      {"-zorevar \"C:\\x.cfg\"", "-zorevar \"C:\\x.cfg\""},
      {"no option at all", "no option at all"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtractZorevarPath(Wide(c.text)).value(), c.want) << c.text;
}

TEST(DiduvozCfg, GenerateInkDuctDataIsTheSecondWord) {
  // The bare key on the second line has no second word, so the search goes on to the next line.
  EXPECT_EQ(generateZorEvarData("# x\r\nGENERATE_INK_DUCT_DATA\r\nGENERATE_INK_DUCT_DATA  10 x\r\n"), "10");
  EXPECT_EQ(generateZorEvarData("GENERATE_INK_DUCT_DATA\u00A01"), "1");
  // The first word must match exactly, in case and in length.
  EXPECT_EQ(generateZorEvarData("generate_ink_duct_data 1\nGENERATE_INK_DUCT_DATA_X 1"), std::nullopt);
  EXPECT_EQ(splitWhitespace("  a\t\u3000b  "), (Lines{"a", "b"}));
}

TEST(PressCfg, CarriedConfigurationAsDiduvozHoldsIt) {
  auto g = ParsePressCfg(CarriedFile("Presses/Ryobi/RyobiPress520.cfg"), "C:\\Home");
  ASSERT_TRUE(g.has_value()) << g.error().message();
  EXPECT_EQ(g->Strings.at("PRESS_TYPE"), "520");
  EXPECT_EQ(g->Strings.at("FILE_SETS_USE_MASK"), "01>011.TIF");
  // The file's own value replaces the C:\Home passed in as the default directory.
  EXPECT_EQ(g->Strings.at("IDG_OUTPUT_DIRECTORY"), "D:\\JOB");
  EXPECT_EQ(g->Strings.at("IDG_FILENAME"), "JOB");
  EXPECT_EQ(g->Strings.at("PREVIEW_REQUIRED"), "TRUE");
  EXPECT_EQ(g->Strings.at("NUMBER_OF_BITS"), "8");
  EXPECT_EQ(g->Strings.at("SURFACE_ORDER"), "FRONT_FIRST");
  EXPECT_EQ(g->Strings.at("IDG_KEEP_BACKUPS_OF_OUTPUTS"), "");
  // These two keys are kept in typed fields, AutosendToFloppy and NumberOfPressUnits, and get no
  // entry in Strings.
  EXPECT_FALSE(g->Strings.contains("IDG_AUTOSEND_TO_FLOPPY"));
  EXPECT_FALSE(g->Strings.contains("NUMBER_OF_PRESS_UNITS"));
  EXPECT_EQ(g->Strings.size(), kKnownKeys.size());
  EXPECT_FALSE(g->AutosendToFloppy);
  EXPECT_EQ(g->FilenameMode, 0);
  EXPECT_EQ(g->NumberOfPressUnits, 4);
  EXPECT_EQ(g->NumberOfSepsInFileSet, 4);
  EXPECT_EQ(g->ImageSepColour, (Lines{"K:1", "C:2", "M:3", "Y:4"}));
  EXPECT_EQ(g->PressUnitColour, (Lines{"1:1", "2:2", "3:3", "4:4"}));
  EXPECT_EQ(g->SpecialSepCount, 0);
}

TEST(PressCfg, DefaultsBeforeAnyLine) {
  auto g = ParsePressCfg(Wide(""), "C:\\Home");
  ASSERT_TRUE(g.has_value());
  std::map<std::string, std::string> want;
  // Every known key is present from the start, mostly empty, so at() on one does not throw. The
  // whole map is compared below, so a new key with a non-empty default needs its own line here.
  for (auto k : kKnownKeys) want[std::string(k)] = "";
  want["IDG_FILENAME"] = "None";
  want["PREVIEW_REQUIRED"] = "FALSE";
  want["MAXIMUM_PIXELS"] = "300";
  want["NUMBER_OF_BITS"] = "24";
  want["BACK_FIRSTKEY_LEFT"] = "FALSE";
  want["IDG_OUTPUT_DIRECTORY"] = "C:\\Home";
  want["SURFACE_ORDER"] = "TRUE";
  EXPECT_EQ(g->Strings, want);
  EXPECT_TRUE(g->AutosendToFloppy);
  EXPECT_EQ(g->FilenameMode, 1);
  EXPECT_EQ(g->NumberOfPressUnits, 0);
}

TEST(PressCfg, KeyWithoutValueFailsUnlessUnrecognised) {
  // Keys match in any case, but the message repeats the spelling found in the file.
  for (std::string key : {"NUMBER_OF_PRESS_UNITS", "Press_Type"}) {
    auto g = ParsePressCfg(Wide(key + "\r\n"), "");
    ASSERT_FALSE(g.has_value()) << key;
    EXPECT_EQ(g.error().className(), "ValueError");
    EXPECT_EQ(g.error().message(), key + " has no value; Diduvoz would wcscpy(NULL)");
  }
  auto unknown = ParsePressCfg(Wide("SOMETHING_ELSE\r\n"), "");
  EXPECT_TRUE(unknown.has_value());
}

TEST(PressCfg, ValuesStoredByKey) {
  // Numbers are reduced to signed 16 bits: 65540 - 65536 = 4, and 32768 wraps to -32768.
  struct Case {
    std::string line;
    int64_t units;
  } units[] = {{"number_of_press_units\t4", 4},
               {"NUMBER_OF_PRESS_UNITS\t65540", 4},
               {"NUMBER_OF_PRESS_UNITS\t-1", -1},
               {"NUMBER_OF_PRESS_UNITS\tabc", 0},
               {"NUMBER_OF_PRESS_UNITS\t32768", -32768}};
  for (const auto& c : units) {
    auto g = ParsePressCfg(Wide(c.line + "\r\n"), "");
    ASSERT_TRUE(g.has_value()) << c.line;
    EXPECT_EQ(g->NumberOfPressUnits, c.units) << c.line;
  }

  auto g = ParsePressCfg(Wide("PRESS_MAKER\tRyobi  Heavy Industries\r\n"
                              "press_type  520\r\n"
                              "PRINT_GRAPH\tTRUE\r\nPRINT_GRAPH\tFALSE\r\n"
                              "IMAGE_SEP_COLOUR\tS:5\r\nIMAGE_SEP_COLOUR\tk:1\r\nIMAGE_SEP_COLOUR\tX\r\n"
                              "NUMBER_OF_SEPS_IN_FILE_SET\t65537\r\n"),
                         "");
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->Strings.at("PRESS_MAKER"), "Ryobi  Heavy Industries");
  // The first space ended the key and the second became part of the value.
  EXPECT_EQ(g->Strings.at("PRESS_TYPE"), " 520");
  EXPECT_EQ(g->Strings.at("PRINT_GRAPH"), "FALSE");
  // Plain values are overwritten by a later line, but colour lines add up in file order.
  EXPECT_EQ(g->ImageSepColour, (Lines{"S:5", "k:1", "X"}));
  // S:5 and X are counted as special; k:1 is not, so the case of the letter does not matter.
  EXPECT_EQ(g->SpecialSepCount, 2);
  EXPECT_EQ(g->NumberOfSepsInFileSet, 1);

  struct Mode {
    std::string value;
    int64_t mode;
  } modes[] = {{"job", 0}, {"Number", 1}, {"JOBS", 2}};
  // The whole value is compared, in any case: JOBS is not job and falls to mode 2. The text itself
  // is stored as written.
  for (const auto& m : modes) {
    PressGlobals p;
    ASSERT_TRUE(storePressValue(p, "IDG_FILENAME", m.value).has_value());
    EXPECT_EQ(p.FilenameMode, m.mode) << m.value;
    EXPECT_EQ(p.Strings.at("IDG_FILENAME"), m.value);
  }
  PressGlobals p;
  ASSERT_TRUE(storePressValue(p, "IDG_AUTOSEND_TO_FLOPPY", "false").has_value());
  EXPECT_FALSE(p.AutosendToFloppy);
  // The same p is used again, so this call has to turn the flag back on. NO does not count as
  // false.
  ASSERT_TRUE(storePressValue(p, "IDG_AUTOSEND_TO_FLOPPY", "NO").has_value());
  EXPECT_TRUE(p.AutosendToFloppy);
}

TEST(PressCfg, StartsFromACopyOfTheBase) {
  PressGlobals base;
  base.Strings["PRESS_MAKER"] = "Base maker";
  base.Strings["MAXIMUM_PIXELS"] = "999";
  base.NumberOfPressUnits = 7;
  base.ImageSepColour = {"K:1"};
  base.SpecialSepCount = 3;
  base.FilenameMode = 2;
  auto g = ParsePressCfg(Wide("PRESS_TYPE\t524\r\n"), "C:\\Out", &base);
  // Three things happen to the base's values: those with a default are reset (999 becomes 300,
  // mode 2 becomes 1), the colour list and its count are emptied so that new lines do not add to
  // old ones, and the rest carries over, such as the maker and the 7 units.
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->Strings.at("PRESS_MAKER"), "Base maker");
  EXPECT_EQ(g->Strings.at("MAXIMUM_PIXELS"), "300");
  EXPECT_EQ(g->Strings.at("PRESS_TYPE"), "524");
  EXPECT_EQ(g->NumberOfPressUnits, 7);
  EXPECT_TRUE(g->ImageSepColour.empty());
  EXPECT_EQ(g->SpecialSepCount, 0);
  EXPECT_EQ(g->FilenameMode, 1);
  EXPECT_EQ(base.ImageSepColour, (Lines{"K:1"})) << "the base is not changed";
}

TEST(PressCfg, ProcessColourTable) {
  struct Case {
    std::string name, letter;
    int64_t id;
  } cases[] = {{"cyan", "C", 2}, {"magenta", "M", 3}, {"yellow", "Y", 4}, {"black", "K", 1}};
  // Letters and numbers agree with the K:1, C:2, M:3, Y:4 entries of the carried configuration.
  for (const auto& c : cases) {
    auto colour = LookupProcessColour(c.name);
    ASSERT_TRUE(colour.has_value()) << c.name;
    EXPECT_EQ(colour->Letter, c.letter);
    EXPECT_EQ(colour->ColourID, c.id);
  }
  EXPECT_EQ(LookupProcessColour("Black"), std::nullopt) << "keyed by the lower-case name";
  EXPECT_EQ(LookupProcessColour("pantone 185"), std::nullopt);
}

}  // namespace
}  // namespace inkhaven::diduvoz
