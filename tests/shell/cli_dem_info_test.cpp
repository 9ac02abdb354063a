// `inkhaven dem-info`: the summary a person reads and the JSON a script reads,
// for a DEM whose every key is known.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "dem/dem.hpp"
#include "run_inkhaven.hpp"
#include "support/test_support.hpp"

namespace inkhaven::shell {
namespace {

namespace fs = std::filesystem;
using test::RunInkhaven;

// Builds a DEM file with known contents, runs the program's dem-info on it and compares what comes
// out. Once the built program is found, the fixture writes the file to its own temporary folder
// before each test, so a test may overwrite it, as the refusal test does. The other two tests read
// the same bytes as a text summary, checked in full, and as JSON, checked for values and line
// layout.
class DemInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(test::InkhavenBinary())) GTEST_SKIP() << "build the inkhaven target first";
    // Press 524, 4 keys, file id 7; front slots Bk, C, M, Y, an unused slot
    // and one with a code that names no colour; the back bank is the fill 5.
    std::vector<std::string> front(12, std::string(4, '\0'));
    // Each string holds one byte per key, so front[0] gives keys 1 to 4 of slot 1 the values 10,
    // 20, 30 and 40.
    front[0] = {10, 20, 30, 40};
    front[1] = {0, 5, 50, 99};
    front[2] = {99, 99, 0, 1};
    front[3] = {7, 0, 0, 7};
    front[5] = {1, 2, 3, 4};
    const std::vector<std::string> back(12, std::string(4, '\5'));
    auto preview = dem::BuildPreviewBMP(4, 2, std::string(8, '\x20'), 8);
    ASSERT_TRUE(preview);
    // The slot codes line up with the indexes of front: code 12 at index 5 is printed as slot 6,
    // id 12, while code 0 at index 4 leaves slot 5 out of the summary. The back codes are all 0,
    // hence "back: none".
    auto bytes = dem::BuildDEM(524, 4, 7, {{1, 2, 3, 4, 0, 12, 0, 0, 0, 0, 0, 0}, std::vector<int64_t>(12, 0)},
                               {front, back}, {*preview}, true, true);
    ASSERT_TRUE(bytes) << bytes.error().message();
    inkhaven::test::Spit(dem_, *bytes);
  }

  inkhaven::test::TempDir dir_;
  // Initialised from dir_, so it must stay declared after it.
  const fs::path dem_ = dir_ / "job-Front.dem";
};

TEST_F(DemInfoTest, SummaryShowsHeaderSlotsKeysAndPreviews) {
  const auto ran = RunInkhaven({"dem-info", dem_.string()});
  ASSERT_EQ(ran.status, 0) << ran.err;
  // The 1086 bytes of the preview are 54 bytes of BMP headers, a 256-colour palette of 1024 bytes
  // and 2 rows of 4 pixel bytes.
  EXPECT_EQ(ran.out, dem_.string() +
                         ": 3526 bytes\n"
                         "header    press code 524, 4 keys, file id 7\n"
                         "slots     front: 1 Bk, 2 C, 3 M, 4 Y, 6 id 12; back: none\n"
                         "keys               1   2   3   4\n"
                         "  Bk slot 1       10  20  30  40\n"
                         "  C slot 2         0   5  50  99\n"
                         "  M slot 3        99  99   0   1\n"
                         "  Y slot 4         7   0   0   7\n"
                         "  id 12 slot 6     1   2   3   4\n"
                         "  back bank: 5 in every key\n"
                         "previews  pairs; 0: 4 x 2 pixels, 8 bits per pixel, 1086 bytes\n");
}

TEST_F(DemInfoTest, JsonKeepsEveryKeyListOnOneLine) {
  const auto ran = RunInkhaven({"dem-info", dem_.string(), "--json"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  auto j = common::ParseJson(ran.out);
  ASSERT_TRUE(j) << ran.out;
  EXPECT_EQ((*j)["header"], common::ParseJson(R"({"pressCode":524,"keys":4,"fileId":7})").value());
  EXPECT_EQ((*j)["keysByColour"]["colours"]["C"], common::ParseJson("[0,5,50,99]").value());
  EXPECT_NE(ran.out.find("\n      [10,20,30,40],\n"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("\n      \"M\": [99,99,0,1]"), std::string::npos) << ran.out;
  EXPECT_LT(std::count(ran.out.begin(), ran.out.end(), '\n'), 80) << ran.out;
}

TEST_F(DemInfoTest, RefusedFileExitsWithTwo) {
  std::string bytes = inkhaven::test::Slurp(dem_);
  bytes += '\0';  // one byte after the last preview
  inkhaven::test::Spit(dem_, bytes);
  const auto ran = RunInkhaven({"dem-info", dem_.string()});
  EXPECT_EQ(ran.status, 2);
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.err, "dem-info: 1 bytes after the last preview\n");
}

}  // namespace
}  // namespace inkhaven::shell
