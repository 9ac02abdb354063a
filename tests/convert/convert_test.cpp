/*
 * Runs the whole conversion on generated PPF files, from the input checks through extraction and
 * the ink key runs to the finished DEM, which is often parsed back and compared with the runs. The
 * suite loads one configuration and shares it through the pointer in Options; tests that need
 * other settings pass a changed copy made by WithPressCfg. Refused conversions are compared by
 * their full text through RefusalOf, so a changed wording or a changed order of the checks shows
 * up here.
 */
#include "convert/convert.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "ppf/ppf_writer.hpp"
#include "config/file_tree.hpp"
#include "dem/dem.hpp"
#include "pycompat/pycompat.hpp"

namespace inkhaven::convert {
namespace {

// The verified job: CMYK, front only, 800 x 1040 pixels at 50.8 dpi.
ppf::JobSpec StandardJob() {
  ppf::JobSpec spec;
  spec.width = 800;
  spec.height = 1040;
  return spec;
}

class ConvertTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto cfg = LoadEmbeddedConfig();
    ASSERT_TRUE(cfg) << cfg.error().message();
    // The suite owns this object through a plain pointer and frees it in TearDownTestSuite. If
    // loading fails, the assertion above returns first and the pointer stays null.
    config_ = new IvsConfig(std::move(*cfg));
  }
  static void TearDownTestSuite() {
    delete config_;
    config_ = nullptr;
  }

  // The options hold a pointer to the configuration and not a copy, so a test that sets its own
  // must keep that object alive until Convert returns. The fixed seed makes results repeatable.
  ConvertOptions Options(int64_t file_id = 1, int64_t seed = 12345) const {
    ConvertOptions o;
    o.FileID = file_id;
    o.Seed = seed;
    o.Config = config_;
    return o;
  }

  Result<ConversionResult> Run(const ppf::JobSpec& spec, std::string_view name = "job.ppf") const {
    return Convert(ppf::MakePPF(spec), name, Options());
  }

  // The refusal text of a conversion that must be refused.
  static std::string RefusalOf(const Result<ConversionResult>& r) {
    // This marker matches no refusal text, so a conversion that wrongly succeeds shows up as a
    // plain mismatch in the caller.
    if (r) return "<converted>";
    EXPECT_TRUE(IsRefused(r.error())) << "class " << r.error().className() << ": " << r.error().message();
    return r.error().message();
  }

  // A copy of the carried configuration whose press cfg has `from` replaced
  // by `to` (both as decoded text).
  static IvsConfig WithPressCfg(std::string_view from, std::string_view to) {
    // Only the press cfg text changes in the copy; FileHashes keeps the values of the carried
    // files.
    IvsConfig cfg = *config_;
    std::string text = pycompat::DecodeUTF16(cfg.PressCfgData).value();
    // The first occurrence alone is replaced, so `from` has to be long enough to hit the intended
    // setting.
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // EXPECT_NE does not leave the function, and replace at npos would throw, so the missing text
    // is skipped after it has been reported.
    if (at != std::string::npos) text.replace(at, from.size(), to);
    // FF FE marks the text as little-endian UTF-16 and is put in front by hand, to match the
    // encoding call beside it.
    cfg.PressCfgData = "\xFF\xFE" + pycompat::EncodeUTF16LE(text).value();
    return cfg;
  }

  static IvsConfig* config_;
};
IvsConfig* ConvertTest::config_ = nullptr;

