#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "convert/convert.hpp"
#include "convert/convert_internal.hpp"
#include "common/utf16.hpp"
#include "pycompat/pycompat.hpp"
#include "support/test_support.hpp"

namespace inkhaven::convert {
namespace {

namespace fs = std::filesystem;
using inkhaven::test::Slurp;
using inkhaven::test::Spit;
using inkhaven::test::TempDir;

std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WriteNewFileTest, WritesANewFileAndLeavesNoTemporary) {
  TempDir dir;
  const fs::path target = dir.path() / "job-Front.dem";
  auto written = WriteNewFile(target.string(), std::string("DEM\0bytes", 9));
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(*written, target.string());
  EXPECT_EQ(Slurp(target), std::string("DEM\0bytes", 9));
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"job-Front.dem"});
}

TEST(WriteNewFileTest, NeverReplacesAnExistingFile) {
  TempDir dir;
  const fs::path target = dir.path() / "job-Front.dem";
  Spit(target, "old");
  auto written = WriteNewFile(target.string(), "new");
  ASSERT_FALSE(written);
  EXPECT_TRUE(IsRefused(written.error()));
  EXPECT_EQ(written.error().message(), target.string() + " already exists; not overwritten");
  EXPECT_EQ(Slurp(target), "old");
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"job-Front.dem"});
}

// An export folder named in UTF-8 with letters of several scripts: the file
// lands there, and both the result and the refusal name it as given.
TEST(WriteNewFileTest, FolderNamedInAnyScript) {
  TempDir dir;
  const fs::path folder = dir.path() / common::PathFromUtf8("Export é Ж 漢");
  fs::create_directory(folder);
  const std::string target = common::PathUtf8(folder / "job-Front.dem");
  auto written = WriteNewFile(target, "DEM");
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(*written, target);
  EXPECT_EQ(Slurp(folder / "job-Front.dem"), "DEM");
  auto again = WriteNewFile(target, "new");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), target + " already exists; not overwritten");
  EXPECT_EQ(Listing(folder), std::vector<std::string>{"job-Front.dem"});
}

TEST(WriteNewFileTest, MissingFolderIsAnOSErrorNamingTheTemporaryFile) {
  TempDir dir;
  const fs::path target = dir.path() / "missing" / "job.dem";
  auto written = WriteNewFile(target.string(), "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().class_name(), "FileNotFoundError");
  const std::regex want("\\[Errno 2\\] No such file or directory: '" + (dir.path() / "missing").string() +
                        "/\\.job\\.dem\\.[0-9]+-[0-9a-f]{8}\\.tmp'");
  EXPECT_TRUE(std::regex_match(written.error().message(), want)) << written.error().message();
  EXPECT_EQ(pycompat::SysErrorNumber(written.error()), ENOENT);
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{});
}

TEST(WriteNewFileTest, TemporaryNameIsHiddenBesideTheTarget) {
  const std::string a = tempName("/data/export/job-Front.dem");
  const std::regex want("/data/export/\\.job-Front\\.dem\\." + std::to_string(::getpid()) + "-[0-9a-f]{8}\\.tmp");
  EXPECT_TRUE(std::regex_match(a, want)) << a;
  EXPECT_NE(a, tempName("/data/export/job-Front.dem"));
}

TEST(LongPathTest, OnlyLongDrivePathsAndSharesChange) {
  const std::string tail(250, 'x');
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"C:\\short\\a.dem", "C:\\short\\a.dem"},
      {"C:/" + tail, "\\\\?\\C:\\" + tail},
      {"C:\\dir/" + tail, "\\\\?\\C:\\dir\\" + tail},
      {"\\\\server\\share\\" + tail, "\\\\?\\UNC\\server\\share\\" + tail},
      {"\\\\?\\C:\\" + tail, "\\\\?\\C:\\" + tail},
      {"relative\\" + tail, "relative\\" + tail},
      {"C:" + tail, "C:" + tail},
  };
  for (const Case& c : cases) EXPECT_EQ(longPath(c.in), c.want) << c.in.substr(0, 20);
  // 247 characters is the last length left alone.
  const std::string at_limit = "C:\\" + std::string(244, 'x');
  EXPECT_EQ(longPath(at_limit), at_limit);
}

TEST(PyOSErrorTest, NamesOneOrBothFiles) {
  const common::Error one = pyOSError(ENOENT, "/tmp/a");
  EXPECT_EQ(one.class_name(), "FileNotFoundError");
  EXPECT_EQ(one.message(), "[Errno 2] No such file or directory: '/tmp/a'");
  const common::Error two = pyOSError(EXDEV, "/tmp/a", "/mnt/b");
  EXPECT_EQ(two.class_name(), "OSError");
  EXPECT_EQ(two.message(), "[Errno 18] Invalid cross-device link: '/tmp/a' -> '/mnt/b'");
  EXPECT_EQ(pycompat::SysErrorNumber(two), EXDEV);
}

}  // namespace
}  // namespace inkhaven::convert
