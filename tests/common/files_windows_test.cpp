// Files held open by another program, as only Windows has them: a reader
// that shares neither writing nor deleting blocks every replace.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "support/test_support.hpp"

namespace inkhaven::common {
namespace {

namespace fs = std::filesystem;
using test::Slurp;
using test::Spit;
using test::TempDir;

// Opens `path` as a program that keeps others from writing or deleting it would.
HANDLE HoldLocked(const fs::path& path) {
  return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

TEST(WriteFileAtomicWindows, LockedTargetKeepsItsContentAndNoTemporaryRemains) {
  TempDir dir;
  const fs::path target = dir / "job.json";
  Spit(target, "old");
  HANDLE held = HoldLocked(target);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto r = WriteFileAtomic(target, "new", "job.json.");
  CloseHandle(held);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("rename ")) << r.error().message();
  EXPECT_TRUE(r.error().message().ends_with(": Permission denied")) << r.error().message();
  EXPECT_EQ(Slurp(target), "old");
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"job.json"});

  // Once the other program lets go, the next write goes through.
  ASSERT_TRUE(WriteFileAtomic(target, "new", "job.json."));
  EXPECT_EQ(Slurp(target), "new");
}

}  // namespace
}  // namespace inkhaven::common