TEST_F(ConvertTest, StandardJobGivesOneFrontDemWithTheReferencePlotterFiles) {
  auto r = Run(StandardJob());
  ASSERT_TRUE(r) << r.error().message();

  ASSERT_EQ(r->Dems.size(), 1u);
  EXPECT_EQ(r->Dems[0].Name, "job-Front.dem");
  EXPECT_EQ(r->Dems[0].WindowsPath, "D:\\JOB\\job-Front.dem");
  EXPECT_EQ(r->PpfWindowsPath, "D:\\PPF\\job.ppf");
  EXPECT_EQ(r->PpfName, "job.ppf");
  EXPECT_EQ(r->Job, "job");
  EXPECT_EQ(r->RoredidivuriCommand,
            "C:\\Raz Azovuz Avudar-CIP4(PPF)\\ROREdidivuri.EXE -id 15 -pid 10 -fl \"D:\\PPF\\job.ppf\"");
  // The message after << is evaluated only when the check fails, so front() is not called on the
  // empty list.
  EXPECT_TRUE(r->Warnings.empty()) << r->Warnings.front();

  // Both command files must come out byte for byte as they are embedded.
  EXPECT_EQ(r->CmndHw, *config::Embedded().Read("cmnd.hw"));
  EXPECT_EQ(r->CmndCfg, *config::Embedded().Read("cmnd.cfg"));

  // The runs follow the order of the separations in the PPF, while the unit comes from the press
  // cfg. Black is therefore the last run but belongs to unit 1.
  std::vector<std::pair<std::string, int64_t>> runs;
  for (const auto& run : r->Runs) {
    runs.emplace_back(run.Name, run.DiduvozUnit);
    EXPECT_EQ(run.DemUnit, run.DiduvozUnit) << run.Name;
    // Each run has one byte per ink key, hence 16 for this press.
    EXPECT_EQ(run.Rch.size(), 16u) << run.Name;
    EXPECT_EQ(run.Width, 800);
    EXPECT_EQ(run.Height, 1040);
  }
  EXPECT_EQ(runs,
            (std::vector<std::pair<std::string, int64_t>>{{"Cyan", 2}, {"Magenta", 3}, {"Yellow", 4}, {"Black", 1}}));
  EXPECT_EQ(r->Runs[0].Command,
            "C:\\Raz Azovuz Avudar-CIP4(PPF)\\ZorEvar.EXE -id 15 -pid 10 -silent -fl "
            "\"c:\\raz azovuz avudar-cip4(ppf)\\plotdata\\bitmaps\\FjobC00.TIF\" -pr "
            "\"C:\\Raz Azovuz Avudar-CIP4(PPF)\\cmnd.hw\"");
  EXPECT_EQ(r->TotalKeys, 16);
  EXPECT_FALSE(r->Key1IsLeftmost);
  EXPECT_EQ(r->ConfigHashes, config_->FileHashes);
  EXPECT_FALSE(r->SpoolLog.empty());
  EXPECT_FALSE(r->ExtractorLog.empty());
}

TEST_F(ConvertTest, DemCarriesEachRunUnderItsUnitAndThePreview) {
  auto r = Run(StandardJob());
  ASSERT_TRUE(r) << r.error().message();
  auto parsed = dem::ParseDEM(r->Dems[0].Data);
  ASSERT_TRUE(parsed) << parsed.error().message();

  EXPECT_EQ(parsed->Header.FileID, 1);
  EXPECT_EQ(parsed->Header.Keys, 16);
  // The twelve slots start at zero, so units without a run are expected to have colour id 0.
  std::array<uint8_t, 12> ids{};
  for (const auto& run : r->Runs) {
    // Units count from 1 and slots from 0: Black on unit 1 goes to slot 0, Yellow on unit 4 to
    // slot 3.
    ids[static_cast<size_t>(run.DemUnit - 1)] = static_cast<uint8_t>(run.ColourID);
    EXPECT_EQ(parsed->Banks[0][static_cast<size_t>(run.DemUnit - 1)], run.Rch) << run.Name;
  }
  EXPECT_EQ(parsed->IDBlocks[0], ids);
  // Index 1 is the back side, which stays zero for a job printed on the front only.
  EXPECT_EQ(parsed->IDBlocks[1], (std::array<uint8_t, 12>{}));
  // Unused slots and the absent back hold the residual ink level (0.0 here).
  EXPECT_EQ(parsed->Banks[0][4], std::string(16, '\0'));
  EXPECT_EQ(parsed->Banks[1][0], std::string(16, '\0'));
  // PREVIEW_REQUIRED TRUE: the composite preview follows the record.
  EXPECT_EQ(parsed->PreviewLayout, "pairs");
  ASSERT_TRUE(parsed->Previews[0].has_value());
  // The longer side is what is limited, so this holds for upright and wide images alike.
  EXPECT_LE(std::max(parsed->Previews[0]->Width, parsed->Previews[0]->Height), 300);
  EXPECT_EQ(parsed->Previews[0]->BitsPerPixel, 8);
}

