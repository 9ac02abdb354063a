// `inkhaven convert` as a script sees it: exit statuses, output lines, the
// output folder, progress only on a terminal, and a round trip through
// `inkhaven dem-info --json`.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "ppf/ppf_writer.hpp"
#include "common/json.hpp"
#include "convert/convert.hpp"
#include "support/test_support.hpp"

namespace inkhaven::convert {
namespace {

namespace fs = std::filesystem;
using inkhaven::test::Ran;
using inkhaven::test::Slurp;
using inkhaven::test::Spit;
using inkhaven::test::TempDir;

// Each test gets its own temporary folder with an `out` inside it and the bytes of an 800 x 1040
// PPF in `ppf_`; the program at `binary_` is started through a shell.
class ConvertCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so a build without the program
    // reports skips and not failures.
    if (!fs::exists(binary_)) GTEST_SKIP() << "build the inkhaven target first: " << binary_;
    ppf::JobSpec spec;
    spec.width = 800;
    spec.height = 1040;
    ppf_ = ppf::MakePPF(spec);
    fs::create_directories(dir_ / "out");
  }

  fs::path Job(const std::string& name, const std::string& bytes) const {
    Spit(dir_ / name, bytes);
    return dir_ / name;
  }

  // Single quotes keep spaces and the like from the shell, so an argument must hold no single
  // quote itself.
  Ran Inkhaven(const std::vector<std::string>& args) const {
    std::string cmd = Program();
    for (const auto& a : args) cmd += " '" + a + "'";
    return Run(cmd);
  }

  // The program as a shell command line starts it: through the emulator that
  // runs this build's programs, when there is one.
  std::string Program() const {
    // The emulator stays unquoted, so the shell splits a setting that carries options of its own;
    // the program path is quoted as one word.
    const std::string emulator = INKHAVEN_EMULATOR;
    return (emulator.empty() ? "" : emulator + " ") + "'" + binary_.string() + "'";
  }

  // Runs a shell command line, keeping its standard output and error.
  Ran Run(std::string cmd) const { return inkhaven::test::RunShell(std::move(cmd), dir_.path()); }

  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops the newline and gives no empty line after the last one, so the count of lines
    // is the count of results.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  const fs::path binary_ = fs::path(INKHAVEN_BINARY_DIR) / "shell" / "inkhaven";
  TempDir dir_;
  std::string ppf_;
};

TEST_F(ConvertCliTest, RoundTripThroughDemInfoShowsTheKeysPerColour) {
  const fs::path job = Job("job.ppf", ppf_);
  Ran conv =
      Inkhaven({"convert", job.string(), "--out", (dir_ / "out").string(), "--file-id", "42", "--seed", "7", "--json"});
  ASSERT_EQ(conv.status, 0) << conv.out;
  auto j = common::ParseJson(conv.out);
  ASSERT_TRUE(j) << conv.out;
  const fs::path dem = dir_ / "out" / "job-Front.dem";
  EXPECT_EQ((*j)["demPath"], dem.string());
  EXPECT_EQ((*j)["windowsPath"], "D:\\JOB\\job-Front.dem");
  EXPECT_EQ((*j)["fileId"], 42);
  EXPECT_EQ((*j)["seed"], 7);

  // The file is the library's DEM for the same job, id and seed.
  ConvertOptions o;
  o.FileID = 42;
  o.Seed = 7;
  auto lib = Convert(ppf_, "job.ppf", o);
  ASSERT_TRUE(lib) << lib.error().message();
  EXPECT_EQ(Slurp(dem), lib->Dems[0].Data);

  Ran info = Inkhaven({"dem-info", dem.string(), "--json"});
  ASSERT_EQ(info.status, 0) << info.out;
  auto described = common::ParseJson(info.out);
  ASSERT_TRUE(described) << info.out;
  const common::Json& colours = (*described)["keysByColour"]["colours"];
  // dem-info calls Black "Bk" while the conversion uses the separation name, so names go through a
  // table. at() throws for a name outside it, which fails the test.
  const std::map<std::string, std::string> colour_of = {
      {"Cyan", "C"}, {"Magenta", "M"}, {"Yellow", "Y"}, {"Black", "Bk"}};
  ASSERT_EQ((*j)["runs"].size(), 4u);
  for (const auto& run : (*j)["runs"]) {
    EXPECT_EQ(colours[colour_of.at(run["name"])], run["keys"]) << run["name"];
  }
}

