/*
 * Checks the guards and small helpers around the conversion one at a time: the head of the PPF,
 * file names and paths, seeds, the set of cached separations and the warnings about unverified
 * input. Refusal turns a Result into its refusal text, so passing and refused cases can stand in
 * the same table. The CacheSet tests start from the fixture's four-colour configuration and change
 * it before the call, while Sep builds a separation of the verified format from which the warning
 * tests depart.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "convert/convert.hpp"
#include "convert/convert_internal.hpp"

namespace inkhaven::convert {
namespace {

using namespace std::string_literals;

// The refusal text of a failed check ("" when it passed).
template <typename T>
std::string Refusal(const Result<T>& r) {
  if (r) return "";
  // A failure of another class is reported here but does not stop the test; its text is still
  // returned and compared by the caller.
  EXPECT_TRUE(IsRefused(r.error())) << r.error().className() << ": " << r.error().message();
  return r.error().message();
}

TEST(CheckCIP3Test, LooksOnlyAtTheHeadOfTheFile) {
  const std::string refusal = "not a PPF: no \"CIP3\" in the first 400 bytes (Diduvoz moves it to Error)";
  struct Case {
    const char* what;
    std::string data;
    bool ok;
  };
  // 396 spaces put "CIP3" in bytes 397 to 400, which still counts; one space more pushes its last
  // letter out of the window. A byte order mark selects the UTF-16 reading, and in both readings a
  // zero character ends the text. The s suffix keeps the NUL bytes in the strings, "\0003" is a
  // NUL followed by the digit 3, and the literals are split after \xFE because C would otherwise
  // be read as a further hex digit.
  const Case cases[] = {
      {"plain", "%!PS\n%%CIP3-File", true},
      {"ends at byte 400", std::string(396, ' ') + "CIP3", true},
      {"crosses byte 400", std::string(397, ' ') + "CIP3", false},
      {"after a NUL byte", "%!PS\0CIP3"s, false},
      {"UTF-16LE",
       "\xFF\xFE"
       "C\0I\0P\0003\0"s,
       true},
      {"UTF-16BE", "\xFE\xFF\0C\0I\0P\0003"s, true},
      {"UTF-16LE after a zero unit",
       "\xFF\xFE"
       "A\0\0\0C\0I\0P\0003\0"s,
       false},
      {"UTF-16 read as bytes would match",
       "\xFF\xFE"
       "CIP3"s,
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Refusal(CheckCIP3(c.data)), c.ok ? "" : refusal) << c.what;
  }
  // Empty data has a refusal of its own and does not fall under the missing "CIP3".
  EXPECT_EQ(Refusal(CheckCIP3("")), "empty file: Diduvoz waits for a file with size > 0");
}

TEST(CheckFileNameTest, ReportsTheFirstKindOfProblemOnly) {
  struct Case {
    std::string name, refusal;
  };
  // The names carry several problems at once to show the order: characters Windows forbids, then
  // those outside printable ASCII, then ";", then a trailing dot or space. "a?b<c?\xC3\xA9;." has
  // all four and reports the first. The characters are listed once each and sorted, so its two "?"
  // and one "<" give "< ?".
  const Case cases[] = {
      {"job.ppf", ""},
      {"", "PPF name is empty"},
      {"a?b<c?\xC3\xA9;.",
       "PPF name \"a?b<c?\xC3\xA9;.\" has characters that Windows does not allow in a file name (< ?); the "
       "original could not see such a file"},
      // Quoted characters sort as texts: "\x01" after "\u0085" and "é".
      {"\xC3\xA9\x01\xC2\x85;.",
       "PPF name \"\xC3\xA9\\x01\\u0085;.\" has characters outside printable ASCII (\"\\u0085\", \"\\x01\", "
       "\"\xC3\xA9\"); all logged job names are ASCII, so the original result is not verified. Rename the file"},
      {"a;b.",
       "PPF name \"a;b.\" has \";\": ROREdidivuri sends the name to Diduvoz in \";\"-separated text (0x44d420 at "
       "0x40574b), which may cut it (not verified). Rename the file"},
      {"job ",
       "PPF name \"job \" ends with \".\" or a space; Windows removes these, so the original could not see "
       "this name"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Refusal(CheckFileName(c.name, "PPF name")), c.refusal) << c.name;
  }
}

TEST(CheckJobPathTest, FileNameAndCachePathLength) {
  // The cache path is the folder (7 characters here, trailing backslashes
  // dropped), 43 characters of folders, "F", the job and "C00.TIF.rch".
  const std::string home = "C:\\Home\\\\";
  // The last extension is dropped and a dot left inside the name becomes an underscore.
  EXPECT_EQ(CheckJobPath("D:\\PPF\\My.Job.ppf", home).value(), "My_Job");
  // 198 characters is the longest name accepted with this folder: one more gives the 260
  // characters of the next refusal, against a limit of 259.
  EXPECT_EQ(CheckJobPath("D:\\PPF\\" + std::string(198, 'j') + ".ppf", home).value(), std::string(198, 'j'));
  EXPECT_EQ(Refusal(CheckJobPath("D:\\PPF\\" + std::string(199, 'j') + ".ppf", home)),
            "job name has 199 characters: the original cache path would have 260 characters, more than MAX_PATH "
            "(259); the original probably fails (inferred, not observed). Use a name of at most 198 characters "
            "without the extension");
  EXPECT_EQ(Refusal(CheckJobPath("D:\\PPF\\", home)), "Windows path \"D:\\\\PPF\\\\\" has no file name");
  // The name inside the path goes through the same character check as in CheckFileName.
  EXPECT_EQ(Refusal(CheckJobPath("D:\\PPF\\a|b.ppf", home)),
            "PPF name \"a|b.ppf\" has characters that Windows does not allow in a file name (|); the original "
            "could not see such a file");
}

TEST(PpfWindowsPathForTest, FileNameUnderTheMonitoredFolder) {
  IvsConfig cfg;
  cfg.Folder.FolderName = "D:\\PPF\\\\";
  EXPECT_EQ(PpfWindowsPathFor("job.ppf", cfg).value(), "D:\\PPF\\job.ppf");
  // Both kinds of slash end a folder, and the folder the file came from is dropped in favour of
  // the monitored one.
  EXPECT_EQ(PpfWindowsPathFor("/home/op/jobs/job.ppf", cfg).value(), "D:\\PPF\\job.ppf");
  EXPECT_EQ(PpfWindowsPathFor("C:\\jobs\\job.ppf", cfg).value(), "D:\\PPF\\job.ppf");
  EXPECT_EQ(Refusal(PpfWindowsPathFor("C:\\jobs\\", cfg)), "no file name in \"C:\\\\jobs\\\\\"");
  // Without a configured folder the separator is still put in front of the name.
  cfg.Folder.FolderName.reset();
  EXPECT_EQ(PpfWindowsPathFor("job.ppf", cfg).value(), "\\job.ppf");
}

TEST(SeedTest, ThirtyTwoBitsOnly) {
  EXPECT_EQ(SeedFromInt(0).value(), 0u);
  EXPECT_EQ(SeedFromInt(4294967295).value(), 4294967295u);
  EXPECT_EQ(Refusal(SeedFromInt(4294967296)), "seed 4294967296 is outside 0..4294967295");
  EXPECT_EQ(Refusal(SeedFromInt(-1)), "seed -1 is outside 0..4294967295");

  using namespace std::chrono;
  // SeedNow is held between two clock readings, so a second that passes during the test does not
  // make it fail.
  const int64_t before = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  const int64_t seed = SeedNow();
  const int64_t after = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_GE(seed, before);
  EXPECT_LE(seed, after);
}

// The starting configuration needs four separations for a complete set, with K, C, M and Y on
// units 1 to 4. Tests change out before they call CacheSet.
class CacheSetTest : public ::testing::Test {
 protected:
  CacheSetTest() {
    out.Units = 4;
    out.SepsInSet = 4;
    out.UnitLetter = {{1, "K"}, {2, "C"}, {3, "M"}, {4, "Y"}};
  }
  diduvoz::ZorEvarOutputConfig out;
};

TEST_F(CacheSetTest, CompletesWhenEveryColourOfTheJobIsCached) {
  // The second argument is the newest name; its job part and number decide which of the listed
  // names belong to the set. Two of four colours are found here, so the units are reported but the
  // set is not complete.
  auto partial = CacheSet({"FJOBC00.TIF", "FJOBM00.TIF"}, "FJOBM00.TIF", out);
  ASSERT_TRUE(partial);
  EXPECT_FALSE(partial->Complete);
  EXPECT_EQ(partial->Units, (std::map<int64_t, std::string>{{2, "FJOBC00.TIF"}, {3, "FJOBM00.TIF"}}));

  auto full = CacheSet({"FJOBC00.TIF", "FJOBM00.TIF", "FJOBY00.TIF", "FJOBK00.TIF"}, "FJOBK00.TIF", out);
  ASSERT_TRUE(full);
  EXPECT_TRUE(full->Complete);
  EXPECT_EQ(full->Units, (std::map<int64_t, std::string>{
                             {1, "FJOBK00.TIF"}, {2, "FJOBC00.TIF"}, {3, "FJOBM00.TIF"}, {4, "FJOBY00.TIF"}}));
}

TEST_F(CacheSetTest, TakesOnlyNamesOfTheSameJobAndNumber) {
  out.SepsInSet = 2;
  // "FOTHERC00.TIF" is another job, "FJOBC01.TIF" another number, and "C00.TIF" lacks the job
  // part. The lower-case y still matches unit 4 and keeps its spelling in the result, which makes
  // the two colours needed.
  auto set = CacheSet({"FOTHERC00.TIF", "FJOBC01.TIF", "C00.TIF", "FJOBC00.TIF", "FJOBy00.TIF"}, "FJOBC00.TIF", out);
  ASSERT_TRUE(set);
  EXPECT_TRUE(set->Complete);
  EXPECT_EQ(set->Units, (std::map<int64_t, std::string>{{2, "FJOBC00.TIF"}, {4, "FJOBy00.TIF"}}));
}

TEST_F(CacheSetTest, SortedNamesAreTakenFirst) {
  // Magenta is newest, but Cyan sorts first and fills the set of one.
  out.SepsInSet = 1;
  auto set = CacheSet({"FJOBM00.TIF", "FJOBC00.TIF"}, "FJOBM00.TIF", out);
  ASSERT_TRUE(set);
  EXPECT_TRUE(set->Complete);
  EXPECT_EQ(set->Units, (std::map<int64_t, std::string>{{2, "FJOBC00.TIF"}}));
}

TEST_F(CacheSetTest, UnitWithoutLetterMatchesNothing) {
  out.UnitLetter.erase(2);
  auto set = CacheSet({"FJOBC00.TIF"}, "FJOBC00.TIF", out);
  ASSERT_TRUE(set);
  // A colour without a unit is no refusal: the call succeeds with an empty, incomplete set.
  EXPECT_FALSE(set->Complete);
  EXPECT_TRUE(set->Units.empty());
}

TEST_F(CacheSetTest, SpotColourPathIsRefused) {
  out.SepsInSet = 5;
  EXPECT_EQ(Refusal(CacheSet({"FJOBC00.TIF"}, "FJOBC00.TIF", out)),
            "NUMBER_OF_SEPS_IN_FILE_SET above 4 takes the spot-colour cache path (FUN_00424b70 loop), which is "
            "not modelled");
}

// The defaults are the verified format, so a test names just what it changes.
extract::Separation Sep(std::string name, int64_t w = 800, int64_t h = 1040, double res = 50.8) {
  extract::Separation s;
  s.Name = std::move(name);
  s.Width = w;
  s.Height = h;
  s.XRes = res;
  s.YRes = res;
  s.Bits = 8;
  s.Orientation = "none";
  return s;
}

// Colour names match in any case, and 50.8000005 dpi still counts as 50.8; the next test shows
// that 50.81 does not.
TEST(ExtractorWarningsTest, VerifiedJobHasNone) {
  EXPECT_TRUE(
      extractorWarnings({Sep("Cyan"), Sep("magenta"), Sep("YELLOW"), Sep("Black", 800, 1040, 50.8000005)}).empty());
}

TEST(ExtractorWarningsTest, EachUnverifiedConditionIsNamed) {
  extract::Separation odd = Sep("Black", 400, 520, 25.4);
  odd.Encoding = 1;
  odd.Compression = 1;
  odd.Orientation = "rot90";
  odd.Bits = 1;
  // The formats share one warning, in which each is listed once and in sorted order: Cyan and
  // Magenta give a single entry, and the 400 x 520 of the last separation comes first. The other
  // conditions follow with a warning each, under the name of the separation.
  EXPECT_EQ(extractorWarnings({Sep("Cyan"), Sep("Magenta"), Sep("Yellow", 800, 1040, 50.81), odd}),
            (std::vector<std::string>{
                "image format 400 x 520 pixels at 25.4 x 25.4 dpi; 800 x 1040 pixels at 50.8 x 50.8 dpi; 800 x 1040 "
                "pixels at 50.81 x 50.81 dpi differs from the verified 800 x 1040 pixels at 50.8 dpi: the routines "
                "for it are checked one at a time, but no real PPF/DEM pair of this format is checked",
                "Black: encoding 1 / compression 1 decoding is verified only routine by routine, not on a real "
                "PPF/DEM pair",
                "Black: matrix re-orientation rot90 is not verified on a real PPF/DEM pair",
                "Black: 1-bit preview is not verified on a real PPF/DEM pair",
            }));
}

TEST(ExtractorWarningsTest, ColourOrderWithLatin1Names) {
  // The name holds the Latin-1 byte FC, and the warning must carry it as the UTF-8 pair C3 BC.
  EXPECT_EQ(extractorWarnings({Sep("Black"), Sep("Cyan"), Sep("Gr\xFCn")}),
            std::vector<std::string>{
                "the PPF has 3 process colour(s) in the order Black, Cyan, Gr\xC3\xBCn, not the verified Cyan, "
                "Magenta, Yellow, Black: a unit with no colour gets the fill byte (RESIDUAL_INK_LEVEL), and another "
                "order changes the dither order; not verified on a real PPF/DEM pair"});
}

}  // namespace
}  // namespace inkhaven::convert
