/*
 * Checks how conversion results reach the disk and how failures on the way are worded. The writing
 * tests use a temporary folder and compare the returned value or error, the bytes on disk and the
 * folder's listing, which shows whether a temporary file stayed behind. Others pass plain strings
 * to the helpers for temporary names, long Windows paths and system errors. Error texts follow
 * Python's form, so many expectations differ between Windows and POSIX.
 */
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif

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

// Sorted because a directory iterator gives its entries in no fixed order, and callers compare the
// whole list.
std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WriteNewFileTest, WritesANewFileAndLeavesNoTemporary) {
  TempDir dir;
  const fs::path target = dir.path() / "job-Front.dem";
  // The explicit length of 9 (3 + 1 + 5) keeps the zero byte and what follows it; without the
  // length the string would end after "DEM".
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
  // One entry means that the refused write also left no temporary file.
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"job-Front.dem"});
}

// An export folder named in UTF-8 with letters of several scripts: the file
// lands there, and both the result and the refusal name it as given.
TEST(WriteNewFileTest, FolderNamedInAnyScript) {
  TempDir dir;
  // Built through PathFromUtf8 because on Windows a path made from a plain narrow string is read
  // in the system's code page, not as UTF-8.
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

// The system error numbers and texts that the platform gives for a missing
// folder: errno with the C library's text on POSIX, Windows's own code and
// sentence (in the system's language, without its full stop) on Windows.
#ifdef _WIN32
constexpr int kNoFolder = ERROR_PATH_NOT_FOUND;
std::string NoFolderError(std::string_view name) {
  return "[WinError 3] " + strerror(ERROR_PATH_NOT_FOUND) + ": " + pycompat::StrRepr(name);
}
#else
constexpr int kNoFolder = ENOENT;
std::string NoFolderError(std::string_view name) {
  return "[Errno 2] No such file or directory: " + pycompat::StrRepr(name);
}
#endif

TEST(WriteNewFileTest, MissingFolderIsAnOSErrorNamingTheTemporaryFile) {
  TempDir dir;
  const fs::path target = dir.path() / "missing" / "job.dem";
  auto written = WriteNewFile(target.string(), "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().className(), "FileNotFoundError");
  const std::string message = written.error().message();
  std::smatch temp;
  // The temporary name differs between runs, so it is picked out of the message and put back into
  // the expected text. The lookahead requires the closing quote at the end but keeps it out of the
  // match, which leaves a bare file name.
  ASSERT_TRUE(std::regex_search(message, temp, std::regex("\\.job\\.dem\\.[0-9]+-[0-9a-f]{8}\\.tmp(?='$)"))) << message;
  EXPECT_EQ(message, NoFolderError((dir.path() / "missing" / temp.str()).string()));
  EXPECT_EQ(pycompat::SysErrorNumber(written.error()), kNoFolder);
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{});
}

TEST(WriteNewFileTest, TemporaryNameIsHiddenBesideTheTarget) {
#ifdef _WIN32
  const std::string target = "C:\\data\\export\\job-Front.dem", folder = "C:\\data\\export\\";
#else
  const std::string target = "/data/export/job-Front.dem", folder = "/data/export/";
#endif
  const std::string a = tempName(target);
  ASSERT_TRUE(a.starts_with(folder)) << a;
  const std::regex want("\\.job-Front\\.dem\\." + std::to_string(processID()) + "-[0-9a-f]{8}\\.tmp");
  EXPECT_TRUE(std::regex_match(a.substr(folder.size()), want)) << a;
  // The process number is the same in both calls, so the eight hex digits must differ.
  EXPECT_NE(a, tempName(target));
}

TEST(LongPathTest, OnlyLongDrivePathsAndSharesChange) {
  // Even the shortest case using this tail, "C:" plus the tail, has 252 characters. The relative
  // and drive-relative paths therefore stay unchanged because of their form, not their length.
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

// The class follows from the error number: a missing file has a class of its own, a move across
// devices is a plain OSError. A second path follows an arrow.
TEST(PyOSErrorTest, NamesOneOrBothFiles) {
#ifdef _WIN32
  const common::Error one = pyOSError(ERROR_FILE_NOT_FOUND, "C:\\tmp\\a");
  EXPECT_EQ(one.className(), "FileNotFoundError");
  EXPECT_EQ(one.message(), "[WinError 2] " + strerror(ERROR_FILE_NOT_FOUND) + ": 'C:\\\\tmp\\\\a'");
  const common::Error two = pyOSError(ERROR_NOT_SAME_DEVICE, "C:\\tmp\\a", "D:\\b");
  EXPECT_EQ(two.className(), "OSError");
  EXPECT_EQ(two.message(), "[WinError 17] " + strerror(ERROR_NOT_SAME_DEVICE) + ": 'C:\\\\tmp\\\\a' -> 'D:\\\\b'");
  EXPECT_EQ(pycompat::SysErrorNumber(two), ERROR_NOT_SAME_DEVICE);
#else
  const common::Error one = pyOSError(ENOENT, "/tmp/a");
  EXPECT_EQ(one.className(), "FileNotFoundError");
  EXPECT_EQ(one.message(), "[Errno 2] No such file or directory: '/tmp/a'");
  const common::Error two = pyOSError(EXDEV, "/tmp/a", "/mnt/b");
  EXPECT_EQ(two.className(), "OSError");
  EXPECT_EQ(two.message(), "[Errno 18] Invalid cross-device link: '/tmp/a' -> '/mnt/b'");
  EXPECT_EQ(pycompat::SysErrorNumber(two), EXDEV);
#endif
}

#ifdef _WIN32
// Windows ends its sentences with ".\r\n"; the legacy converter quoted them
// without that and with a capital first letter.
TEST(PyOSErrorTest, WindowsTextLosesItsFullStopAndLineEnd) {
  for (int number : {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_NOT_SAME_DEVICE}) {
    const std::string full = pycompat::SysErrorText(number);
    const std::string text = strerror(number);
    ASSERT_FALSE(text.empty()) << number;
    EXPECT_TRUE(full.ends_with(".")) << full;
    // find_last_not_of gives the last character to keep, and + 1 turns it into a length: in "Not
    // found.\r\n" that character is at index 8, so 9 characters remain.
    EXPECT_EQ(text, full.substr(0, full.find_last_not_of(". \r\n\t") + 1)) << number;
    EXPECT_FALSE(text.back() == '.' || text.back() == ' ' || text.back() == '\n') << text;
    EXPECT_TRUE(text[0] < 'a' || text[0] > 'z') << text;
  }
}

// A system error already made by the file layer keeps its number and stays
// attached; an error with a legacy class passes unchanged.
TEST(PyOSErrorTest, ExistingErrorsGetTheWindowsWording) {
  // The text given here is dropped: the number decides the class and the new wording, and the path
  // comes from the second argument.
  const common::Error cause = pycompat::SysError(ERROR_PATH_NOT_FOUND, "open x: path not found");
  const common::Error err = pyOSError(cause, "built-in\\x");
  EXPECT_EQ(err.className(), "FileNotFoundError");
  EXPECT_EQ(err.message(), "[WinError 3] " + strerror(ERROR_PATH_NOT_FOUND) + ": 'built-in\\\\x'");
  EXPECT_TRUE(common::Is(err, cause));
  const common::Error value = pycompat::NewError("ValueError", "bad");
  EXPECT_TRUE(pyOSError(value, "x").same(value));
  // With neither a system number nor a legacy class, the message passes through without the path.
  EXPECT_EQ(pyOSError(common::Error("disk on fire"), "x").message(), "disk on fire");
}
#endif

TEST(WriteKeptFiles, NamesBecomeFoldersAndNeverClimbOut) {
  TempDir tmp;
  ConversionResult r;
  r.Job = "JOB";
  r.Files = {{"plotdata\\CIP3Data", "data"}, {"sep/1.tif", "tiff"}};
  r.FileOrder = {"plotdata\\CIP3Data", "sep/1.tif"};
  ASSERT_TRUE(WriteKeptFiles(tmp.path() / "kept", r));
  EXPECT_EQ(Slurp(tmp.path() / "kept" / "JOB" / "plotdata" / "CIP3Data"), "data");
  EXPECT_EQ(Slurp(tmp.path() / "kept" / "JOB" / "sep" / "1.tif"), "tiff");

  // Each name breaks the rule in its own way: parent steps, an empty part in the middle, a dot
  // part, and an empty last part.
  for (std::string bad : {"..\\..\\evil", "a\\\\b", "./x", "plotdata\\"}) {
    r.Files = {{bad, "x"}};
    r.FileOrder = {bad};
    auto kept = WriteKeptFiles(tmp.path() / "other", r);
    ASSERT_FALSE(kept) << bad;
    EXPECT_EQ(kept.error().message(), "extractor file JOB\\" + bad + " is not a relative path");
  }
  // Starting from other/JOB, two steps up would put the file exactly here.
  EXPECT_FALSE(fs::exists(tmp.path() / "evil"));
  // The root folder is missing too, so a name is checked before anything is created for it.
  EXPECT_FALSE(fs::exists(tmp.path() / "other"));
}

}  // namespace
}  // namespace inkhaven::convert