// Equal input, file id and seed must give equal bytes. The two threads read the same PPF and the
// same configuration, so state changed inside Convert and shared between calls could show up as a
// difference.
TEST_F(ConvertTest, SameInputsGiveTheSameDemAlsoWhenConvertedConcurrently) {
  const std::string ppf = ppf::MakePPF(StandardJob());
  auto first = Convert(ppf, "job.ppf", Options(7, 99));
  ASSERT_TRUE(first) << first.error().message();
  // Without launch::async the library may defer the call until get(), and the two conversions
  // would then run one after the other.
  auto a = std::async(std::launch::async, [&] { return Convert(ppf, "job.ppf", Options(7, 99)); });
  auto b = std::async(std::launch::async, [&] { return Convert(ppf, "job.ppf", Options(7, 99)); });
  // Futures cannot be copied, so the loop goes over their addresses; get() may be called once on
  // each.
  for (auto* f : {&a, &b}) {
    auto r = f->get();
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(DemBytes(*r).value(), DemBytes(*first).value());
  }
}

TEST_F(ConvertTest, FileIDAndSeedLimits) {
  const std::string ppf = ppf::MakePPF(StandardJob());
  struct Case {
    int64_t file_id, seed;
    std::string refusal;  // empty: converts
  };
  // The last case sits on both upper limits at once, eight nines for the file id and 2^32 - 1 for
  // the seed, and must convert.
  const Case cases[] = {
      {100000000, 1, "file id 100000000 is outside 0..99999999"},
      {-1, 1, "file id -1 is outside 0..99999999"},
      {1, 4294967296, "seed 4294967296 is outside 0..4294967295"},
      {1, -1, "seed -1 is outside 0..4294967295"},
      {99999999, 4294967295, ""},
  };
  for (const Case& c : cases) {
    auto r = Convert(ppf, "job.ppf", Options(c.file_id, c.seed));
    if (c.refusal.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->FileID, c.file_id);
      EXPECT_EQ(r->Seed, c.seed);
      // The id has to reach the DEM header too, not just the result.
      EXPECT_EQ(dem::ParseDEM(r->Dems[0].Data)->Header.FileID, c.file_id);
    } else {
      EXPECT_EQ(RefusalOf(r), c.refusal);
    }
  }
}

