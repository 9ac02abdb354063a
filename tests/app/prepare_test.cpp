/*
 * Checks the way from a PPF, dropped as Base64 or read from a path, to a prepared job with planned
 * keys. The AppFixture cases call the App and compare its answer with the next file id, in memory
 * and as saved in settings.json; that counter carries over from call to call, so the order of
 * calls inside a case decides the expected ids. The plain cases call newID, planUnit, the Base64
 * codec and previewPNG directly, without an App.
 */
#include <chrono>
#include <regex>

#include <gtest/gtest.h>

#include "ppf/ppf_writer.hpp"
#include "app/app.hpp"
#include "app/internal.hpp"
#include "app_fixture.hpp"
#include "common/codec.hpp"
#include "common/files.hpp"

namespace inkhaven::app::test {

using internal::loadSettings;
using internal::newID;
using internal::planUnit;
using internal::PreviewImage;
using internal::previewPNG;

namespace {

using PrepareTest = AppFixture;

// The standard job: CMYK, 800 x 1040 pixels, Binary.
std::string StandardPPF() {
  ppf::JobSpec spec;
  spec.width = 800;
  spec.height = 1040;
  return ppf::MakePPF(spec);
}

TEST_F(PrepareTest, DroppedPPFIsConvertedAndPlanned) {
  auto app = Start();
  std::string ppf = StandardPPF();
  // The name mixes both kinds of slash and has two dots: cutting after the last slash of either
  // kind leaves Job.1.ppf, and dropping just the last extension leaves the job name Job.1.
  auto p = app->PreparePPFData("C:\\jobs\\in/Job.1.ppf", common::Base64Encode(ppf));
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->PPFName, "Job.1.ppf") << "only the last element of a dropped name is kept";
  EXPECT_EQ(p->JobName, "Job.1");
  EXPECT_EQ(p->PPFPath, "");
  // The size counts the decoded bytes, not the longer Base64 text that was passed in.
  EXPECT_EQ(p->PPFSize, static_cast<int64_t>(ppf.size()));
  EXPECT_EQ(p->FileID, 7234);
  EXPECT_EQ(p->ID.size(), 16u);
  EXPECT_EQ(p->Units.size(), 4u);
  EXPECT_TRUE(p->Missing.empty());
  EXPECT_TRUE(p->PreviewPng.starts_with("data:image/png;base64,"));
  EXPECT_GT(p->PreviewWidth, 0);
  EXPECT_EQ(p->LearningNote, "Values come from the base curves. Learning starts after 3 finished jobs per colour.");
  for (const auto& u : p->Units) {
    EXPECT_EQ(static_cast<int>(u.Planned.size()), p->Zones);
    EXPECT_TRUE(u.Learned.empty());
  }
  EXPECT_EQ(app->currentSettings().NextFileID, 7235);
  EXPECT_EQ(loadSettings(settingsPath()).settings.NextFileID, 7235) << "the used id is written at once";
}

TEST_F(PrepareTest, FailuresKeepTheirMessagesAndUseUpTheFileID) {
  auto app = Start();
  // Five characters cannot be whole Base64 groups of four. Decoding comes before the file id is
  // taken, so the counter stays at 7234.
  auto bad64 = app->PreparePPFData("a.ppf", "QUJD=");
  ASSERT_FALSE(bad64);
  EXPECT_TRUE(bad64.error().message().starts_with("the dropped file could not be read: ")) << bad64.error().message();
  EXPECT_EQ(app->currentSettings().NextFileID, 7234) << "nothing was prepared";

  // This text decodes well and fails in the conversion, which comes after the id was taken: 7234
  // is spent and the counter shows 7235.
  auto notPPF = app->PreparePPFData("a.ppf", common::Base64Encode("hello"));
  ASSERT_FALSE(notPPF);
  EXPECT_TRUE(notPPF.error().message().starts_with("this PPF cannot be converted: ")) << notPPF.error().message();
  EXPECT_EQ(app->currentSettings().NextFileID, 7235);

  auto missing = app->PreparePPFFile((dir_ / "none.ppf").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(app->currentSettings().NextFileID, 7235) << "a file that cannot be read takes no id";
}

// An id that did not reach settings.json would be handed out again after a
// restart: no job is prepared with it.
TEST_F(PrepareTest, FileIdThatCannotBeSavedPreparesNoJob) {
  auto app = Start();
  common::FailWritesForTesting([](const fs::path& target) { return target.filename() == "settings.json"; });
  auto p = app->PreparePPFData("a.ppf", common::Base64Encode(StandardPPF()));
  // Cleared before the first ASSERT, which would leave the test body at once and let the fault
  // reach later tests.
  common::FailWritesForTesting({});
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().message().starts_with(
      "the next file id could not be saved in the settings file, so the job was not prepared: write "))
      << p.error().message();
  // The file still holds 7234 while the App has already counted on in memory; that is why the next
  // job gets 7235 and the file then jumps to 7236.
  EXPECT_EQ(loadSettings(settingsPath()).settings.NextFileID, 7234);

  auto next = app->PreparePPFData("a.ppf", common::Base64Encode(StandardPPF()));
  ASSERT_TRUE(next) << next.error().message();
  EXPECT_EQ(next->FileID, 7235) << "the id that could not be saved is never used";
  EXPECT_EQ(loadSettings(settingsPath()).settings.NextFileID, 7236);
}

TEST_F(PrepareTest, PPFFileIsReadFromItsPath) {
  auto app = Start();
  const std::string ppf = StandardPPF();
  Spit(dir_ / "Spring.ppf", ppf);
  auto p = app->PreparePPFFile((dir_ / "Spring.ppf").string());
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->PPFName, "Spring.ppf");
  EXPECT_EQ(p->PPFPath, (dir_ / "Spring.ppf").string());
  EXPECT_EQ(p->PPFSize, static_cast<int64_t>(ppf.size()));
}

