#include <windows.h>

#include "pycompat/pycompat.hpp"
#include "pycompat/syserror.hpp"

namespace inkhaven::pycompat::detail {

std::string SystemMessage(int number) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(number), 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  if (n == 0 || buf == nullptr) return "Unknown error " + std::to_string(number);
  std::string out;
  for (DWORD i = 0; i < n; ++i) {
    Rune cp = buf[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && buf[i + 1] >= 0xDC00 && buf[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (buf[i + 1] - 0xDC00);
      ++i;
    }
    AppendRune(out, cp);
  }
  LocalFree(buf);
  // The system's texts end in ".\r\n"; keep the sentence without the line end.
  while (!out.empty() && (out.back() == '\r' || out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

std::string_view SysErrorClass(int number) { return WinErrorClass(number); }

}  // namespace inkhaven::pycompat::detail

namespace inkhaven::pycompat {

// What CreateFileW and FindFirstFileW report for the same failures; a folder
// opened as a file is refused with "access denied".
int SysErrorNumberFor(FileFailure failure) {
  switch (failure) {
    case FileFailure::kNotFound:
      return ERROR_FILE_NOT_FOUND;
    case FileFailure::kPathNotFound:
      return ERROR_PATH_NOT_FOUND;
    case FileFailure::kNotADirectory:
      return ERROR_DIRECTORY;
    case FileFailure::kIsADirectory:
      return ERROR_ACCESS_DENIED;
  }
  return ERROR_GEN_FAILURE;
}

}  // namespace inkhaven::pycompat
