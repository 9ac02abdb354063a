/*
 * Checks splitting and joining of Windows paths as pure string work, without touching a file
 * system, so the tests run on any platform. Both slash directions count as separators, and the
 * input's own spelling is kept.
 */
#include <gtest/gtest.h>

#include "pycompat/pycompat.hpp"

namespace inkhaven::pycompat {
namespace {

TEST(NTSplitRoot, Forms) {
  struct Case {
    std::string p, drive, root, tail;
  };
  const Case cases[] = {
      {"C:\\dir\\f", "C:", "\\", "dir\\f"},
      {"C:/dir", "C:", "/", "dir"},
      {"C:f", "C:", "", "f"},
      {"\\dir", "", "\\", "dir"},
      {"/", "", "/", ""},
      {"\\\\server\\share\\x\\y", "\\\\server\\share", "\\", "x\\y"},
      {"//server/share", "//server/share", "", ""},
      {"\\\\server", "\\\\server", "", ""},
      {"\\\\?\\UNC\\srv\\sh\\x", "\\\\?\\UNC\\srv\\sh", "\\", "x"},
      {"//?/unc/srv/sh/x", "//?/unc/srv/sh", "/", "x"},
      {"\\\\?\\C:\\x", "\\\\?\\C:", "\\", "x"},
      {"\\\\.\\device", "\\\\.\\device", "", ""},
      {"dir\\f", "", "", "dir\\f"},
      {"\u00E9:x", "\u00E9:", "", "x"},  // the drive letter is one character, not one byte
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    NTRootParts got = NTSplitRoot(c.p);
    EXPECT_EQ(got.drive, c.drive) << c.p;
    EXPECT_EQ(got.root, c.root) << c.p;
    EXPECT_EQ(got.tail, c.tail) << c.p;
  }
}

TEST(NTSplit, HeadAndName) {
  struct Case {
    std::string p, head, name;
  };
  const Case cases[] = {
      {"C:\\dir\\file.ppf", "C:\\dir", "file.ppf"},
      {"C:file", "C:", "file"},
      {"\\\\server\\share\\x", "\\\\server\\share\\", "x"},
      {"\\\\server", "\\\\server", ""},
      {"C:\\dir\\\\/file", "C:\\dir", "file"},
      {"C:\\", "C:\\", ""},
      {"dir/", "dir", ""},
      {"file", "", "file"},
      {"\\\\\\x", "\\\\\\x", ""},
  };
  for (const auto& c : cases) {
    NTHeadName got = NTSplit(c.p);
    EXPECT_EQ(got.head, c.head) << c.p;
    EXPECT_EQ(got.name, c.name) << c.p;
  }
}

TEST(NTJoin, Rules) {
  struct Case {
    std::string path;
    std::vector<std::string> others;
    std::string want;
  };
  // Another drive replaces the path, and a rooted part keeps only the drive. The same drive in
  // another letter case keeps the directory but takes the new spelling. C: gets no separator, as
  // c:x is relative to that drive's current directory. An empty part adds a separator, so "a", "",
  // "b" goes a, a\, a\b.
  const Case cases[] = {
      {"C:\\a", {"b"}, "C:\\a\\b"},
      {"C:\\a", {"D:b"}, "D:b"},
      {"C:\\a", {"c:b"}, "c:\\a\\b"},
      {"c:", {"x"}, "c:x"},
      {"\\\\s\\sh", {"x"}, "\\\\s\\sh\\x"},
      {"C:\\a", {"\\b"}, "C:\\b"},
      {"C:\\a", {"D:\\b", "c"}, "D:\\b\\c"},
      {"a/", {"b"}, "a/b"},
      {"", {"a", "", "b"}, "a\\b"},
      {"a", {""}, "a\\"},
      {"C:\\a", {}, "C:\\a"},
  };
  for (const auto& c : cases) EXPECT_EQ(NTJoin(c.path, c.others), c.want) << c.path;
  EXPECT_EQ(NTJoin("D:\\x", {"plotdata", "bitmaps\\"}), "D:\\x\\plotdata\\bitmaps\\");
}

}  // namespace
}  // namespace inkhaven::pycompat
