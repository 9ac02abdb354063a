/*
 * Checks how the bundled browser folder is found beside the program and which of its versions are
 * accepted. The Locate tests build a small fake installation in a temporary folder, damage it in
 * one way and compare the exact error text. The ValidateVersion tests need no files: they pass a
 * family and a version string and look at the answer. Wrong arguments, unusable files, malformed
 * versions and versions of the wrong family each have their own message.
 */
#include "webruntime/webruntime.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace inkhaven::webruntime {
namespace {

namespace fs = std::filesystem;

// The braces mark where MissingText puts the path of the unusable file, relative to the family
// folder.
const char kMissing[] =
    "the bundled browser is missing or incomplete ({}). Extract the whole ZIP to a local folder. "
    "Keep WebView2Runtime next to the program";

std::string MissingText(const fs::path& rel) {
  std::string text = kMissing;
  return text.replace(text.find("{}"), 2, rel.string());
}

// A program folder with the runtime laid out beside Inkhaven.exe.
class LocateTest : public ::testing::Test {
 protected:
  fs::path Program() const { return dir_ / "Inkhaven" / "Inkhaven.exe"; }
  fs::path Runtime(const std::string& family) const { return dir_ / "Inkhaven" / "WebView2Runtime" / family; }
  fs::path Dll(const std::string& arch) const { return fs::path("EBWebView") / arch / "EmbeddedBrowserWebView.dll"; }
  // Two bytes a file are enough, because Locate accepts any file here that is regular and not
  // empty. Earlier installations stay in place, so a test that needs a clean start must remove the
  // folder itself.
  void Install(const std::string& family, const std::string& arch) {
    test::Spit(Runtime(family) / "msedgewebview2.exe", "MZ");
    test::Spit(Runtime(family) / Dll(arch), "MZ");
  }
  // Turns both outcomes into one string, so an unexpected success shows up in the comparison with
  // the path that was found.
  std::string LocateError(const std::string& arch, const std::string& family) {
    auto r = Locate(Program(), arch, family);
    return r ? "ok: " + r->string() : r.error().message();
  }

  test::TempDir dir_;
};

// The answer is the family folder, not the deeper folder of the architecture's DLL.
TEST_F(LocateTest, FindsTheFamilyFolderOfEachArchitecture) {
  for (const char* family : {"win7", "modern"}) {
    for (const char* arch : {"x86", "x64", "arm64"}) {
      Install(family, arch);
      auto r = Locate(Program(), arch, family);
      ASSERT_TRUE(r) << family << " " << arch << ": " << r.error().message();
      EXPECT_EQ(*r, Runtime(family));
    }
  }
}

// The order is program path, architecture, family. The row with a relative path and two bogus
// names must report the path, and the one with ia64 and nope must report the architecture. Names
// are case-sensitive, so X86 and Modern are refused.
TEST_F(LocateTest, ArgumentsAreCheckedFirst) {
  struct Case {
    fs::path program;
    std::string arch, family, want;
  };
  Install("modern", "x86");
  const Case cases[] = {
      {"Inkhaven.exe", "x86", "modern", "the program path must be absolute"},
      {"relative/Inkhaven.exe", "bogus", "bogus", "the program path must be absolute"},
      {Program(), "X86", "modern", "unsupported browser architecture \"X86\""},
      {Program(), "", "modern", "unsupported browser architecture \"\""},
      {Program(), "ia64", "nope", "unsupported browser architecture \"ia64\""},
      {Program(), "x86", "win10", "unsupported browser family \"win10\""},
      {Program(), "x86", "Modern", "unsupported browser family \"Modern\""},
  };
  for (const auto& c : cases) {
    auto r = Locate(c.program, c.arch, c.family);
    ASSERT_FALSE(r) << c.program << " " << c.arch << " " << c.family;
    EXPECT_EQ(r.error().message(), c.want);
  }
}

// The executable is checked before the DLL, so when both are broken the message names the
// executable.
TEST_F(LocateTest, NamesTheFirstFileThatIsNotUsable) {
  const fs::path exe = "msedgewebview2.exe";
  const fs::path dll = Dll("x86");
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas cannot capture anything and get the DLL path as an
    // argument.
    void (*damage)(const fs::path& runtime, const fs::path& dll);
    fs::path names;
  };
  const Case cases[] = {
      {"nothing installed", [](const fs::path& rt, const fs::path&) { fs::remove_all(rt); }, exe},
      {"empty executable", [](const fs::path& rt, const fs::path&) { test::Spit(rt / "msedgewebview2.exe", ""); }, exe},
      {"executable is a folder",
       [](const fs::path& rt, const fs::path&) {
         // The file has to go first, since a folder cannot be created under a name that is in use.
         fs::remove(rt / "msedgewebview2.exe");
         fs::create_directory(rt / "msedgewebview2.exe");
       },
       exe},
      {"both broken, executable first",
       [](const fs::path& rt, const fs::path& d) {
         test::Spit(rt / "msedgewebview2.exe", "");
         fs::remove(rt / d);
       },
       exe},
      {"no DLL", [](const fs::path& rt, const fs::path& d) { fs::remove(rt / d); }, dll},
      {"empty DLL", [](const fs::path& rt, const fs::path& d) { test::Spit(rt / d, ""); }, dll},
  };
  for (const auto& c : cases) {
    // Starts each case from a full installation, so damage from the case before does not carry
    // over.
    fs::remove_all(dir_ / "Inkhaven");
    Install("modern", "x86");
    c.damage(Runtime("modern"), dll);
    EXPECT_EQ(LocateError("x86", "modern"), MissingText(c.names)) << c.what;
  }
}