TEST_F(ConvertTest, InputChecksRefuseInTheirOrder) {
  const std::string good = ppf::MakePPF(StandardJob());
  struct Case {
    const char* what;
    int64_t file_id, seed;
    std::string ppf, name, refusal;
  };
  // The first three cases carry later faults as well, which fixes the order: file id, seed, name,
  // data. "seed before the name", for example, also has a ";" in its name and no data. In the last
  // case 400 spaces push "CIP3" just past the part that is searched, so the good PPF behind it
  // does not help.
  const Case cases[] = {
      {"file id before seed", -1, -1, "", "job.ppf", "file id -1 is outside 0..99999999"},
      {"seed before the name", 1, -1, "", "a;b.ppf", "seed -1 is outside 0..4294967295"},
      {"name before the data", 1, 1, "", "a;b.ppf",
       "PPF name \"a;b.ppf\" has \";\": ROREdidivuri sends the name to Diduvoz in \";\"-separated text "
       "(0x44d420 at 0x40574b), which may cut it (not verified). Rename the file"},
      {"trailing dot", 1, 1, good, "ab.ppf.",
       "PPF name \"ab.ppf.\" ends with \".\" or a space; Windows removes these, so the original could not "
       "see this name"},
      {"non-ASCII", 1, 1, good, "caf\xC3\xA9.ppf",
       "PPF name \"caf\xC3\xA9.ppf\" has characters outside printable ASCII (\"\xC3\xA9\"); all logged job "
       "names are ASCII, so the original result is not verified. Rename the file"},
      {"empty data", 1, 1, "", "job.ppf", "empty file: Diduvoz waits for a file with size > 0"},
      {"no CIP3", 1, 1, std::string(400, ' ') + "CIP3" + good, "job.ppf",
       "not a PPF: no \"CIP3\" in the first 400 bytes (Diduvoz moves it to Error)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RefusalOf(Convert(c.ppf, c.name, Options(c.file_id, c.seed))), c.refusal) << c.what;
  }
}

TEST_F(ConvertTest, ExplicitWindowsPathNamesTheJob) {
  ConvertOptions o = Options();
  // The explicit path wins over the name argument, and the dot inside "Other.Job" becomes an
  // underscore in the job and DEM names.
  o.PpfWindowsPath = "D:\\PPF\\Other.Job.ppf";
  auto r = Convert(ppf::MakePPF(StandardJob()), "ignored.ppf", o);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Job, "Other_Job");
  EXPECT_EQ(r->Dems[0].Name, "Other_Job-Front.dem");
}

TEST_F(ConvertTest, BackSideIsRefusedBeforeThePlotterStage) {
  // A press cfg that the plotter stage cannot read shows which check ran.
  IvsConfig broken = *config_;
  broken.PressCfgData = "NUMBER_OF_PRESS_UNITS\r\n";
  ConvertOptions o = Options();
  o.Config = &broken;

  // The front job gets as far as reading the broken press cfg. The back job below uses the same
  // options but is refused for its back side, so that check comes earlier.
  auto front = Convert(ppf::MakePPF(StandardJob()), "job.ppf", o);
  EXPECT_TRUE(RefusalOf(front).starts_with("press cfg cannot be used: ")) << RefusalOf(front);

  ppf::JobSpec back = StandardJob();
  back.back = true;
  EXPECT_EQ(RefusalOf(Convert(ppf::MakePPF(back), "job.ppf", o)),
            "back-side (CIP3BeginBack) PPF: the back path is modelled from code only and not verified against "
            "a real PPF/DEM pair");
}

TEST_F(ConvertTest, ExtractorResultsOutsideTheModelAreRefused) {
  ppf::JobSpec repeated = StandardJob();
  // The names differ in case only and still count as a repeat.
  repeated.names = {"Cyan", "CYAN"};
  EXPECT_EQ(RefusalOf(Run(repeated)), "the PPF repeats a separation name; ROREdidivuri would overwrite one TIFF");

  ppf::JobSpec no_sheet = StandardJob();
  no_sheet.beginSheet = false;
  EXPECT_EQ(RefusalOf(Run(no_sheet)), "the first sheet number is not 00 (no CIP3BeginSheet?); not modelled");

  // This text holds "CIP3" near its start and so passes the head check; it fails later, when no
  // image is found.
  EXPECT_EQ(RefusalOf(Convert("%!PS\nCIP3BeginSheet\nCIP3EndSheet\n", "job.ppf", Options())),
            "ROREdidivuri reports \"not converted\": no CIP3PreviewImage found");

  ConvertOptions limited = Options();
  // The limit is 831999, one pixel less than the 832000 of the image, so the smallest excess is
  // already refused.
  limited.PixelLimit = 800 * 1040 - 1;
  const std::string over_limit = RefusalOf(Convert(ppf::MakePPF(StandardJob()), "job.ppf", limited));
  EXPECT_TRUE(over_limit.starts_with("ROREdidivuri model refuses this PPF: MemoryError: ")) << over_limit;

  ppf::JobSpec special = StandardJob();
  // Orange gets through extraction and is refused by the stage behind it, as the different start
  // of the message shows.
  special.names = {"Cyan", "Orange"};
  EXPECT_EQ(RefusalOf(Run(special)), "Diduvoz model: special separation 'Orange'");
}

