// The environment and the files of a Windows test program.
#include <windows.h>

#include <cstdlib>
#include <stdexcept>

#include "support/test_support.hpp"

namespace inkhaven::test {

// The C runtime keeps its own copy of the environment (getenv, TZ for the
// time functions) and passes changes on to the process's.
void SetEnv(const std::string& name, const char* value) {
  std::string entry = name + "=" + (value ? value : "");
  _putenv(entry.c_str());
}

ScratchHome::ScratchHome(const std::filesystem::path&) {
  const char* scratch = std::getenv("INKHAVEN_TEST_SCRATCH_PROFILE");
  ok_ = scratch && std::string(scratch) == "1";
}

// The C runtime's file times keep whole seconds only; the handle's keep the
// file system's 100 ns. Set on the handle after the write, the old time is
// the one the file keeps.
void RewriteInPlaceKeepingTime(const std::filesystem::path& path, std::string_view text) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("rewrite " + path.string() + ": cannot open");
  FILETIME written{};
  DWORD n = 0;
  const bool ok = GetFileTime(h, nullptr, nullptr, &written) && SetEndOfFile(h) &&
                  WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr) && n == text.size() &&
                  SetFileTime(h, nullptr, nullptr, &written);
  CloseHandle(h);
  if (!ok) throw std::runtime_error("rewrite " + path.string() + ": failed");
}

}  // namespace inkhaven::test