// Asking for x86 finds the shared executable and fails on the DLL. Asking for win7 finds nothing
// in that family's folder and fails on the executable.
TEST_F(LocateTest, OtherArchitectureOrFamilyDoesNotCount) {
  Install("modern", "x64");
  EXPECT_EQ(LocateError("x86", "modern"), MissingText(Dll("x86")));
  EXPECT_EQ(LocateError("x64", "win7"), MissingText("msedgewebview2.exe"));
}

TEST_F(LocateTest, LinkedFilesAreFollowed) {
  if (!test::CanSymlink(dir_.path())) GTEST_SKIP() << "no symbolic links on this file system (Wine)";
  Install("modern", "x86");
  test::Spit(dir_ / "elsewhere.exe", "MZ");
  fs::remove(Runtime("modern") / "msedgewebview2.exe");
  fs::create_symlink(dir_ / "elsewhere.exe", Runtime("modern") / "msedgewebview2.exe");
  // The result is the folder as it was asked for, not the place the link leads to.
  EXPECT_EQ(LocateError("x86", "modern"), "ok: " + Runtime("modern").string());

  // A link to nowhere is a missing file.
  fs::remove(Runtime("modern") / Dll("x86"));
  fs::create_symlink(Runtime("modern") / "gone.dll", Runtime("modern") / Dll("x86"));
  EXPECT_EQ(LocateError("x86", "modern"), MissingText(Dll("x86")));
}

// Only the first number decides: win7 takes 109 and refuses 108 and 110, while modern takes 120
// and refuses 119. It is compared as a number, so 0109 counts as 109. 4294967295 is the largest
// value 32 bits can hold and is still accepted. An unknown family is refused with the same message
// as a mismatch.
TEST(ValidateVersionTest, FamilyRules) {
  struct Case {
    const char* family;
    const char* version;
    bool ok;
  };
  const Case cases[] = {
      {"win7", "109.0.1518.140", true},   {"win7", "110.0.1587.41", false},    {"win7", "108.0.1462.76", false},
      {"win7", "0109.0.0.0", true},       {"modern", "120.0.2210.91", true},   {"modern", "131.0.2903.112", true},
      {"modern", "119.0.2151.97", false}, {"modern", "109.0.1518.140", false}, {"modern", "4294967295.0.0.0", true},
      {"other", "120.0.0.0", false},
  };
  for (const auto& c : cases) {
    auto r = ValidateVersion(c.family, c.version);
    EXPECT_EQ(r.has_value(), c.ok) << c.family << " " << c.version;
    if (!r) {
      EXPECT_EQ(r.error().message(), std::string("the bundled browser version \"") + c.version +
                                         "\" does not match this Windows version. Extract the whole ZIP again");
    }
  }
}

// A version is exactly four runs of digits joined by dots, with no signs, spaces or empty parts.
// 4294967296 is one more than 32 bits can hold, and the run of twenty nines overflows even 64
// bits.
TEST(ValidateVersionTest, MalformedVersions) {
  const char* bad[] = {
      "",
      "120",
      "120.0.2210",
      "120.0.2210.91.1",
      "120.0..91",
      ".120.0.0",
      "120.0.0.",
      "120.0.0.x",
      "+120.0.0.0",
      "-1.0.0.0",
      "120.0.0.0 ",
      " 120.0.0.0",
      "1e2.0.0.0",
      "4294967296.0.0.0",
      "120.0.0.99999999999999999999",
      "12\xc3\xa9.0.0.0",
  };
  for (const char* v : bad) {
    // Both families give the same message, so a malformed version is never reported as a mere
    // mismatch.
    for (const char* family : {"win7", "modern"}) {
      auto r = ValidateVersion(family, v);
      ASSERT_FALSE(r) << family << " " << v;
      EXPECT_EQ(r.error().message().rfind("invalid bundled browser version \"", 0), 0u) << v;
    }
  }
  // The line break comes back as a backslash and an n, which keeps the message on one line.
  EXPECT_EQ(ValidateVersion("modern", "120.0\n.1.2").error().message(),
            "invalid bundled browser version \"120.0\\n.1.2\"");
}

}  // namespace
}  // namespace inkhaven::webruntime