TEST_F(PrepareTest, DroppedFileOverTheLimitIsRefusedBeforeDecoding) {
  auto app = Start();
  // Base64 turns each started group of 3 bytes into 4 characters. For 192 MiB, or 201326592 bytes,
  // that is 67108864 groups and 268435456 characters; one group more is refused. A text of A alone
  // is valid Base64, so its length is all there is to object to.
  const size_t limit = static_cast<size_t>((kMaxPPFBytes + 2) / 3 * 4);
  auto over = app->PreparePPFData("big.ppf", std::string(limit + 4, 'A'));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "the dropped file is too large: a PPF job may have at most 192 MiB");
  EXPECT_EQ(app->currentSettings().NextFileID, 7234);
}

// The file id is a counter written into the DEM: after the last one it starts
// again at 1, and settings.json never holds an id outside 1..99999999.
TEST_F(PrepareTest, FileIdWrapsAfterTheLastOne) {
  auto app = Start({{"nextFileId", 99999999}});
  std::string ppf = common::Base64Encode(StandardPPF());
  auto last = app->PreparePPFData("last.ppf", ppf);
  ASSERT_TRUE(last) << last.error().message();
  EXPECT_EQ(last->FileID, 99999999);
  EXPECT_EQ(app->currentSettings().NextFileID, 1);
  auto saved = loadSettings(settingsPath());
  EXPECT_FALSE(saved.err) << saved.err->message();
  EXPECT_EQ(saved.settings.NextFileID, 1);
  EXPECT_EQ(saved.settings.DataDir, dataDir().string());

  auto first = app->PreparePPFData("first.ppf", ppf);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->FileID, 1);
  EXPECT_EQ(app->currentSettings().NextFileID, 2);
}

TEST(NewID, RandomHexOrTheTimeWhenTheSourceFails) {
  std::string id = newID();
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{16}"))) << id;
  EXPECT_NE(newID(), id);

  // Nanoseconds since the clock's epoch, taken before and after the call to bracket the id the
  // fallback makes from the time.
  auto nanos = [] {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
  };
  uint64_t before = nanos();
  std::string fallback =
      newID([](size_t) -> common::Result<std::vector<uint8_t>> { return common::Failf("no entropy"); });
  uint64_t after = nanos();
  // The fallback is hexadecimal without padding, so the pattern asks for a first digit other than
  // 0 and sets no length.
  ASSERT_TRUE(std::regex_match(fallback, std::regex("[1-9a-f][0-9a-f]*"))) << fallback;
  uint64_t at = std::stoull(fallback, nullptr, 16);
  EXPECT_GE(at, before);
  EXPECT_LE(at, after);
}

