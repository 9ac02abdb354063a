#include "coverage/settings.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "carried_texts.hpp"

namespace inkhaven::coverage {
namespace {

using test::kCarriedCfg;
using test::kCarriedHw;
using test::WithCfgValue;
using test::WithoutCfgKey;
using Lines = std::vector<std::string>;

TEST(ReadUTF16TextTest, DecodesByMarkElseLatin1) {
  EXPECT_EQ(*ReadUTF16Text(std::string("\xFF\xFE"
                                       "A\0\xE9\0",
                                       6)),
            "A\xC3\xA9");
  EXPECT_EQ(*ReadUTF16Text(std::string("\xFE\xFF\0A", 4)), "A");
  EXPECT_EQ(*ReadUTF16Text("A\xE9"), "A\xC3\xA9");
  auto odd =
      ReadUTF16Text(std::string("\xFF\xFE"
                                "A",
                                3));
  ASSERT_FALSE(odd.has_value());
  EXPECT_EQ(odd.error().className(), "UnicodeDecodeError");
}

TEST(CfgLinesTest, CutsAfterLineFeedsAndLongPieces) {
  EXPECT_EQ(CfgLines("a\r\nb\nc"), (Lines{"a\r\n", "b\n", "c"}));
  EXPECT_EQ(CfgLines(""), Lines{});
  // Byte-order marks at the start of a piece go.
  EXPECT_EQ(CfgLines("\xEF\xBB\xBFKEY\tV\n\xEF\xBF\xBEX\n"), (Lines{"KEY\tV\n", "X\n"}));
  // 499 code points per piece, counted as characters, not bytes.
  std::string long_line;
  for (int i = 0; i < 500; ++i) long_line += "\xC3\xA9";
  long_line += "\n";
  const Lines pieces = CfgLines(long_line);
  ASSERT_EQ(pieces.size(), 2u);
  // The input is 500 two-byte characters and a line feed: the first piece takes 499 * 2 = 998
  // bytes, and the last character and the line feed are left over.
  EXPECT_EQ(pieces[0].size(), 998u);
  EXPECT_EQ(pieces[1], "\xC3\xA9\n");
}

TEST(CfgValueTest, FirstLineThatBeginsWithTheKeyDecides) {
  // A match is a plain prefix test. For GRAPH_MIN_VALUE the first line leaves "_X", a tab and "7"
  // after the key; the "_" is dropped as the delimiter and the line end goes too. The order of
  // these lines is therefore part of the test.
  const Lines lines = CfgLines(
      "GRAPH_MIN_VALUE_X\t7\r\n"
      "GRAPH_MIN_VALUE\t3\r\n"
      "PRESS_TYPE\t520\r\n"
      "PRESS_TYPE\t3302H\r\n"
      "EMPTY\t\r\n"
      "TWO  spaces\r\n"
      "NOEOL\t9");
  struct Case {
    const char* key;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"GRAPH_MIN_VALUE", "X\t7"},  // a longer key with the same letters wins
      {"PRESS_TYPE", "520"},        // later lines are not consulted
      {"EMPTY", ""},
      {"TWO", " spaces"},       // one delimiter character is dropped
      {"NOEOL", std::nullopt},  // no line end, no value
      {"MISSING", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(CfgValue(lines, c.key), c.want) << c.key;
  // The first line found ends the search even when it has no value.
  EXPECT_EQ(CfgValue(CfgLines("K\nK\t1\r\n"), "K"), std::nullopt);
}

TEST(AtolAtofTest, ReadTheLeadingNumber) {
  struct IntCase {
    const char* text;
    int64_t want;
  };
  for (const IntCase& c :
       {IntCase{"  -12abc", -12}, IntCase{"+7", 7}, IntCase{"0.0", 0}, IntCase{"abc", 0}, IntCase{"-", 0},
        IntCase{"\x1c 42", 42}, IntCase{"\xd9\xa3\xd9\xa4", 34},  // Arabic-Indic digits
        IntCase{"65540", 65540}}) {
    auto v = Atol(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_EQ(*v, c.want) << c.text;
  }
  EXPECT_EQ(Atol(std::string(4301, '9')).error().className(), "ValueError");

  struct FloatCase {
    const char* text;
    double want;
  };
  for (const FloatCase& c : {FloatCase{"31.50", 31.5}, FloatCase{" -2.25xyz", -2.25}, FloatCase{".5", 0.5},
                             FloatCase{"5.", 5}, FloatCase{".", 0}, FloatCase{"1e", 1}, FloatCase{"1e+2x", 100},
                             FloatCase{"2E-1", 0.2}, FloatCase{"-", 0}, FloatCase{"x1", 0}}) {
    EXPECT_EQ(Atof(c.text), c.want) << c.text;
  }
}

TEST(TokenizeHWTest, QuotedTokensKeepSpaces) {
  using Tokens = std::vector<std::string>;
  EXPECT_EQ(TokenizeHW("-zorevar \"C:\\a b\\c.cfg\"\r\n-flip"), (Tokens{"-zorevar", "C:\\a b\\c.cfg", "-flip"}));
  EXPECT_EQ(TokenizeHW("a \"b c"), (Tokens{"a", "\"b", "c"}));          // no closing quote
  EXPECT_EQ(TokenizeHW("\"\"x\xe3\x80\x80y"), (Tokens{"", "x", "y"}));  // U+3000 separates
}

TEST(BackSideTextTest, RotationsAreTurnedForTheBack) {
  EXPECT_EQ(JoinedParameterText("a\tb\r\n\nc  "), "a b\r c");
  struct Case {
    const char* front;
    int back_rotation;
  };
  // Rotation is a code, not an angle: 90 degrees gives 2, 270 gives 4 and 180 gives 1. The
  // replacements run one after the other on the text, so 90 and 270 both end as 270, and 0 and 180
  // both end as 180.
  const Case cases[] = {
      {"-x\n-rotate 90\n", 4},  {"-x\n-rotate 270\n", 4},  // 270 -> 90 -> 270 again
      {"-x\n-rotate 180\n", 1},                            // 180 -> 0 -> 180 again
      {"-x\n-rotate 0\n", 1},   {"-rotate 90\n", 2},       // an option at the very start is left alone
  };
  for (const Case& c : cases) {
    auto hw = ParseHW(c.front, true);
    ASSERT_TRUE(hw.has_value());
    EXPECT_EQ(hw->Rotation, c.back_rotation) << c.front;
  }
}

TEST(ParseHWTest, CarriedOptions) {
  auto hw = ParseHW(kCarriedHw, false);
  ASSERT_TRUE(hw.has_value()) << hw.error().message();
  EXPECT_EQ(hw->Rotation, 2);
  EXPECT_EQ(hw->PlateSize, (std::array<double, 2>{400, 510}));
  EXPECT_EQ(hw->Gap, (std::array<double, 2>{30, 0}));
  EXPECT_FALSE(hw->GapFromBottom);
  EXPECT_FALSE(hw->GapFromRight);
  EXPECT_TRUE(hw->CentreH);
  EXPECT_TRUE(hw->CentreV);
  EXPECT_FALSE(hw->Mirror);
  EXPECT_FALSE(hw->Flip);
  EXPECT_EQ(hw->ZorevarPath, "C:\\Raz Azovuz Avudar-CIP4(PPF)\\cmnd.cfg");
  EXPECT_EQ(hw->Others, (std::vector<std::string>{"-loadcal", "Default", "-sid", "1", "7", "6", "-laserpower", "100.00",
                                                  "-scanrate", "200", "-plate", "pos", "-expose", "0.00", "0.00",
                                                  "400.00", "510.00"}));
}

TEST(ParseHWTest, GapLettersAndMissingArguments) {
  struct Case {
    const char* text;
    bool bottom, right;
    std::array<double, 2> gap;
  };
  const Case cases[] = {
      {"-gap br 1 2", true, true, {1, 2}},
      {"-gap 5 6", false, false, {5, 6}},    // no letters: the token is the first number
      {"-gap tb 1 2", true, false, {1, 2}},  // "b" wins over "t"
      {"-gap br 1 2 -gap tl 3 4", false, false, {3, 4}},
  };
  for (const Case& c : cases) {
    auto hw = ParseHW(c.text, false);
    ASSERT_TRUE(hw.has_value()) << c.text;
    EXPECT_EQ(hw->GapFromBottom, c.bottom) << c.text;
    EXPECT_EQ(hw->GapFromRight, c.right) << c.text;
    EXPECT_EQ(hw->Gap, c.gap) << c.text;
  }
  auto missing = ParseHW("-gap tl 30", false);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().className(), "IndexError");
  EXPECT_EQ(missing.error().message(), "list index out of range");

  // An option without its argument is an ordinary token.
  auto trailing = ParseHW("-rotate 90 -rotate 45 -mirror -platesize 1", false);
  ASSERT_TRUE(trailing.has_value());
  EXPECT_EQ(trailing->Rotation, 0);
  EXPECT_TRUE(trailing->Mirror);
  EXPECT_EQ(trailing->Others, (std::vector<std::string>{"-platesize", "1"}));
  EXPECT_EQ(ParseHW("-zorevar", false)->Others, std::vector<std::string>{"-zorevar"});
}

TEST(ParsePressCfgTest, CarriedValues) {
  auto p = ParsePressCfg(kCarriedCfg);
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_EQ(p->OutputFormat, "RYOBI");
  EXPECT_EQ(p->PressType, "520");
  EXPECT_EQ(p->ResidualInkLevel, 0);
  EXPECT_FALSE(p->Key1IsLeftmost);
  EXPECT_FALSE(p->BackFirstKeyLeft);
  EXPECT_EQ(p->LeadingEdge, 30);
  EXPECT_EQ(p->TrailingEdge, 20);
  EXPECT_EQ(p->LeftMargin, 2.5);
  EXPECT_EQ(p->RightMargin, 2.5);
  EXPECT_EQ(p->LeftVoidArea, 0);
  EXPECT_EQ(p->RightVoidArea, 0);
  EXPECT_EQ(p->NormalKeyWidth, 31.5);
  EXPECT_EQ(p->LeftmostKeyWidth, 31.5);
  EXPECT_EQ(p->RightmostKeyWidth, 31.5);
  EXPECT_EQ(p->TotalKeys, 16);
  EXPECT_EQ(p->RangeStart, 0);
  EXPECT_EQ(p->RangeEnd, 100);
  EXPECT_EQ(p->GraphMic, 1);
}

TEST(ParsePressCfgTest, DefaultsReductionsAndKeyRange) {
  std::string cfg = WithoutCfgKey(kCarriedCfg, "GRAPH_MAX_VALUE");
  cfg = WithoutCfgKey(cfg, "KEY_1_IS_LEFTMOST_KEY");
  cfg = WithoutCfgKey(cfg, "IDG_OUTPUT_FORMAT");
  cfg = WithCfgValue(cfg, "KEY_RANGE_START", "-3");
  cfg = WithCfgValue(cfg, "RESIDUAL_INK_LEVEL", "260");
  cfg = WithCfgValue(cfg, "TOTAL_NUMBER_OF_KEYS", "65552");
  cfg = WithCfgValue(cfg, "BACK_FIRSTKEY_LEFT", "true");
  cfg = WithCfgValue(cfg, "PLATE_LEFT_MARGIN", "");
  auto p = ParsePressCfg(cfg);
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_EQ(p->OutputFormat, "");
  // The carried text gives false here, so true is the default for the removed key.
  EXPECT_TRUE(p->Key1IsLeftmost);
  EXPECT_TRUE(p->BackFirstKeyLeft);
  EXPECT_EQ(p->RangeStart, -3);  // KEY_RANGE_START before GRAPH_MIN_VALUE
  EXPECT_EQ(p->RangeEnd, 100);
  // 260 - 256 = 4, and for the keys 65552 - 65536 = 16: a number that is too large wraps and is
  // not refused.
  EXPECT_EQ(p->ResidualInkLevel, 4);  // low 8 bits
  EXPECT_EQ(p->TotalKeys, 16);        // low 16 bits
  EXPECT_EQ(p->LeftMargin, 0);
}

TEST(ParsePressCfgTest, MissingRequiredValues) {
  struct Case {
    const char* key;
    const char* message;
  };
  const Case cases[] = {
      {"TOTAL_NUMBER_OF_KEYS", "No number of ducts for the press."},
      {"NORMAL_KEY_WIDTH", "No NORMAL_KEY_WIDTH in press configuration"},
      {"LEFTMOST_KEY_WIDTH", "No LEFTMOST_KEY_WIDTH in press configuration"},
      {"RIGHTMOST_KEY_WIDTH", "No RIGHTMOST_KEY_WIDTH in press configuration"},
  };
  for (const Case& c : cases) {
    auto p = ParsePressCfg(WithoutCfgKey(kCarriedCfg, c.key));
    ASSERT_FALSE(p.has_value()) << c.key;
    EXPECT_EQ(p.error().className(), "ValueError");
    EXPECT_EQ(p.error().message(), c.message);
  }
}

TEST(SettingsFromTextTest, BackSideByTifName) {
  auto front = SettingsFromText(kCarriedHw, kCarriedCfg, "FJOBC00.TIF");
  ASSERT_TRUE(front.has_value());
  EXPECT_EQ(front->Hw.Rotation, 2);
  auto back = SettingsFromText(kCarriedHw, kCarriedCfg, "BJOBC00.TIF");
  ASSERT_TRUE(back.has_value());
  // The two names differ in the first letter alone, B marking the back. The front's 90 degrees
  // becomes 270, hence 4 in place of 2.
  EXPECT_EQ(back->Hw.Rotation, 4);
  EXPECT_EQ(back->TifName, "BJOBC00.TIF");
  // The hardware text is an option with no arguments and the configuration lacks a required key;
  // the configuration's error is the one that comes back.
  auto bad = SettingsFromText("-gap", WithoutCfgKey(kCarriedCfg, "TOTAL_NUMBER_OF_KEYS"), "F");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "No number of ducts for the press.");
}

}  // namespace
}  // namespace inkhaven::coverage
