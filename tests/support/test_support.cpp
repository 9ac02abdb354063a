/*
 * Gives tests throwaway folders, byte-exact file reads and writes, and environment changes that
 * undo themselves. TempDir and ScopedEnv act in the constructor and undo it in the destructor. The
 * environment belongs to the whole process, so ScopedEnv objects on one name must end in reverse
 * order of creation.
 */
#include "support/test_support.hpp"

#include <cstdio>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace inkhaven::test {

TempDir::TempDir() {
  // A fresh folder with a random name, created exclusively (also on systems without mkdtemp).
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = std::filesystem::temp_directory_path() / ("inkhaven-test-" + std::to_string(rd()));
    // False means the name is already taken, so the next attempt draws another.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Puts back the owner's rights on the folder, in case a test took them away, or the removal
  // could fail. Errors go to ec because a destructor must not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) {
    // Keeps a variable that was set but empty apart from one that was not set.
    had_ = true;
    old_ = old;
  }
  SetEnv(name_, value);
}

ScopedEnv::~ScopedEnv() { SetEnv(name_, had_ ? old_.c_str() : nullptr); }

bool CanSymlink(const std::filesystem::path& scratch) {
  std::error_code ec;
  const auto link = scratch / "symlink-probe";
  std::filesystem::create_symlink(scratch / "symlink-target", link, ec);
  if (ec) return false;
  std::filesystem::remove(link, ec);
  return true;
}

std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void Spit(const std::filesystem::path& path, std::string_view data) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

}  // namespace inkhaven::test
