// `inkhaven make-ppf`: the sample job is a printed sheet whose ink keys,
// once converted, differ across the sheet and between colours.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ppf/ppf_writer.hpp"
#include "common/json.hpp"
#include "run_inkhaven.hpp"
#include "support/test_support.hpp"

namespace inkhaven::shell {
namespace {

namespace fs = std::filesystem;
using inkhaven::test::Slurp;
using test::RunInkhaven;

// Generates sample jobs with make-ppf and checks the artwork, either through the ink keys that
// convert computes from them or by comparing the files byte for byte. The fixture skips the tests
// when the program is not built and owns the temporary folder for the jobs and the output. KeysOf
// turns a job into one list of key values per colour, on which the sheet test measures spread and
// difference.
class MakePpfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(test::InkhavenBinary())) GTEST_SKIP() << "build the inkhaven target first";
  }

  // The key values of each colour of the converted job.
  std::map<std::string, std::vector<int>> KeysOf(const fs::path& ppf) {
    // The conversion seed is fixed at 1, so between two jobs only the job itself changes.
    const auto ran = RunInkhaven({"convert", ppf.string(), "--out", (dir_ / "out").string(), "--seed", "1", "--json"});
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
    std::map<std::string, std::vector<int>> keys;
    auto j = common::ParseJson(ran.out);
    // An unreadable answer gives an empty map, which the caller's check for four colours then
    // reports.
    if (!j) return keys;
    for (const auto& run : (*j)["runs"]) keys[run["name"]] = run["keys"].get<std::vector<int>>();
    return keys;
  }

  inkhaven::test::TempDir dir_;
};

TEST_F(MakePpfTest, SheetKeysDifferAcrossZonesAndBetweenColours) {
  for (const char* seed : {"1", "7"}) {
    SCOPED_TRACE(seed);
    const fs::path ppf = dir_ / (std::string("sheet") + seed + ".ppf");
    const auto made = RunInkhaven({"make-ppf", ppf.string(), "--seed", seed});
    ASSERT_EQ(made.status, 0) << made.err;
    const auto keys = KeysOf(ppf);
    ASSERT_EQ(keys.size(), 4u);
    for (const auto& [colour, values] : keys) {
      const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
      EXPECT_GE(*hi - *lo, 30) << colour << ": " << ::testing::PrintToString(values);
    }
    // Any two colours differ by a clear margin in some key.
    for (auto a = keys.begin(); a != keys.end(); ++a) {
      // Starting after a takes each pair once: 6 pairs for 4 colours.
      for (auto b = std::next(a); b != keys.end(); ++b) {
        int widest = 0;
        // Only the largest gap counts: keys 10, 50 against 20, 80 differ by 10 and 30, so widest
        // is 30 and the pair passes.
        for (size_t k = 0; k < a->second.size(); ++k) widest = std::max(widest, std::abs(a->second[k] - b->second[k]));
        EXPECT_GE(widest, 25) << a->first << " and " << b->first;
      }
    }
  }
}

TEST_F(MakePpfTest, SameSeedSameJobOtherSeedOtherArtwork) {
  const fs::path a = dir_ / "a.ppf", b = dir_ / "b.ppf", c = dir_ / "c.ppf";
  ASSERT_EQ(RunInkhaven({"make-ppf", a.string(), "--seed", "5"}).status, 0);
  ASSERT_EQ(RunInkhaven({"make-ppf", b.string(), "--seed", "5"}).status, 0);
  ASSERT_EQ(RunInkhaven({"make-ppf", c.string(), "--seed", "6"}).status, 0);
  EXPECT_EQ(Slurp(a), Slurp(b));
  EXPECT_NE(Slurp(a), Slurp(c));
}

TEST_F(MakePpfTest, NoiseArtworkIsTheOneTestsAndBenchmarksUse) {
  const fs::path noise = dir_ / "noise.ppf";
  ASSERT_EQ(RunInkhaven({"make-ppf", noise.string(), "--artwork", "noise"}).status, 0);
  ppf::JobSpec spec;
  spec.width = 800;
  spec.height = 1040;
  // The other fields of spec keep their defaults, so this holds only while the command's noise job
  // uses the same size and the same defaults.
  EXPECT_EQ(Slurp(noise), ppf::MakePPF(spec));

  const auto bad = RunInkhaven({"make-ppf", (dir_ / "x.ppf").string(), "--artwork", "photo"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "make-ppf: --artwork must be sheet or noise\n");
}

}  // namespace
}  // namespace inkhaven::shell
