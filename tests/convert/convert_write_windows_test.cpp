// A DEM in the export folder that the press console holds open.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "convert/convert.hpp"
#include "support/test_support.hpp"

namespace inkhaven::convert {
namespace {

namespace fs = std::filesystem;
using inkhaven::test::Slurp;
using inkhaven::test::Spit;
using inkhaven::test::TempDir;

// The refusal must be the same as for a file that nobody holds, not a sharing error from the
// system.
TEST(WriteNewFileWindows, LockedExistingFileIsRefusedUntouched) {
  TempDir dir;
  const fs::path target = dir / "job-Front.dem";
  Spit(target, "old");
  // Share mode 0 keeps every other open of this file from succeeding while the handle lives.
  HANDLE held = CreateFileW(target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto written = WriteNewFile(target.string(), "new");
  // Closed before the assertions, so a failed one cannot leak the handle, and before Slurp, which
  // could not open the file otherwise.
  CloseHandle(held);
  ASSERT_FALSE(written);
  EXPECT_TRUE(IsRefused(written.error()));
  EXPECT_EQ(written.error().message(), target.string() + " already exists; not overwritten");
  EXPECT_EQ(Slurp(target), "old");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"job-Front.dem"});
}

}  // namespace
}  // namespace inkhaven::convert