TEST_F(ConvertCliTest, ExitStatusAndOneLinePerFile) {
  ppf::JobSpec back;
  back.back = true;
  const std::string out = (dir_ / "out").string();
  const fs::path good = Job("good.ppf", ppf_);
  const fs::path refused = Job("back.ppf", ppf::MakePPF(back));

  Ran first = Inkhaven({"convert", good.string(), "--out", out, "--seed", "1"});
  EXPECT_EQ(first.status, 0);
  ASSERT_EQ(Lines(first.out).size(), 1u) << first.out;
  // Cyan is the first run and sits on unit 2, so the key list after the tab starts with "2:Cyan=".
  EXPECT_TRUE(Lines(first.out)[0].starts_with((dir_ / "out" / "good-Front.dem").string() + "\t2:Cyan=")) << first.out;

  Ran with_refusal = Inkhaven({"convert", refused.string(), "--out", out, "--seed", "1"});
  EXPECT_EQ(with_refusal.status, 2);
  EXPECT_EQ(with_refusal.out, refused.string() +
                                  "\trefused: back-side (CIP3BeginBack) PPF: the back path is modelled from code "
                                  "only and not verified against a real PPF/DEM pair\n");

  // The existing DEM fails its job only; the other one is still written.
  const std::string before = Slurp(dir_ / "out" / "good-Front.dem");
  const fs::path other = Job("other.ppf", ppf_);
  // The three files meet three outcomes in one run: error, success and refusal. The error's status
  // 1 wins over the refusal's 2, and the lines keep the order of the arguments.
  Ran again = Inkhaven({"convert", good.string(), other.string(), refused.string(), "--out", out});
  EXPECT_EQ(again.status, 1);
  const auto lines = Lines(again.out);
  ASSERT_EQ(lines.size(), 3u) << again.out;
  EXPECT_EQ(lines[0], good.string() + "\terror: " + (dir_ / "out" / "good-Front.dem").string() +
                          " already exists; not overwritten");
  EXPECT_TRUE(lines[1].starts_with((dir_ / "out" / "other-Front.dem").string() + "\t")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with(refused.string() + "\trefused: ")) << lines[2];
  EXPECT_EQ(Slurp(dir_ / "out" / "good-Front.dem"), before);
}

TEST_F(ConvertCliTest, FileIDsCountUpInTheOrderGiven) {
  // The ids run 99999998, 99999999 and 100000000; the last is out of range, so only that file is
  // refused and the status is 2. Two jobs at once must change neither which file gets which id nor
  // the order of the lines.
  std::vector<std::string> args = {"convert", "--out", (dir_ / "out").string(), "--file-id", "99999998", "--jobs",
                                   "2",       "--json"};
  for (const char* name : {"a.ppf", "b.ppf", "c.ppf"}) args.push_back(Job(name, ppf_).string());
  Ran r = Inkhaven(args);
  EXPECT_EQ(r.status, 2);
  const auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(common::ParseJson(lines[0])->at("fileId"), 99999998);
  EXPECT_EQ(common::ParseJson(lines[1])->at("fileId"), 99999999);
  EXPECT_EQ(common::ParseJson(lines[2])->at("refusal"), "file id 100000000 is outside 0..99999999");
}