TEST_F(PrepareTest, UnitColoursDecideUnitsAndMissing) {
  auto app = Start({{"unitColours", {"Bk", "", "M", "Y"}}});
  // The DEM carries Bk, C and M only.
  std::vector<std::vector<int>> values = {std::vector<int>(16, 0), std::vector<int>(16, 50), std::vector<int>(16, 200)};
  Prepared p = PrepareStandard(*app, "JOB", MakeDEM(16, {1, 2, 3}, values, false));
  // Of the four units, 1 and 3 find their colour in the DEM, 2 has none set and is left out, and 4
  // wants Y, which the DEM lacks. Units keep their press number, so unit 3 sits at index 1.
  ASSERT_EQ(p.Units.size(), 2u);
  EXPECT_EQ(p.Units[0].Unit, 1);
  EXPECT_EQ(p.Units[1].Unit, 3);
  EXPECT_EQ(p.Missing, std::vector<std::string>{"Y"});
  EXPECT_EQ(p.Unprinted, std::vector<std::string>{"C"}) << "Cyan is in the DEM, but no unit prints it";
  EXPECT_EQ(ToJson(p)["unprinted"], Json::array({"C"}));
  EXPECT_EQ(p.JobName, "JOB");
  EXPECT_EQ(p.Units[0].Planned, std::vector<int>(16, 0)) << "DEM 0 plans 0";
  const auto& m = records::DefaultCurves().at("M");
  EXPECT_EQ(p.Units[1].Planned[0], records::Whole(m.Value(99))) << "DEM 200 plans the value at 99";
  EXPECT_EQ(p.PreviewPng, "");
  EXPECT_EQ(p.PreviewWidth, 0);

  // The one colour in this DEM is Cyan, which no unit prints with these settings. A plan without
  // units is an error, not an empty job.
  auto none = app->prepareFromDEM("x.ppf", "", "x", app->currentSettings(), 1, 1, "X.DEM",
                                  MakeDEM(16, {2}, {std::vector<int>(16, 9)}, false), {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "the DEM has none of the colours set for the press units");
}

TEST(PlanUnit, LearningIsAllOrNothingPerColour) {
  Settings s = DefaultSettings();
  std::vector<jobs::Job> noJobs;
  learn::Model inactive = learn::Fit(noJobs, s.Curves, learn::DefaultOptions());
  learn::Model active = inactive;
  // Set by hand, so C takes the learned branch without finished jobs, while M from the same fit
  // stays on its curve.
  active.Colours["C"].Active = true;
  std::vector<int> dem = {0, 40, 99};

  PreparedUnit c = planUnit(2, "C", dem, s, active);
  EXPECT_TRUE(c.LearningUsed);
  ASSERT_EQ(c.Learned.size(), 3u);
  for (size_t i = 0; i < dem.size(); ++i) EXPECT_EQ(c.Planned[i], records::Whole(c.Learned[i]));

  PreparedUnit m = planUnit(3, "M", dem, s, active);
  EXPECT_FALSE(m.LearningUsed);
  EXPECT_TRUE(m.Learned.empty());
  EXPECT_EQ(m.Base[2], s.Curves.at("M").Value(99));

  s.LearningEnabled = false;
  EXPECT_FALSE(planUnit(2, "C", dem, s, active).LearningUsed) << "learning off uses the curve";
}

TEST(Base64, StrictDecoding) {
  struct Case {
    std::string in;
    bool ok;
    std::string out;
  };
  // A refused text has a wrong length, misplaced padding, a character outside the alphabet or
  // stray bits. In QR== the R is 17, binary 010001, and its last four bits belong to no byte; they
  // must be 0, as in QQ==, where Q is 16.
  const Case cases[] = {
      {"", true, ""},        {"QQ==", true, "A"}, {"QUI=", true, "AB"},    {"QUJD", true, "ABC"},
      {"QUJD=", false, ""},  {"QR==", false, ""}, {"Q===", false, ""},     {"QU=D", false, ""},
      {"QUJD\n", false, ""}, {"QU-D", false, ""}, {"QQ==QUJD", false, ""},
  };
  for (const auto& c : cases) {
    auto r = common::Base64Decode(c.in);
    EXPECT_EQ(r.has_value(), c.ok) << c.in;
    if (r && c.ok) {
      EXPECT_EQ(*r, c.out) << c.in;
    }
  }
  std::string all;
  // 256 bytes are 85 groups of 3 and one byte over, so the round trip covers padding as well as
  // zero bytes and bytes above 127.
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(common::Base64Decode(common::Base64Encode(all)).value_or(""), all);
}

TEST(Preview, DataURLOnlyForAPreviewThatCanBeShown) {
  dem::Preview p;
  p.Width = 1;
  p.Height = 1;
  p.BitsPerPixel = 24;
  p.Pixels = "\x01\x02\x03";
  PreviewImage img = previewPNG(p);
  EXPECT_EQ(img.url.rfind("data:image/png;base64,iVBORw0KGgo", 0), 0u) << img.url;
  EXPECT_EQ(img.width, 1);
  EXPECT_EQ(img.height, 1);
  p.BitsPerPixel = 8;
  p.Width = 4097;
  img = previewPNG(p);
  EXPECT_EQ(img.url, "");
  EXPECT_EQ(img.width, 0);
}

}  // namespace
}  // namespace inkhaven::app::test