TEST_F(ConvertTest, BlackOnlyFillsTheOtherUnits) {
  ppf::JobSpec spec = StandardJob();
  spec.names = {"Black"};
  auto r = Run(spec);
  ASSERT_TRUE(r) << r.error().message();

  ASSERT_EQ(r->Runs.size(), 1u);
  EXPECT_EQ(r->Runs[0].DemUnit, 1);
  EXPECT_EQ(r->Warnings,
            std::vector<std::string>{
                "the PPF has 1 process colour(s) in the order Black, not the verified Cyan, Magenta, Yellow, "
                "Black: a unit with no colour gets the fill byte (RESIDUAL_INK_LEVEL), and another order "
                "changes the dither order; not verified on a real PPF/DEM pair"});
  auto parsed = dem::ParseDEM(r->Dems[0].Data);
  ASSERT_TRUE(parsed) << parsed.error().message();
  // The entries not listed are zero, so this compares all twelve slots.
  EXPECT_EQ(parsed->IDBlocks[0], (std::array<uint8_t, 12>{1, 0, 0, 0}));
  EXPECT_EQ(parsed->Banks[0][0], r->Runs[0].Rch);
  // Units 2 to 4 have no separation and hold the residual ink level, which is zero in this
  // configuration, for all 16 keys.
  for (size_t unit = 1; unit < 4; ++unit) EXPECT_EQ(parsed->Banks[0][unit], std::string(16, '\0')) << unit;
}

TEST_F(ConvertTest, KeepFilesReturnsTheExtractorFiles) {
  ConvertOptions o = Options();
  auto without = Convert(ppf::MakePPF(StandardJob()), "job.ppf", o);
  ASSERT_TRUE(without) << without.error().message();
  EXPECT_TRUE(without->Files.empty());
  EXPECT_TRUE(without->FileOrder.empty());
  // Without KeepFiles the separations are still listed, but their pixel data is gone from the
  // result.
  for (const auto& s : without->Separations) {
    EXPECT_TRUE(s.Pixels.empty() && s.BitmapPixels.empty()) << s.Name;
  }

  o.KeepFiles = true;
  auto with = Convert(ppf::MakePPF(StandardJob()), "job.ppf", o);
  ASSERT_TRUE(with) << with.error().message();
  EXPECT_EQ(with->Files.size(), with->FileOrder.size());
  EXPECT_TRUE(with->Files.contains("plotdata\\bitmaps\\FjobC00.TIF"));
  EXPECT_TRUE(with->Files.contains("plotdata\\preview\\FjobK00.TIF"));
  // Keeping the files must not change the DEM.
  EXPECT_EQ(with->Dems[0].Data, without->Dems[0].Data);
}

TEST_F(ConvertTest, OutputSettingsOutsideTheModelAreRefused) {
  struct Case {
    std::string from, to, refusal;
  };
  // Each row changes one setting and leaves the rest as carried. 97 keys is the first count above
  // the allowed 1 to 96.
  const Case cases[] = {
      {"SEP_ID_USE_MASK\t0>100.TIF", "SEP_ID_USE_MASK\t0>10.TIF",
       "FILE_SETS_USE_MASK \"01>011.TIF\" / SEP_ID_USE_MASK \"0>10.TIF\": only \"01>011.TIF\" / \"0>100.TIF\" are "
       "modelled"},
      {"IDG_AUTOSEND_TO_FLOPPY\tFALSE", "IDG_AUTOSEND_TO_FLOPPY\tTRUE",
       "IDG_AUTOSEND_TO_FLOPPY is not FALSE: ZorEvar would write to a:\\ (not modelled)"},
      {"TOTAL_NUMBER_OF_KEYS\t16", "TOTAL_NUMBER_OF_KEYS\t97", "TOTAL_NUMBER_OF_KEYS 97 is outside 1..96"},
  };
  const std::string ppf = ppf::MakePPF(StandardJob());
  for (const Case& c : cases) {
    // A new copy for each case keeps the changes from adding up.
    IvsConfig cfg = WithPressCfg(c.from, c.to);
    ConvertOptions o = Options();
    o.Config = &cfg;
    EXPECT_EQ(RefusalOf(Convert(ppf, "job.ppf", o)), c.refusal) << c.to;
  }
}

