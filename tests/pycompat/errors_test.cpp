/*
 * Checks how errors carry a Python class name: the walk from a class to its parents, the lookup of
 * a class through wrapped and joined errors, the mapping from system error numbers to classes, and
 * the conversion by OSError. System numbers differ by platform, so some expectations are chosen
 * with _WIN32. Messages are compared as well as classes, since both are part of what callers see.
 */
#include <cerrno>
#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include "common/files.hpp"
#include "pycompat/pycompat.hpp"

namespace inkhaven::pycompat {
namespace {

// The walk begins at the class itself and goes only upward: a PermissionError is an OSError, but
// not the reverse. UnicodeDecodeError reaches ValueError through UnicodeError, which takes more
// than one step.
TEST(ClassHierarchy, IsInstanceWalksParents) {
  struct Case {
    std::string_view cls, ask;
    bool want;
  };
  const Case cases[] = {
      {"UnicodeDecodeError", "UnicodeDecodeError", true},
      {"UnicodeDecodeError", "UnicodeError", true},
      {"UnicodeDecodeError", "ValueError", true},
      {"UnicodeDecodeError", "BaseException", true},
      {"UnicodeDecodeError", "UnicodeEncodeError", false},
      {"DemFormatError", "ValueError", true},
      {"ZeroDivisionError", "ArithmeticError", true},
      {"ZeroDivisionError", "ValueError", false},
      {"KeyError", "LookupError", true},
      {"NotImplementedError", "RuntimeError", true},
      {"struct.error", "Exception", true},
      {"PermissionError", "OSError", true},
      {"OSError", "PermissionError", false},
      {"MyOwnError", "MyOwnError", true},  // unknown classes are instances of themselves only
      {"MyOwnError", "Exception", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsInstance(NewError(c.cls, "m"), c.ask), c.want) << c.cls << " isinstance " << c.ask;
  }
  // The empty name marks the root, where a walk has to end. An empty optional holds no error and
  // so is not an instance even of the root class.
  EXPECT_EQ(ParentClass("BaseException"), "");
  EXPECT_FALSE(IsInstance(std::optional<Error>(), "BaseException"));
}

TEST(ClassOf, FindsClassThroughWrappingAndDefaultsToException) {
  EXPECT_EQ(ClassOf(std::optional<Error>()), "");
  Error value = NewError("ValueError", "bad");
  EXPECT_EQ(value.message(), "bad") << "the class is not part of the text";
  // The value is passed twice: first as the cause that carries the class, then as text for the
  // format.
  EXPECT_EQ(ClassOf(common::Wrapf(value, "reading x: {}", value)), "ValueError");
  // The first joined error has no class of its own, so the search must go on to the second instead
  // of settling for the default Exception.
  EXPECT_EQ(ClassOf(common::Error::Join({Error("plain"), value})), "ValueError");
  EXPECT_EQ(ClassOf(Error("plain")), "Exception");
}

TEST(ClassOf, SystemErrorsGetTheirOsClass) {
  struct Case {
    int number;
    std::string_view cls;
  };
  // The system's numbers: errno values on POSIX, error codes on Windows.
  const Case cases[] = {
#ifdef _WIN32
      {ERROR_FILE_NOT_FOUND, "FileNotFoundError"},
      {ERROR_PATH_NOT_FOUND, "FileNotFoundError"},
      {ERROR_ALREADY_EXISTS, "FileExistsError"},
      {ERROR_DIR_NOT_EMPTY, "FileExistsError"},
      {ERROR_ACCESS_DENIED, "PermissionError"},
      {ERROR_SHARING_VIOLATION, "OSError"},
      {ERROR_DIRECTORY, "OSError"},
#else
      {ENOENT, "FileNotFoundError"},
      {EEXIST, "FileExistsError"},
      {ENOTEMPTY, "FileExistsError"},
      {EACCES, "PermissionError"},
      {EPERM, "PermissionError"},
      {EISDIR, "IsADirectoryError"},
      {EIO, "OSError"},
#endif
  };
  // Each number is tried bare and wrapped, because both class and number must survive added
  // context.
  for (const auto& c : cases) {
    Error err = SysError(c.number, "op failed");
    EXPECT_EQ(ClassOf(err), c.cls) << c.number;
    EXPECT_EQ(ClassOf(common::Wrapf(err, "outer: {}", err)), c.cls) << "wrapped " << c.number;
    EXPECT_EQ(SysErrorNumber(common::Wrapf(err, "outer: {}", err)), c.number);
  }
  EXPECT_FALSE(SysErrorNumber(Error("system error number 2"))) << "a look-alike text is no system error";
  EXPECT_EQ(ClassOf(common::PathError("open", "/x", ENOENT)), "FileNotFoundError");
}

// The numbers are written out because the ERROR_ macros come from windows.h, which is included
// only on Windows. This way the mapping is tested on every platform. Numbers 32 and 267 show the
// fallback to OSError.
TEST(WinErrorClass, MapsTheWindowsNumbers) {
  const std::pair<int, std::string_view> cases[] = {
      {2, "FileNotFoundError"}, {3, "FileNotFoundError"}, {53, "FileNotFoundError"},
      {80, "FileExistsError"},  {145, "FileExistsError"}, {183, "FileExistsError"},
      {5, "PermissionError"},   {32, "OSError"},          {267, "OSError"},
  };
  for (const auto& [number, cls] : cases) EXPECT_EQ(WinErrorClass(number), cls) << number;
}

TEST(OSError, SystemNumberGetsErrnoMessageWithQuotedName) {
#ifdef _WIN32
  // Windows words (and translates) its own messages; "[Errno N]" keeps the
  // sentence as the system gives it, full stop included.
  const int number = ERROR_PATH_NOT_FOUND;
  const std::string text = SysErrorText(number);
  EXPECT_TRUE(text.ends_with(".")) << text;
#else
  const int number = ENOENT;
  const std::string text = "No such file or directory";
#endif
  // The words given here must not show up in the converted message, which is built from the number
  // and the file name.
  Error cause = SysError(number, "open D:\\x: no such file");
  Error err = OSError(cause, "D:\\it's.ppf");
  EXPECT_EQ(err.className(), "FileNotFoundError");
  // The name is quoted as Python's repr would do it: the apostrophe selects double quotes and the
  // backslash is doubled. On POSIX the text ends in "D:\\it's.ppf" with two real backslashes.
  EXPECT_EQ(err.message(), fmt::format("[Errno {}] {}: \"D:\\\\it's.ppf\"", number, text));
  ASSERT_TRUE(Unwrap(err));
  EXPECT_TRUE(common::Is(err, cause)) << "the underlying error stays attached";
}

TEST(OSError, SystemTextStartsWithCapital) {
  for (int n : {ENOENT, EACCES, EEXIST, EIO}) {
    std::string text = SysErrorText(n);
    ASSERT_FALSE(text.empty());
    // Only a lowercase ASCII letter fails, so a translated message that starts with another
    // character still passes.
    EXPECT_FALSE(text[0] >= 'a' && text[0] <= 'z') << text;
  }
}

TEST(OSError, LegacyErrorsPassAndOtherErrorsKeepTheirText) {
  Error value = NewError("ValueError", "bad");
  // An error that already has a Python class comes back unchanged, and the file name is not added.
  Error same = OSError(value, "f");
  EXPECT_TRUE(same.same(value));

  // With neither a class nor a system number, the error becomes a plain OSError, keeps its words
  // and stays reachable as the cause.
  Error plain("disk on fire");
  Error converted = OSError(plain, "f");
  EXPECT_EQ(converted.className(), "OSError");
  EXPECT_EQ(converted.message(), "disk on fire");
  EXPECT_TRUE(common::Is(converted, plain));

  // The number still decides the class here, but the path error's own text is kept, unlike the
  // bare system error above, whose text is rebuilt around the name.
  Error missing = OSError(common::PathError("open", "/x", ENOENT), "f");
  EXPECT_EQ(missing.className(), "FileNotFoundError");
  EXPECT_EQ(missing.message(), "open /x: No such file or directory");

  // No error in gives no error out, so a result can be passed through without a check first.
  EXPECT_FALSE(OSError(std::optional<Error>(), "f"));
}

}  // namespace
}  // namespace inkhaven::pycompat