TEST_F(ConvertCliTest, KeepFilesWritesTheExtractorFilesPerJob) {
  const fs::path keep = dir_ / "keep";
  fs::create_directories(keep);
  Ran r = Inkhaven(
      {"convert", Job("job.ppf", ppf_).string(), "--out", (dir_ / "out").string(), "--keep-files", keep.string()});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string tiff = Slurp(keep / "job" / "plotdata" / "bitmaps" / "FjobC00.TIF");
  // TIFF files start with II or MM for their byte order. In the little-endian form the 42 that
  // follows is the character *; in the other a zero byte comes first, so only MM is compared.
  EXPECT_TRUE(tiff.starts_with("II*") || tiff.starts_with("MM")) << tiff.size();
  EXPECT_TRUE(fs::exists(keep / "job" / "plotdata" / "preview" / "FjobK00.TIF"));
}

TEST_F(ConvertCliTest, MissingOutFolderIsMadeAndAFileInItsPlaceIsRefused) {
  const fs::path job = Job("job.ppf", ppf_);
  // Two levels are missing here, so the parent must be made too.
  const fs::path nested = dir_ / "new" / "dems";
  Ran made = Inkhaven({"convert", job.string(), "--out", nested.string(), "--seed", "1"});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_TRUE(fs::is_regular_file(nested / "job-Front.dem"));

  const fs::path file = Job("not-a-folder", "x");
  // A bad output folder stops the whole run: status 1, nothing on standard output, the reason on
  // standard error, and the file in the way left as it was.
  Ran refused = Inkhaven({"convert", job.string(), "--out", file.string(), "--seed", "1"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "convert: --out " + file.string() + " is not a folder\n");
  EXPECT_EQ(Slurp(file), "x");

  Ran below_file = Inkhaven({"convert", job.string(), "--out", (file / "dems").string(), "--seed", "1"});
  EXPECT_EQ(below_file.status, 1);
  EXPECT_TRUE(below_file.err.starts_with("convert: --out " + (file / "dems").string() + " cannot be created: "))
      << below_file.err;
}

TEST_F(ConvertCliTest, ProgressOnlyWhenStandardErrorIsATerminal) {
  // One job at a time makes the order certain: the first progress line must show 0/3 with a.ppf in
  // work.
  std::vector<std::string> args = {"convert", "--out", (dir_ / "out").string(), "--seed", "1", "--jobs", "1"};
  for (const char* name : {"a.ppf", "b.ppf", "c.ppf"}) args.push_back(Job(name, ppf_).string());

  Ran piped = Inkhaven(args);
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(Lines(piped.out).size(), 3u) << piped.out;
  EXPECT_EQ(piped.err, "");

  // The same under a pseudo-terminal: script(1) gives the program one for
  // both streams and copies what it wrote.
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "script(1) is not installed";
  // The first run left its DEMs here, and an existing DEM would be an error for its job; the
  // program makes the folder again by itself.
  fs::remove_all(dir_ / "out");
  std::string line = Program();
  for (const auto& a : args) line += " '" + a + "'";
  // -c runs the line, -e hands on its exit status and -q drops script's own messages; the
  // recording goes to /dev/null. The single quotes around the arguments sit inside the double
  // quotes and are read by the inner shell.
  Ran tty = Run("script -qec \"" + line + "\" /dev/null");
  EXPECT_EQ(tty.status, 0) << tty.out;
  EXPECT_NE(tty.out.find("convert: 0/3 done, 0:00 elapsed, converting a.ppf"), std::string::npos) << tty.out;
  // A carriage return and ESC [K wipe the progress line before a result is printed, so both can
  // share the terminal.
  EXPECT_NE(tty.out.find("\r\033[K" + (dir_ / "out" / "c-Front.dem").string() + "\t"), std::string::npos) << tty.out;
  EXPECT_NE(tty.out.find("\r\033[Kconvert: 3 files in "), std::string::npos) << tty.out;
}

}  // namespace
}  // namespace inkhaven::convert