TEST_F(ConvertTest, SeparationWithoutUnitGetsNoRunAndAWarning) {
  // Removing the line leaves Yellow without a unit. It gets a warning and no run, but the job is
  // not refused.
  IvsConfig cfg = WithPressCfg("IMAGE_SEP_COLOUR\tY:4\r\n", "");
  ConvertOptions o = Options();
  o.Config = &cfg;
  auto r = Convert(ppf::MakePPF(StandardJob()), "job.ppf", o);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Warnings, std::vector<std::string>{"not in the press cfg IMAGE_SEP_COLOUR list, no ink keys: Yellow"});
  std::vector<std::string> runs;
  for (const auto& run : r->Runs) runs.push_back(run.Name);
  EXPECT_EQ(runs, (std::vector<std::string>{"Cyan", "Magenta", "Black"}));
  auto parsed = dem::ParseDEM(r->Dems[0].Data);
  ASSERT_TRUE(parsed) << parsed.error().message();
  // Index 3 is unit 4, where Yellow would have been; it keeps colour id 0.
  EXPECT_EQ(parsed->IDBlocks[0][3], 0);
}

TEST_F(ConvertTest, PreviewFollowsTheConfigurationAndTheComposite) {
  IvsConfig no_preview = WithPressCfg("PREVIEW_REQUIRED\tTRUE", "PREVIEW_REQUIRED\tFALSE");
  ConvertOptions o = Options();
  o.Config = &no_preview;
  auto r = Convert(ppf::MakePPF(StandardJob()), "job.ppf", o);
  ASSERT_TRUE(r) << r.error().message();
  // 2424 bytes is the record alone, so nothing may follow it. Switching the preview off in the
  // configuration is a normal choice and gives no warning, unlike the missing composite below.
  EXPECT_EQ(r->Dems[0].Data.size(), 2424u);
  EXPECT_TRUE(r->Warnings.empty());

  // Four names but three images: the extractor never completes the
  // composite, and the DEM ends after the record.
  ppf::JobSpec short_of_images = StandardJob();
  short_of_images.images = 3;
  auto partial = Run(short_of_images);
  ASSERT_TRUE(partial) << partial.error().message();
  EXPECT_EQ(partial->Dems[0].Data.size(), 2424u);
  // Ends the test before back() is called on an empty list.
  ASSERT_FALSE(partial->Warnings.empty());
  EXPECT_EQ(partial->Warnings.back(),
            "ROREdidivuri wrote no composite preview (plotdata\\preview\\FjobK00.TIF; more separation names than "
            "images?): like the original, the DEM stops after the record (2424 bytes, no preview). This path is "
            "modelled from code only");
}

// DemBytes and DemName stand for a single DEM, so none and two are both errors, with the count in
// the text. The error has the class ValueError. Dropping the second entry leaves "a.dem", and both
// calls then succeed.
TEST(DemNameTest, NeedsExactlyOneDem) {
  ConversionResult r;
  auto none = DemBytes(r);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().className(), "ValueError");
  EXPECT_EQ(none.error().message(), "this conversion produced 0 DEM files");
  r.Dems = {DemFile{"a.dem", "D:\\a.dem", "A"}, DemFile{"b.dem", "D:\\b.dem", "B"}};
  EXPECT_EQ(DemName(r).error().message(), "this conversion produced 2 DEM files");
  r.Dems.pop_back();
  EXPECT_EQ(DemName(r).value(), "a.dem");
  EXPECT_EQ(DemBytes(r).value(), "A");
}

}  // namespace
}  // namespace inkhaven::convert
